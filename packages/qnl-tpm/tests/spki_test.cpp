// TPM public areas as SubjectPublicKeyInfo and back, ECDSA signatures in DER, signing schemes and
// signature forms, and subject names.

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/der.hpp"
#include "foundation/public_key.hpp"
#include "qnl_tpm/signature_form.hpp"
#include "qnl_tpm/spki.hpp"

namespace {

using namespace qnl_tpm;
namespace der = foundation;

TPMT_PUBLIC rsa_area(std::size_t modulus_bytes, std::uint32_t exponent, std::uint8_t top) {
  TPMT_PUBLIC p{};
  p.type = TPM2_ALG_RSA;
  p.nameAlg = TPM2_ALG_SHA256;
  p.parameters.rsaDetail.keyBits = static_cast<UINT16>(modulus_bytes * 8);
  p.parameters.rsaDetail.exponent = exponent;
  p.unique.rsa.size = static_cast<UINT16>(modulus_bytes);
  for (std::size_t i = 0; i < modulus_bytes; ++i) p.unique.rsa.buffer[i] = static_cast<BYTE>(i + 1);
  p.unique.rsa.buffer[0] = top;
  return p;
}

TPMT_PUBLIC ecc_area(TPM2_ECC_CURVE curve, std::size_t n) {
  TPMT_PUBLIC p{};
  p.type = TPM2_ALG_ECC;
  p.nameAlg = TPM2_ALG_SHA256;
  p.parameters.eccDetail.curveID = curve;
  p.unique.ecc.x.size = static_cast<UINT16>(n);
  p.unique.ecc.y.size = static_cast<UINT16>(n);
  for (std::size_t i = 0; i < n; ++i) {
    p.unique.ecc.x.buffer[i] = static_cast<BYTE>(0x10 + i);
    p.unique.ecc.y.buffer[i] = static_cast<BYTE>(0x90 + i);
  }
  return p;
}

// SPKI DER with an arbitrary algorithm and key bits.
Bytes spki(std::initializer_list<std::uint64_t> alg, std::optional<Bytes> params, Bytes key, std::uint8_t unused = 0) {
  std::vector<std::uint64_t> arcs(alg);
  Bytes oid = *der::der_oid(arcs);
  Bytes algorithm = params ? der::der_sequence({oid, *params}) : der::der_sequence({oid});
  Bytes bits = {unused};
  bits.insert(bits.end(), key.begin(), key.end());
  return der::der_sequence({algorithm, der::der_element(der::der_tag::kBitString, bits)});
}

Bytes curve_oid(std::initializer_list<std::uint64_t> arcs) {
  std::vector<std::uint64_t> v(arcs);
  return *der::der_oid(v);
}

Bytes rsa_key(const Bytes& modulus, const Bytes& exponent) {
  return der::der_sequence({der::der_unsigned_integer(modulus), der::der_unsigned_integer(exponent)});
}

TEST(Spki, ExportsMatchTheFoundationEncoder) {
  // ECC P-256 and P-384, as the foundation library writes them.
  for (auto [curve, fcurve, n] : {std::tuple{TPM2_ECC_NIST_P256, foundation::EccCurve::P256, 32},
                                  std::tuple{TPM2_ECC_NIST_P384, foundation::EccCurve::P384, 48}}) {
    const TPMT_PUBLIC p = ecc_area(curve, static_cast<std::size_t>(n));
    foundation::EccPublicKey k{fcurve, Bytes(p.unique.ecc.x.buffer, p.unique.ecc.x.buffer + n),
                               Bytes(p.unique.ecc.y.buffer, p.unique.ecc.y.buffer + n)};
    auto ours = tpm_public_to_spki(p);
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(ours->der, foundation::public_key_to_spki_der(foundation::PublicKey(k)));
    auto back = spki_to_tpm_public(ours->der, TpmHashAlgorithm::Sha384);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->value.type, TPM2_ALG_ECC);
    EXPECT_EQ(back->value.nameAlg, TPM2_ALG_SHA384);
    EXPECT_EQ(back->value.objectAttributes, TPMA_OBJECT_SIGN_ENCRYPT);
    EXPECT_EQ(back->value.parameters.eccDetail.scheme.scheme, TPM2_ALG_ECDSA);
    EXPECT_EQ(back->value.parameters.eccDetail.scheme.details.ecdsa.hashAlg, TPM2_ALG_SHA256);
    EXPECT_EQ(back->value.parameters.eccDetail.curveID, curve);
    EXPECT_EQ(0, std::memcmp(&back->value.unique.ecc, &p.unique.ecc, sizeof p.unique.ecc));
  }
  // P-521 round trip; other curves and kinds are refused.
  auto p521 = tpm_public_to_spki(ecc_area(TPM2_ECC_NIST_P521, 66));
  ASSERT_TRUE(p521.has_value());
  auto p521_back = spki_to_tpm_public(p521->der, TpmHashAlgorithm::Sha256);
  ASSERT_TRUE(p521_back.has_value()) << p521_back.error().message();
  EXPECT_EQ(p521_back->value.unique.ecc.x.size, 66);
  auto bn = tpm_public_to_spki(ecc_area(TPM2_ECC_BN_P256, 32));
  ASSERT_FALSE(bn.has_value());
  EXPECT_EQ(bn.error().message(), "Unsupported ECC curve for SPKI export");
  TPMT_PUBLIC hmac{};
  hmac.type = TPM2_ALG_KEYEDHASH;
  EXPECT_EQ(tpm_public_to_spki(hmac).error().message(), "Unsupported TPM public algorithm for SPKI export");
}

