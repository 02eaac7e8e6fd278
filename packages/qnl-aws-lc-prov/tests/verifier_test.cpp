#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "openssl_cli.hpp"
#include "qnl_aws_lc_prov/verifier.hpp"

namespace {

using namespace foundation;
using namespace crypto_test;
using qnl_aws_lc_prov::sign_ecdsa;
using qnl_aws_lc_prov::sign_rsa;

// Keys made by the openssl command line: "<name>.key" (PKCS#8 DER), "<name>.pem" (PKCS#8 PEM),
// "<name>.pub.pem" and the SPKI DER "<name>.pub".
class Signatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new ScratchDir;
    const std::map<std::string, std::string> specs{
        {"rsa1024", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024"},
        {"rsa2048", "-algorithm RSA -pkeyopt rsa_keygen_bits:2048"},
        {"rsa4096", "-algorithm RSA -pkeyopt rsa_keygen_bits:4096"},
        {"p256", "-algorithm EC -pkeyopt ec_paramgen_curve:P-256"},
        {"p384", "-algorithm EC -pkeyopt ec_paramgen_curve:P-384"},
    };
    for (const auto& [name, spec] : specs) {
      const std::string base = *dir_ / name;
      ASSERT_TRUE(run("openssl genpkey " + spec + " -out " + base + ".pem"));
      ASSERT_TRUE(run("openssl pkcs8 -topk8 -nocrypt -in " + base + ".pem -outform DER -out " + base + ".key"));
      ASSERT_TRUE(run("openssl pkey -in " + base + ".pem -pubout -out " + base + ".pub.pem"));
      ASSERT_TRUE(run("openssl pkey -in " + base + ".pem -pubout -outform DER -out " + base + ".pub"));
    }
    write_file(*dir_ / "msg", message());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static Bytes message() { return bytes_of("the quick brown fox signs a message"); }
  static std::string path(const std::string& name) { return *dir_ / name; }
  static Bytes key(const std::string& name) { return read_file(path(name + ".key")); }
  static PublicKey pub(const std::string& name) { return public_key_from_spki_der(read_file(path(name + ".pub"))).value(); }

  // Signs the message with the openssl command line.
  static Bytes openssl_sign(const std::string& name, const std::string& dgst, const std::string& opts = "") {
    const std::string out = path(name + "." + dgst + ".sig");
    EXPECT_TRUE(run("openssl dgst -" + dgst + " -sign " + path(name + ".pem") + " " + opts + " -out " + out + " " +
                    path("msg")));
    return read_file(out);
  }
  // Verifies a signature over the message with the openssl command line.
  static bool openssl_verify(const std::string& name, const std::string& dgst, ByteView sig, const std::string& opts = "") {
    write_file(path("check.sig"), sig);
    return run("openssl dgst -" + dgst + " -verify " + path(name + ".pub.pem") + " " + opts + " -signature " +
               path("check.sig") + " " + path("msg"));
  }

  CryptoResult<void> verify(const std::string& name, DigestAlgorithm d, ByteView sig) {
    return await(verifier_->verify_raw(pub(name), message(), d, sig));
  }

  std::shared_ptr<const VerifierProvider> verifier_ = qnl_aws_lc_prov::new_aws_lc_verifier_provider();
  static inline ScratchDir* dir_ = nullptr;
};

const std::string kPss = "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest";

TEST_F(Signatures, OurSignaturesVerifyWithOpenssl) {
  struct Case {
    const char* key;
    SigningAlgorithm alg;
    const char* dgst;
    bool pss;
  };
  for (auto c : {Case{"rsa2048", SigningAlgorithm::RsaWithSha256, "sha256", false},
                 Case{"rsa2048", SigningAlgorithm::RsaWithSha384, "sha384", false},
                 Case{"rsa4096", SigningAlgorithm::RsaWithSha512, "sha512", false},
                 Case{"rsa2048", SigningAlgorithm::RsaPssWithSha256, "sha256", true},
                 Case{"rsa2048", SigningAlgorithm::RsaPssWithSha384, "sha384", true},
                 Case{"rsa4096", SigningAlgorithm::RsaPssWithSha512, "sha512", true}}) {
    auto sig = sign_rsa(key(c.key), c.alg, message());
    ASSERT_TRUE(sig) << to_string(sig.error());
    EXPECT_EQ(sig->size(), std::string(c.key) == "rsa2048" ? 256u : 512u);
    EXPECT_TRUE(openssl_verify(c.key, c.dgst, *sig, c.pss ? kPss : "")) << to_string(c.alg);
    EXPECT_TRUE(verify(c.key, parse_digest_algorithm(c.dgst).value(), *sig)) << to_string(c.alg);
  }
  for (auto [name, alg, dgst] : {std::tuple{"p256", SigningAlgorithm::EcdsaWithSha256, "sha256"},
                                 std::tuple{"p384", SigningAlgorithm::EcdsaWithSha384, "sha384"}}) {
    auto sig = sign_ecdsa(key(name), alg, message());
    ASSERT_TRUE(sig) << to_string(sig.error());
    EXPECT_EQ((*sig)[0], 0x30);
    EXPECT_TRUE(openssl_verify(name, dgst, *sig)) << name;
    // DER and the fixed r||s form verify alike.
    EXPECT_TRUE(verify(name, parse_digest_algorithm(dgst).value(), *sig));
    Bytes fixed = signature_to_fixed_bytes(signature_from_der(*sig).value());
    EXPECT_EQ(fixed.size(), std::string(name) == "p256" ? 64u : 96u);
    EXPECT_TRUE(verify(name, parse_digest_algorithm(dgst).value(), fixed));
  }
}

TEST_F(Signatures, OpensslSignaturesVerify) {
  EXPECT_TRUE(verify("rsa2048", DigestAlgorithm::Sha256, openssl_sign("rsa2048", "sha256")));
  // PSS: the PKCS#1 v1.5 attempt refuses first, then PSS accepts.
  EXPECT_TRUE(verify("rsa2048", DigestAlgorithm::Sha256, openssl_sign("rsa2048", "sha256", kPss)));
  EXPECT_TRUE(verify("rsa4096", DigestAlgorithm::Sha512, openssl_sign("rsa4096", "sha512", kPss)));
  EXPECT_TRUE(verify("rsa1024", DigestAlgorithm::Sha256, openssl_sign("rsa1024", "sha256")));
  // Cross-curve digests: P-384 with SHA-256 and P-256 with SHA-384.
  EXPECT_TRUE(verify("p384", DigestAlgorithm::Sha256, openssl_sign("p384", "sha256")));
  EXPECT_TRUE(verify("p256", DigestAlgorithm::Sha384, openssl_sign("p256", "sha384")));
}

TEST_F(Signatures, VerificationRefusals) {
  auto rsa_parameters = verify("rsa2048", DigestAlgorithm::Sha512, openssl_sign("rsa2048", "sha512"));
  EXPECT_EQ(rsa_parameters.error(),
            CryptoError::unsupported_signature(ProviderKind::Verifier, "Unsupported RSA parameters: Rsa2048 with digest Sha512"));
  EXPECT_EQ(verify("rsa4096", DigestAlgorithm::Sha1, Bytes(512, 1)).error().message(),
            "Unsupported RSA parameters: Rsa4096 with digest Sha1");

  const auto both = CryptoError::verification_failed(ProviderKind::Verifier, "verification failed for RSA (both PKCS1 and PSS)");
  EXPECT_EQ(verify("rsa1024", DigestAlgorithm::Sha256, openssl_sign("rsa1024", "sha256", kPss)).error(), both);
  Bytes tampered = openssl_sign("rsa2048", "sha256");
  tampered[100] ^= 1;
  EXPECT_EQ(verify("rsa2048", DigestAlgorithm::Sha256, tampered).error(), both);

  EXPECT_EQ(verify("p256", DigestAlgorithm::Sha512, openssl_sign("p256", "sha512")).error(),
            CryptoError::unsupported_signature(ProviderKind::Verifier, "Unsupported signature parameters: Ecc with digest sha512"));
  Bytes bad = openssl_sign("p256", "sha256");
  EXPECT_EQ(verify("p256", DigestAlgorithm::Sha384, bad).error(),
            CryptoError::verification_failed(ProviderKind::Verifier, "Unspecified"));
  // A P-384 signature under a P-256 key.
  EXPECT_EQ(verify("p256", DigestAlgorithm::Sha384, openssl_sign("p384", "sha384")).error().variant(),
            CryptoError::Variant::SignatureVerificationFailed);
}

// The first accepted ML-DSA-65 vector ("key 0, short message") of the committed vector file.
struct MlDsaVector {
  Bytes spki, message, signature;
};
MlDsaVector first_mldsa65_vector() {
  std::ifstream in(std::string(TARNU_TEST_DATA) + "/mldsa/mldsa65.txt");
  std::map<std::string, std::string> fields;
  std::string line;
  bool in_case = false;
  while (std::getline(in, line)) {
    if (line == "name = key 0, short message") in_case = true;
    if (!in_case) continue;
    if (line.empty()) break;
    auto eq = line.find(" = ");
    if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 3);
  }
  auto hex = [](const std::string& h) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
  };
  return {hex(fields["spki"]), hex(fields["msg"]), hex(fields["sig"])};
}

