#include <gtest/gtest.h>
#include <openssl/sha.h>

#include "qv_ai_domain/jose.hpp"
#include "qv_ai_domain/key_vocabulary.hpp"

using namespace qv_ai_domain;

namespace {

std::string sha256_jkt(const std::string& input) {
  std::uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), d);
  return jwk_thumbprint_from_digest(d);
}

std::string unb64(std::string_view s) {
  auto b = qnl_wire::base64url_decode(s);
  return b ? std::string(b->begin(), b->end()) : "<bad base64url>";
}

TEST(Jwk, Rfc7638ExampleThumbprint) {
  Jwk jwk{RsaJwk{
      "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3oknjhMs"
      "tn64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5"
      "hajrn1n91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw",
      "AQAB"}};
  EXPECT_EQ(sha256_jkt(jwk_thumbprint_input(jwk)), "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
  // The header form keeps kty first and the declared order; the thumbprint input is sorted.
  EXPECT_TRUE(qnl_wire::to_json(jwk).starts_with(R"({"kty":"RSA","n":"0vx7)"));
  EXPECT_EQ(jwk_thumbprint_input(Jwk{EccJwk{"P-256", "X", "Y"}}), R"({"crv":"P-256","kty":"EC","x":"X","y":"Y"})");
  EXPECT_EQ(qnl_wire::to_json(Jwk{EccJwk{"P-256", "X", "Y"}}), R"({"kty":"EC","crv":"P-256","x":"X","y":"Y"})");
  auto back = qnl_wire::from_json<Jwk>(R"({"y":"Y","x":"X","crv":"P-384","kty":"EC","use":"sig"})");
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE((*back == Jwk{EccJwk{"P-384", "X", "Y"}}));
}

TEST(Jwk, FromPublicKeys) {
  foundation::EccPublicKey ec{foundation::EccCurve::P384, foundation::Bytes(48, 0x11), foundation::Bytes(48, 0x22)};
  ec.x[0] = 0;  // a coordinate with a leading zero keeps its full width
  auto jwk = public_key_to_jwk(ec);
  ASSERT_TRUE(jwk);
  const auto& e = std::get<EccJwk>(*jwk);
  EXPECT_EQ(e.crv, "P-384");
  EXPECT_EQ(qnl_wire::base64url_decode(e.x)->size(), 48u);
  auto rsa = public_key_to_jwk(foundation::RsaPublicKey{{1, 0, 1}, foundation::Bytes(256, 0xab)});
  ASSERT_TRUE(rsa);
  EXPECT_EQ(std::get<RsaJwk>(*rsa).e, "AQAB");
  EXPECT_FALSE(public_key_to_jwk(foundation::PqcPublicKey{}));
}

TEST(JwtHeader, MemberOrderAndOmission) {
  JwtHeader h;
  EXPECT_EQ(qnl_wire::to_json(h), R"({"alg":"ES256"})");
  h.typ = JwtType::Jwt;
  EXPECT_EQ(qnl_wire::to_json(h), R"({"typ":"JWT","alg":"ES256"})");
  h.typ = JwtType::VndQvFido2;
  h.kid = "k1";
  h.jwk = Jwk{EccJwk{"P-256", "x", "y"}};
  h.x5c = std::vector<std::string>{};
  h.x5t_s256 = "t";
  EXPECT_EQ(qnl_wire::to_json(h),
            R"({"typ":"vnd.qv.fido2","alg":"ES256","kid":"k1","jwk":{"kty":"EC","crv":"P-256","x":"x","y":"y"},)"
            R"("x5c":[],"x5t#S256":"t"})");
  auto back = qnl_wire::from_json<JwtHeader>(qnl_wire::to_json(h));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, h);
  EXPECT_EQ(qnl_wire::to_json(JwtType::Dpop), R"("dpop+jwt")");
  EXPECT_FALSE(qnl_wire::from_json<JwsAlgorithm>(R"("es256")"));
}

TEST(JwtClaims, MemberOrderAndOptionalMembers) {
  SessionTokenClaims s{"u", "u", "aud", 1300, 1000, "ch", std::nullopt};
  EXPECT_EQ(qnl_wire::to_json(s), R"({"iss":"u","sub":"u","aud":"aud","exp":1300,"iat":1000,"challenge":"ch"})");
  s.cnf = KeyConfirmation{"abc"};
  EXPECT_TRUE(qnl_wire::to_json(s).ends_with(R"("challenge":"ch","cnf":{"jkt":"abc"}})"));

  DpopClaims d{"j", "POST", "https://h/p", -5, std::nullopt};
  EXPECT_EQ(qnl_wire::to_json(d), R"({"jti":"j","htm":"POST","htu":"https://h/p","iat":-5})");
  d.ath = "a/b";
  EXPECT_EQ(qnl_wire::to_json(d), R"({"jti":"j","htm":"POST","htu":"https://h/p","iat":-5,"ath":"a/b"})");

  EnrollmentTokenClaims e{"aud", 2, 1, 1, "n", {}, std::nullopt, std::nullopt};
  EXPECT_EQ(qnl_wire::to_json(e), R"({"aud":"aud","exp":2,"nbf":1,"iat":1,"nonce":"n","claim_parameters":{}})");
  e.device_id = qnl_wire::parse_uuid("6ba7b810-9dad-11d1-80b4-00c04fd430c8").value();
  e.device_info = DeviceInfo{};
  e.device_info->os_family = OsFamily::MacOs;
  e.device_info->os_version = "14";
  e.device_info->os_display = "macOS 14";
  EXPECT_TRUE(qnl_wire::to_json(e).ends_with(
      R"("claim_parameters":{},"device_id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","device_info":{"hostname":null,)"
      R"("os_family":"macos","os_version":"14","os_display":"macOS 14","kernel_version":null,"hardware_model":null,)"
      R"("hardware_vendor":null,"device_serial":null,"total_memory_bytes":null,"platform_details":null}})"));
}

TEST(Jws, SigningInputAndSignatureSegment) {
  JwtHeader h{JwtType::Jwt, JwsAlgorithm::ES256, {}, {}, {}, {}};
  SessionTokenClaims c{"i", "s", "a", 2, 1, "c", KeyConfirmation{"k"}};
  auto input = jwt_signing_input(h, c);
  ASSERT_TRUE(input);
  EXPECT_EQ(std::count(input->begin(), input->end(), '.'), 1);
  EXPECT_EQ(input->find('='), std::string::npos);
  EXPECT_EQ(unb64(input->substr(0, input->find('.'))), R"({"typ":"JWT","alg":"ES256"})");
  EXPECT_EQ(unb64(input->substr(input->find('.') + 1)), qnl_wire::to_json(c));
  EXPECT_EQ(*encode_jwt_header(h), input->substr(0, input->find('.')));

  // ECDSA components are padded to the curve's size, also when short: 48 bytes for ES384.
  foundation::Bytes r(30, 0x01), s(48, 0x02);
  auto token = append_jws_signature(*input, foundation::Signature::ecdsa(r, s), JwsAlgorithm::ES384);
  ASSERT_TRUE(token);
  auto sig = qnl_wire::base64url_decode(token->substr(token->rfind('.') + 1));
  ASSERT_TRUE(sig);
  ASSERT_EQ(sig->size(), 96u);
  EXPECT_EQ((*sig)[17], 0);
  EXPECT_EQ((*sig)[18], 1);
  EXPECT_EQ((*sig)[48], 2);

  // A DER-style component with a leading zero fits ES256's 32 bytes; an oversized one fails.
  foundation::Bytes r33(33, 0x80);
  r33[0] = 0;
  auto es256 = append_jws_signature("a.b", foundation::Signature::ecdsa(r33, foundation::Bytes(32, 3)), JwsAlgorithm::ES256);
  ASSERT_TRUE(es256);
  EXPECT_EQ(qnl_wire::base64url_decode(es256->substr(4))->size(), 64u);
  auto bad = append_jws_signature("a.b", foundation::Signature::ecdsa(foundation::Bytes(33, 1), foundation::Bytes(32, 3)),
                                  JwsAlgorithm::ES256);
  ASSERT_FALSE(bad);
  EXPECT_EQ(to_string(bad.error()), "JWT decoding error: invalid signature");

  EXPECT_EQ(*append_jws_signature("a.b", foundation::Signature::rsa({0xfb, 0xff}), JwsAlgorithm::RS256), "a.b.-_8");
}

TEST(KeyVocabulary, WireTexts) {
  EXPECT_EQ(qnl_wire::to_json(foundation::SigningAlgorithm::RsaWithSha256), R"("rsa256")");
  EXPECT_EQ(qnl_wire::to_json(foundation::SigningAlgorithm::MlDsa87), R"("ml-dsa-87")");
  EXPECT_EQ(qnl_wire::to_json(foundation::EccCurve::P256), R"("P256")");
  EXPECT_EQ(qnl_wire::to_json(foundation::KeyType::EccP384), R"("p384")");
  EXPECT_EQ(qnl_wire::to_json(KeyExportability::NotExportable), R"("not_exportable")");
  EXPECT_EQ(qnl_wire::to_json(SignatureFamily::EcSchnorr), R"("ecschnorr")");
  EXPECT_EQ(qnl_wire::to_json(McpTransportType::Stdio), R"("stdio")");
  EXPECT_TRUE(qnl_wire::from_json<foundation::AttestationCapability>(R"({"Attested":null})"));
  EXPECT_FALSE(qnl_wire::from_json<foundation::AttestationCapability>(R"("attested")"));
  EXPECT_FALSE(qnl_wire::from_json<FactorLocation>(R"("internal")"));
  EXPECT_FALSE(qnl_wire::from_json<foundation::EccCurve>(R"("P-256")"));
  EXPECT_FALSE(qnl_wire::from_json<foundation::SigningAlgorithm>(R"("rsa-256")"));
  EXPECT_EQ(qnl_wire::from_json<foundation::KeyType>(R"("rsa512")").error().text(),
            "unknown variant `rsa512`, expected one of `rsa1024`, `rsa2048`, `rsa4096`, `p256`, `p384` at line 1 "
            "column 8");
  EXPECT_FALSE(qnl_wire::from_json<foundation::KeyType>(R"({"p256":1})"));
}

TEST(KeyVocabulary, UsagePolicyForms) {
  using P = foundation::KeyUsagePolicy;
  using F = FactorLocation;
  struct Case {
    P policy;
    const char* json;
  } cases[] = {
      {P::none(), R"("none")"},
      {P::with_pin(F::Internal), R"({"pin":{"pin":"Internal"}})"},
      {P::with_bio(F::External), R"({"bio":{"bio":"External"}})"},
      {P::with_pin_bio(F::Internal, F::External), R"({"pin_bio":{"pin":"Internal","bio":"External"}})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qnl_wire::to_json(c.policy), c.json);
    auto back = qnl_wire::from_json<P>(c.json);
    ASSERT_TRUE(back) << c.json << ": " << back.error().text();
    EXPECT_TRUE(*back == c.policy) << c.json;
  }
  EXPECT_TRUE(qnl_wire::from_json<P>(R"({"none":null})"));
  EXPECT_TRUE(*qnl_wire::from_json<P>(R"({"pin_bio":{"bio":"External","pin":"External"}})") ==
              P::with_pin_bio(F::External, F::External));
  EXPECT_TRUE(*qnl_wire::from_json<P>(R"({"pin_bio":["External","Internal"]})") == P::with_pin_bio(F::External, F::Internal));
  for (const char* bad : {R"("pin")", R"("bio")", R"("pin_bio")", R"({"pin":{"pin":"internal"}})", R"("None")"}) {
    EXPECT_FALSE(qnl_wire::from_json<P>(bad)) << bad;
  }

  std::string out;
  qnl_wire::JsonWriter w(out);
  w.begin_object();
  write_key_type_field(w, foundation::KeyType::Rsa2048);
  write_signing_algorithm_field(w, foundation::SigningAlgorithm::RsaPssWithSha256);
  write_key_usage_policy_field(w, P::with_pin(F::External));
  w.end_object();
  EXPECT_EQ(out, R"({"key_type":"rsa2048","signing_algorithm":"rsa-pss-sha256","key_usage_policy":{"pin":{"pin":"External"}}})");
}

}  // namespace