TEST(Spki, RsaExponentsAndModulusForms) {
  // Exponent 0 is the TPM's default 65537; a top bit set in the modulus gets a sign byte.
  const TPMT_PUBLIC p = rsa_area(256, 0, 0xC3);
  auto out = tpm_public_to_spki(p);
  ASSERT_TRUE(out.has_value());
  auto parsed = foundation::public_key_from_spki_der(out->der);
  ASSERT_TRUE(parsed.has_value());
  const auto& k = std::get<foundation::RsaPublicKey>(*parsed);
  EXPECT_EQ(k.e, (Bytes{1, 0, 1}));
  EXPECT_EQ(k.n.size(), 256u);
  const Bytes modulus_integer = der::der_unsigned_integer(k.n);
  EXPECT_EQ(modulus_integer[1], 0x82);  // long form length
  EXPECT_EQ((modulus_integer[2] << 8) | modulus_integer[3], 257);
  auto back = spki_to_tpm_public(out->der, TpmHashAlgorithm::Sha256);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->value.parameters.rsaDetail.keyBits, 2048);
  EXPECT_EQ(back->value.parameters.rsaDetail.exponent, 65537u);
  EXPECT_EQ(back->value.unique.rsa.size, 256);
  EXPECT_EQ(back->value.parameters.rsaDetail.scheme.scheme, TPM2_ALG_NULL);

  auto three = tpm_public_to_spki(rsa_area(128, 3, 0x80));
  ASSERT_TRUE(three.has_value());
  const Bytes tail(three->der.end() - 3, three->der.end());
  EXPECT_EQ(tail, (Bytes{0x02, 0x01, 0x03}));

  // An SPKI exponent of 0 loads as 65537.
  Bytes modulus(128, 0x55);
  auto zero = spki_to_tpm_public(spki({1, 2, 840, 113549, 1, 1, 1}, der::der_null(), rsa_key(modulus, {0})),
                                 TpmHashAlgorithm::Sha256);
  ASSERT_TRUE(zero.has_value()) << zero.error().message();
  EXPECT_EQ(zero->value.parameters.rsaDetail.exponent, 65537u);
}

TEST(Spki, ImportRefusals) {
  const std::initializer_list<std::uint64_t> ec = {1, 2, 840, 10045, 2, 1};
  const std::initializer_list<std::uint64_t> rsa = {1, 2, 840, 113549, 1, 1, 1};
  const Bytes p256 = curve_oid({1, 2, 840, 10045, 3, 1, 7});
  Bytes point(65, 0x11);
  point[0] = 0x04;
  Bytes compressed(33, 0x22);
  compressed[0] = 0x02;
  struct Case {
    Bytes der;
    std::string message;
  };
  const std::vector<Case> cases = {
      {spki(ec, p256, compressed), "Only uncompressed EC points are supported"},
      {spki(ec, p256, compressed, 3), "SPKI subjectPublicKey has non-zero unused bits"},
      {spki(ec, curve_oid({1, 3, 132, 0, 10}), point), "Unsupported EC curve OID in SPKI"},
      {spki(ec, curve_oid({1, 3, 36, 3, 3, 2, 8, 1, 1, 7}), point), "Unsupported EC curve OID in SPKI"},
      {spki({1, 3, 101, 112}, std::nullopt, Bytes(32, 1)), "Unsupported SPKI algorithm OID: 1.3.101.112"},
      {spki(ec, std::nullopt, point), "EC SPKI missing parameters (curve OID)"},
      {spki(ec, p256, Bytes(point.begin(), point.end() - 1)), "EC point length mismatch for curve: expected 64 got 63"},
      {spki(rsa, der::der_null(), rsa_key(Bytes(192, 0x55), {1, 0, 1})), "Unsupported RSA size: 1536 bits"},
      {spki(rsa, der::der_null(), rsa_key(Bytes(128, 0x55), {1, 0, 0, 0, 1})),
       "Unsupported RSA public exponent length: 5 bytes"},
      {spki(rsa, der::der_null(), rsa_key(Bytes(8192, 0x55), {3})), "Unsupported RSA size: 8192 bytes (too large)"},
      {spki(rsa, der::der_null(), rsa_key(Bytes(128, 0x55), {3}), 1), "SPKI subjectPublicKey has non-zero unused bits"},
  };
  for (const auto& c : cases) {
    auto r = spki_to_tpm_public(c.der, TpmHashAlgorithm::Sha256);
    ASSERT_FALSE(r.has_value()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Not DER at all, or an SPKI with bytes after it: the decoder's own refusal.
  EXPECT_FALSE(spki_to_tpm_public(Bytes{1, 2, 3}, TpmHashAlgorithm::Sha256).has_value());
  Bytes padded = spki(ec, p256, point);
  padded.push_back(0);
  EXPECT_FALSE(spki_to_tpm_public(padded, TpmHashAlgorithm::Sha256).has_value());
  Bytes truncated = spki(ec, p256, point);
  truncated.pop_back();
  EXPECT_FALSE(spki_to_tpm_public(truncated, TpmHashAlgorithm::Sha256).has_value());
}

TEST(Spki, EcdsaSignatureDer) {
  const Bytes r = {0x00, 0x00, 0x81, 0x02};
  const Bytes s = {0x7F, 0x01};
  EXPECT_EQ(ecdsa_signature_to_der(r, s), (Bytes{0x30, 0x09, 0x02, 0x03, 0x00, 0x81, 0x02, 0x02, 0x02, 0x7F, 0x01}));
}

TEST(SubjectName, AttributesInFirstOrderWithLastValues) {
  auto n = subject_name_from_dn("CN=first,O=Example,OU=Ops,CN=second,C=DE,L=Town,ST=State");
  ASSERT_TRUE(n.has_value()) << n.error().message();
  const std::vector<std::pair<SubjectAttribute, std::string>> expected = {
      {SubjectAttribute::CommonName, "second"}, {SubjectAttribute::Organization, "Example"},
      {SubjectAttribute::OrganizationalUnit, "Ops"}, {SubjectAttribute::Country, "DE"},
      {SubjectAttribute::Locality, "Town"}, {SubjectAttribute::StateOrProvince, "State"}};
  EXPECT_EQ(n->entries, expected);

  auto email = subject_name_from_dn("CN=a,emailAddress=a@example.com");
  ASSERT_FALSE(email.has_value());
  EXPECT_EQ(email.error().message(), "Unsupported DN attribute OID 1.2.840.113549.1.9.1");
  auto broken = subject_name_from_dn("CN");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message().rfind("foundation DN parse error: ", 0), 0u);
}

}  // namespace

