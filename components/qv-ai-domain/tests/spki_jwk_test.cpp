// Public keys as JWKs from their DER SubjectPublicKeyInfo. The keys were made with
// `openssl genpkey` and the expected coordinates, modulus and exponent copied from
// `openssl pkey -pubin -text` of the same key.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/der.hpp"
#include "qnl_wire/codecs.hpp"
#include "qv_ai_domain/spki_jwk.hpp"

using namespace qv_ai_domain;

namespace {

foundation::Bytes hex(std::string_view h) {
  std::string digits;
  for (char c : h) {
    if (c != ':' && c != ' ' && c != '\n') digits += c;
  }
  auto b = qnl_wire::hex_decode(digits);
  EXPECT_TRUE(b.has_value()) << h;
  return b ? *b : foundation::Bytes{};
}
std::string b64(std::string_view h) { return qnl_wire::base64url_encode(hex(h)); }

constexpr std::string_view kP256Spki =
    "3059301306072a8648ce3d020106082a8648ce3d030107034200049f441ad54604c94edbcd8ecae5c28ac5b65c1e726480c1992ec8cf005ac5"
    "7d321badfd52520b7a0fa226457e733b355a5807c91c5743ddd09b5ce15766b88224";
// pub: 04 || x || y
constexpr std::string_view kP256X = "9f:44:1a:d5:46:04:c9:4e:db:cd:8e:ca:e5:c2:8a:c5:b6:5c:1e:72:64:80:c1:99:2e:c8:cf:00:5a:c5:7d:32";
constexpr std::string_view kP256Y = "1b:ad:fd:52:52:0b:7a:0f:a2:26:45:7e:73:3b:35:5a:58:07:c9:1c:57:43:dd:d0:9b:5c:e1:57:66:b8:82:24";

constexpr std::string_view kP384Spki =
    "3076301006072a8648ce3d020106052b8104002203620004f33311daedd5fa5be34ab3c1ca907c239af947822c2fb1d6c8211645d0ce31abdfd9"
    "d6d98de0da21155f00cccdbfc0a3a267e7c092522625ec014237cc8d9adbb2e53b8e9fa58ca16b82aab479a6db3a7bf1e6ca109a35a84b5e8b1d"
    "e825957f";
constexpr std::string_view kP384X =
    "f3:33:11:da:ed:d5:fa:5b:e3:4a:b3:c1:ca:90:7c:23:9a:f9:47:82:2c:2f:b1:d6:c8:21:16:45:d0:ce:31:ab:df:d9:d6:d9:8d:e0:da:"
    "21:15:5f:00:cc:cd:bf:c0:a3";
constexpr std::string_view kP384Y =
    "a2:67:e7:c0:92:52:26:25:ec:01:42:37:cc:8d:9a:db:b2:e5:3b:8e:9f:a5:8c:a1:6b:82:aa:b4:79:a6:db:3a:7b:f1:e6:ca:10:9a:35:"
    "a8:4b:5e:8b:1d:e8:25:95:7f";

constexpr std::string_view kRsaSpki =
    "30820122300d06092a864886f70d01010105000382010f003082010a0282010100fd08bc13abcb269a14b782d1ec8cd08f1a3c87f7d433b55a35"
    "a48d00d5d478378f879164e4ddcf2c3d980e0a7af80e085e254e558a02727d4e233547c49a659895836fdd46b268c6cd3a55326add41aafd2ee6"
    "cd7f4745d39b510834b9db2bd37efd2d9e2ca1e1df2e2a18fd43d3659d6a0497097df744dec2699a0a3b7c02eea34e6ac1af1bdfcae8a9cd0d6b"
    "9b0e77e7e861b7a34929ed930c0843d12bd03e9f8acfc74091ddd6943910a9feea2561ff2515148c6ad1c5203d4132ec61ae80d807716ab15d66"
    "f23646288ce5165bafbac4ea73660b98aedfda005df0929b201e3e89475f8d42b0a766776555abcad260e80b1de9bc363f3a487f9a3a7e505102"
    "03010001";
// Modulus without openssl's leading 00 sign byte; exponent 65537.
constexpr std::string_view kRsaN =
    "fd:08:bc:13:ab:cb:26:9a:14:b7:82:d1:ec:8c:d0:8f:1a:3c:87:f7:d4:33:b5:5a:35:a4:8d:00:d5:d4:78:37:8f:87:91:64:e4:dd:cf:"
    "2c:3d:98:0e:0a:7a:f8:0e:08:5e:25:4e:55:8a:02:72:7d:4e:23:35:47:c4:9a:65:98:95:83:6f:dd:46:b2:68:c6:cd:3a:55:32:6a:dd:"
    "41:aa:fd:2e:e6:cd:7f:47:45:d3:9b:51:08:34:b9:db:2b:d3:7e:fd:2d:9e:2c:a1:e1:df:2e:2a:18:fd:43:d3:65:9d:6a:04:97:09:7d:"
    "f7:44:de:c2:69:9a:0a:3b:7c:02:ee:a3:4e:6a:c1:af:1b:df:ca:e8:a9:cd:0d:6b:9b:0e:77:e7:e8:61:b7:a3:49:29:ed:93:0c:08:43:"
    "d1:2b:d0:3e:9f:8a:cf:c7:40:91:dd:d6:94:39:10:a9:fe:ea:25:61:ff:25:15:14:8c:6a:d1:c5:20:3d:41:32:ec:61:ae:80:d8:07:71:"
    "6a:b1:5d:66:f2:36:46:28:8c:e5:16:5b:af:ba:c4:ea:73:66:0b:98:ae:df:da:00:5d:f0:92:9b:20:1e:3e:89:47:5f:8d:42:b0:a7:66:"
    "77:65:55:ab:ca:d2:60:e8:0b:1d:e9:bc:36:3f:3a:48:7f:9a:3a:7e:50:51";

// The same P-256 key with its point compressed (`openssl ec -conv_form compressed`), an Ed25519
// key, and a brainpoolP256r1 key.
constexpr std::string_view kP256CompressedSpki =
    "3039301306072a8648ce3d020106082a8648ce3d030107032200029f441ad54604c94edbcd8ecae5c28ac5b65c1e726480c1992ec8cf005ac5"
    "7d32";
constexpr std::string_view kEd25519Spki =
    "302a300506032b657003210033449f1ca33260eaf1972e3161d178833c7f2dd848811c5ee014c57bece6dd3d";
constexpr std::string_view kBrainpoolSpki =
    "305a301406072a8648ce3d020106092b240303020801010703420004572b7b1515891952bf0771af1a424de1f0ab81f3e5051c681ba933fb12c6"
    "432a5bdf2715c5482f2b2db7dd0516867918cde4b03c9e47785f7fd1771aec52d00b";

// An SPKI put together from its parts, for the shapes openssl does not make.
foundation::Bytes spki(const foundation::Bytes& algorithm_identifier, const foundation::Bytes& key) {
  const auto bits = foundation::der_bit_string(key);
  return foundation::der_sequence({algorithm_identifier, bits});
}
const foundation::Bytes kEcAlgorithm = hex("06072a8648ce3d0201");
const foundation::Bytes kP256Oid = hex("06082a8648ce3d030107");
foundation::Bytes ec_spki(const foundation::Bytes& point) {
  return spki(foundation::der_sequence({kEcAlgorithm, kP256Oid}), point);
}
foundation::Bytes rsa_spki(const foundation::Bytes& rsa_public_key) {
  return spki(foundation::der_sequence({hex("06092a864886f70d010101"), foundation::der_null()}), rsa_public_key);
}

std::string error_of(const foundation::Bytes& der) {
  auto r = spki_der_to_jwk(der);
  return r ? "<accepted " + qnl_wire::to_json(*r) + ">" : r.error().message();
}

}  // namespace