TEST_F(Signatures, MlDsaSignaturesAreVerifiedWithoutDigest) {
  auto v = first_mldsa65_vector();
  ASSERT_FALSE(v.signature.empty());
  auto key = public_key_from_spki_der(v.spki);
  ASSERT_TRUE(key);
  EXPECT_TRUE(await(verifier_->verify_raw(*key, v.message, DigestAlgorithm::None, v.signature)));

  Bytes other = v.message;
  other.push_back('!');
  EXPECT_EQ(await(verifier_->verify_raw(*key, other, DigestAlgorithm::None, v.signature)).error(),
            CryptoError::verification_failed(ProviderKind::Verifier, "Unspecified"));
  EXPECT_EQ(await(verifier_->verify_raw(*key, v.message, DigestAlgorithm::None, Bytes(3309, 1))).error(),
            CryptoError::verification_failed(ProviderKind::Verifier, "Unspecified"));
  EXPECT_EQ(await(verifier_->verify_raw(*key, v.message, DigestAlgorithm::Sha256, v.signature)).error(),
            CryptoError::unsupported_digest(ProviderKind::Verifier, DigestAlgorithm::Sha256));

  PublicKey odd = PqcPublicKey{SigningAlgorithm::EcdsaWithSha256, Bytes(1952, 1)};
  EXPECT_EQ(await(verifier_->verify_raw(odd, message(), DigestAlgorithm::None, Bytes(3, 1))).error().message(),
            "unsupported PQC signing algorithm: ecdsa-sha256");
  EXPECT_EQ(await(verifier_->supported_algorithms()).size(), 11u);
}