namespace {

TEST(SignatureForm, SchemesOfTheSigningAlgorithms) {
  using A = qnl_tpm::SignatureAlgorithm;
  struct Row {
    A algorithm;
    TPMI_ALG_SIG_SCHEME scheme;
    TPMI_ALG_HASH hash;
  };
  for (const Row& r : {Row{A::RsaWithSha256, TPM2_ALG_RSASSA, TPM2_ALG_SHA256}, Row{A::RsaWithSha224, TPM2_ALG_NULL, 0},
                       Row{A::RsaWithSha384, TPM2_ALG_RSASSA, TPM2_ALG_SHA384},
                       Row{A::RsaWithSha512, TPM2_ALG_RSASSA, TPM2_ALG_SHA512},
                       Row{A::RsaPssWithSha256, TPM2_ALG_NULL, 0}, Row{A::EcdsaWithSha256, TPM2_ALG_ECDSA, TPM2_ALG_SHA256},
                       Row{A::EcdsaWithSha384, TPM2_ALG_ECDSA, TPM2_ALG_SHA384}, Row{A::EcdsaWithSha512, TPM2_ALG_NULL, 0},
                       Row{A::MlDsa87, TPM2_ALG_NULL, 0}}) {
    const TPMT_SIG_SCHEME s = qnl_tpm::signing_scheme(r.algorithm);
    EXPECT_EQ(s.scheme, r.scheme) << static_cast<int>(r.algorithm);
    if (r.scheme != TPM2_ALG_NULL) {
      EXPECT_EQ(s.details.any.hashAlg, r.hash);
    }
  }
}

TEST(SignatureForm, RsaBytesEcdsaDerOthersRefused) {
  TPMT_SIGNATURE rsa{};
  rsa.sigAlg = TPM2_ALG_RSAPSS;
  rsa.signature.rsapss.sig.size = 3;
  rsa.signature.rsapss.sig.buffer[0] = 9;
  EXPECT_EQ(*qnl_tpm::signature_bytes(rsa), (qnl_tpm::Bytes{9, 0, 0}));
  TPMT_SIGNATURE ec{};
  ec.sigAlg = TPM2_ALG_ECDSA;
  ec.signature.ecdsa.signatureR.size = 1;
  ec.signature.ecdsa.signatureR.buffer[0] = 0x80;
  ec.signature.ecdsa.signatureS.size = 1;
  ec.signature.ecdsa.signatureS.buffer[0] = 0x01;
  EXPECT_EQ(*qnl_tpm::signature_bytes(ec), (qnl_tpm::Bytes{0x30, 0x07, 0x02, 0x02, 0x00, 0x80, 0x02, 0x01, 0x01}));
  TPMT_SIGNATURE hmac{};
  hmac.sigAlg = TPM2_ALG_HMAC;
  auto refused = qnl_tpm::signature_bytes(hmac);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message().rfind("Unsupported TPM signature type: ", 0), 0u);
  EXPECT_NE(refused.error().message().find("Hmac"), std::string::npos) << refused.error().message();
}

}  // namespace