TEST(SpkiDerToJwk, OpensslKeys) {
  const auto p256_der = hex(kP256Spki);
  ASSERT_EQ(p256_der.size(), 91u);
  auto p256 = spki_der_to_jwk(p256_der);
  ASSERT_TRUE(p256) << p256.error().message();
  const auto& ec = std::get<EccJwk>(*p256);
  EXPECT_EQ(ec, (EccJwk{"P-256", b64(kP256X), b64(kP256Y)}));
  EXPECT_EQ(ec.x.size(), 43u);
  EXPECT_EQ(ec.y.size(), 43u);

  auto p384 = spki_der_to_jwk(hex(kP384Spki));
  ASSERT_TRUE(p384) << p384.error().message();
  EXPECT_EQ(std::get<EccJwk>(*p384), (EccJwk{"P-384", b64(kP384X), b64(kP384Y)}));

  auto rsa = spki_der_to_jwk(hex(kRsaSpki));
  ASSERT_TRUE(rsa) << rsa.error().message();
  const auto& r = std::get<RsaJwk>(*rsa);
  EXPECT_EQ(r, (RsaJwk{b64(kRsaN), "AQAB"}));
  EXPECT_EQ(r.n.size(), 342u);  // 256 bytes: the DER sign byte is not encoded
}