TEST_F(Signatures, SigningRefusals) {
  auto signer = [](const char* m) { return CryptoError::internal(ProviderKind::Signer, m); };
  EXPECT_EQ(sign_rsa(key("rsa2048"), SigningAlgorithm::RsaWithSha224, message()).error(),
            CryptoError::unsupported_signature(ProviderKind::Signer, "unsupported RSA signing algorithm: rsa224"));
  EXPECT_EQ(sign_rsa(key("rsa2048"), SigningAlgorithm::RsaPssWithSha224, message()).error().message(),
            "unsupported RSA signing algorithm: rsa-pss-sha224");
  // The key is read first: a malformed key fails whatever the algorithm.
  EXPECT_EQ(sign_rsa(Bytes{1, 2, 3}, SigningAlgorithm::RsaWithSha224, message()).error(), signer("InvalidEncoding"));
  EXPECT_EQ(sign_rsa(key("p256"), SigningAlgorithm::RsaWithSha256, message()).error(), signer("WrongAlgorithm"));
  EXPECT_EQ(sign_rsa(key("rsa1024"), SigningAlgorithm::RsaWithSha256, message()).error(), signer("Unspecified"));
  EXPECT_EQ(sign_rsa(key("rsa1024"), SigningAlgorithm::RsaWithSha224, message()).error(), signer("Unspecified"));
  Bytes trailing = key("rsa2048");
  trailing.push_back(0);
  EXPECT_EQ(sign_rsa(trailing, SigningAlgorithm::RsaWithSha256, message()).error(), signer("InvalidEncoding"));

  // The algorithm is checked first: even malformed key bytes give the algorithm error.
  EXPECT_EQ(sign_ecdsa(Bytes{1, 2, 3}, SigningAlgorithm::EcdsaWithSha512, message()).error(),
            CryptoError::unsupported_signature(ProviderKind::Signer, "unsupported ECDSA signing algorithm: ecdsa-sha512"));
  EXPECT_EQ(sign_ecdsa(key("p256"), SigningAlgorithm::EcdsaWithSha384, message()).error(),
            signer("failed to load ECDSA keypair: WrongAlgorithm"));
  EXPECT_EQ(sign_ecdsa(key("rsa2048"), SigningAlgorithm::EcdsaWithSha256, message()).error(),
            signer("failed to load ECDSA keypair: WrongAlgorithm"));
  EXPECT_EQ(sign_ecdsa(Bytes{0x30, 0x00}, SigningAlgorithm::EcdsaWithSha256, message()).error(),
            signer("failed to load ECDSA keypair: InvalidEncoding"));
}