TEST(SpkiDerToJwk, PointEdges) {
  // A lone 0x04 is an even (empty) coordinate run: empty coordinates, no size check.
  auto empty = spki_der_to_jwk(ec_spki({0x04}));
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(std::get<EccJwk>(*empty), (EccJwk{"P-256", "", ""}));
  // Short but even coordinates are taken as they stand.
  auto short_point = spki_der_to_jwk(ec_spki({0x04, 0x01, 0x02}));
  ASSERT_TRUE(short_point);
  EXPECT_EQ(std::get<EccJwk>(*short_point), (EccJwk{"P-256", "AQ", "Ag"}));
}

TEST(SpkiDerToJwk, Refusals) {
  auto with_trailing = hex(kP256Spki);
  with_trailing.push_back(0x00);
  const foundation::Bytes ec_no_params = spki(foundation::der_sequence({kEcAlgorithm}), hex("04" "0102"));
  const foundation::Bytes ec_null_params =
      spki(foundation::der_sequence({kEcAlgorithm, foundation::der_null()}), hex("04" "0102"));
  const foundation::Bytes ec_explicit_params =
      spki(foundation::der_sequence({kEcAlgorithm, foundation::der_sequence({hex("020101")})}), hex("04" "0102"));
  const foundation::Bytes rsa_exponent = foundation::der_unsigned_integer(hex("010001"));
  const struct {
    const char* name;
    foundation::Bytes der;
    std::string message;
  } rows[] = {
      {"compressed point", hex(kP256CompressedSpki), "Unsupported EC point format: 0x02 (expected 0x04 uncompressed)"},
      {"hybrid point", ec_spki({0x06, 1, 2}), "Unsupported EC point format: 0x06 (expected 0x04 uncompressed)"},
      {"odd coordinates", ec_spki({0x04, 1, 2, 3}), "Invalid EC point: odd coordinate length"},
      {"empty point", ec_spki({}), "Empty EC public key"},
      {"curve outside the table", hex(kBrainpoolSpki), "Unsupported EC curve OID: 1.3.36.3.3.2.8.1.1.7"},
      {"no curve", ec_no_params, "Missing EC curve parameters"},
      // A NULL parameter names no curve; explicit curve parameters are not read at all.
      {"NULL curve", ec_null_params, "Missing EC curve parameters"},
      {"explicit curve", ec_explicit_params, "Failed to parse SPKI DER: unexpected tag 0x30, expected 0x06"},
      {"Ed25519", hex(kEd25519Spki), "Unsupported public key algorithm OID: 1.3.101.112"},
      {"trailing bytes", with_trailing, "Failed to parse SPKI DER: trailing data after subject public key info"},
      {"not DER", hex("04020102"), "Failed to parse SPKI DER: unexpected tag 0x04, expected 0x30"},
      {"truncated", hex(kP256Spki.substr(0, 60)), "Failed to parse SPKI DER: unexpected end of input"},
      {"RSA key not a sequence", rsa_spki(hex("020101")), "Failed to parse RSA public key: unexpected tag 0x02, expected 0x30"},
      {"RSA negative modulus",
       rsa_spki(foundation::der_sequence({hex("020180"), rsa_exponent})),
       "Failed to parse RSA public key: negative integer"},
      {"RSA superfluous leading zero",
       rsa_spki(foundation::der_sequence({hex("02020001"), rsa_exponent})),
       "Failed to parse RSA public key: non-minimal integer"},
      {"RSA empty modulus", rsa_spki(foundation::der_sequence({hex("0200"), rsa_exponent})),
       "Failed to parse RSA public key: empty integer"},
      {"RSA trailing bytes",
       rsa_spki([&] {
         auto k = foundation::der_sequence({hex("020105"), rsa_exponent});
         k.push_back(0);
         return k;
       }()),
       "Failed to parse RSA public key: trailing data"},
      {"RSA third integer", rsa_spki(foundation::der_sequence({hex("020105"), rsa_exponent, rsa_exponent})),
       "Failed to parse RSA public key: trailing data in sequence"},
  };
  for (const auto& row : rows) EXPECT_EQ(error_of(row.der), row.message) << row.name;
}