TEST_F(Signatures, SoftwareKeyDispatch) {
  auto ec = qnl_aws_lc_prov::sign_with_software_key(key("p256"), SigningAlgorithm::EcdsaWithSha256, message());
  ASSERT_TRUE(ec);
  EXPECT_TRUE(verify("p256", DigestAlgorithm::Sha256, *ec));
  auto rsa = qnl_aws_lc_prov::sign_with_software_key(key("rsa4096"), SigningAlgorithm::RsaWithSha512, message());
  ASSERT_TRUE(rsa);
  EXPECT_TRUE(verify("rsa4096", DigestAlgorithm::Sha512, *rsa));
  auto pss = qnl_aws_lc_prov::sign_with_software_key(key("rsa2048"), SigningAlgorithm::RsaPssWithSha256, message());
  EXPECT_EQ(pss.error().message(), "unsupported signing algorithm: rsa-pss-sha256");
  // Refused before any signer runs: the key would suit rsa384, and nothing suits ecdsa-sha512.
  EXPECT_EQ(qnl_aws_lc_prov::sign_with_software_key(key("rsa2048"), SigningAlgorithm::RsaWithSha384, message())
                .error()
                .message(),
            "unsupported signing algorithm: rsa384");
  EXPECT_EQ(qnl_aws_lc_prov::sign_with_software_key(Bytes{}, SigningAlgorithm::EcdsaWithSha512, message()).error().message(),
            "unsupported signing algorithm: ecdsa-sha512");
  auto wrapped = qnl_aws_lc_prov::sign_with_software_key(key("p256"), SigningAlgorithm::EcdsaWithSha384, message());
  EXPECT_EQ(wrapped.error().message(), "signer provider error: internal error: failed to load ECDSA keypair: WrongAlgorithm");
  EXPECT_NE(wrapped.error().find<CryptoError>(), nullptr);
}

}  // namespace
