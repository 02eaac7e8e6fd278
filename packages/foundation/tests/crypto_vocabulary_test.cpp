#include <gtest/gtest.h>

#include <type_traits>

#include "foundation/crypto_vocabulary.hpp"
#include "foundation/crypto_vocabulary_wire.hpp"

namespace {

using namespace foundation;

TEST(Vocabulary, TextAndDebugFormsRoundTrip) {
  for (std::size_t i = 0; i < kSigningAlgorithmCount; ++i) {
    auto a = static_cast<SigningAlgorithm>(i);
    EXPECT_EQ(signing_algorithm_from_text(to_string(a)), a) << to_string(a);
  }
  for (std::size_t i = 0; i < kDigestAlgorithmCount; ++i) {
    auto d = static_cast<DigestAlgorithm>(i);
    EXPECT_EQ(digest_algorithm_from_text(to_string(d)), d) << to_string(d);
  }
  EXPECT_EQ(to_string(SigningAlgorithm::RsaPssWithSha256), "rsa-pss-sha256");
  EXPECT_EQ(debug_name(SigningAlgorithm::MlDsa87), "MlDsa87");
  EXPECT_EQ(to_string(DigestAlgorithm::Sm3_256), "sm3_256");
  EXPECT_EQ(debug_name(DigestAlgorithm::Sha3_224), "Sha3_224");
  EXPECT_EQ(to_string(KeyType::EccP384), "p384");
  EXPECT_EQ(debug_name(KeyType::Rsa1024), "Rsa1024");
  EXPECT_EQ(to_string(Exportability::NotExportable), "not_exportable");
  EXPECT_EQ(to_string(KeyLocation::Software), "software");
  EXPECT_EQ(debug_name(CertificateFormat::Der), "Der");
  EXPECT_FALSE(signing_algorithm_from_text("RSA256"));
}

TEST(Vocabulary, UsagePolicyDebugForms) {
  EXPECT_EQ(debug_string(KeyUsagePolicy::none()), "None");
  EXPECT_EQ(debug_string(KeyUsagePolicy::with_pin(FactorSource::Internal)), "Pin { pin: Internal }");
  EXPECT_EQ(debug_string(KeyUsagePolicy::with_bio(FactorSource::External)), "Bio { bio: External }");
  EXPECT_EQ(debug_string(KeyUsagePolicy::with_pin_bio(FactorSource::Internal, FactorSource::External)),
            "PinBio { pin: Internal, bio: External }");
  EXPECT_EQ(KeyUsagePolicy::with_pin(FactorSource::External), KeyUsagePolicy::with_pin(FactorSource::External));
  EXPECT_NE(KeyUsagePolicy::with_pin(FactorSource::External), KeyUsagePolicy::with_bio(FactorSource::External));
}

TEST(Vocabulary, LenientDigestReader) {
  struct Case {
    const char* in;
    DigestAlgorithm out;
  };
  for (auto [in, out] : {Case{"SHA-256", DigestAlgorithm::Sha256}, Case{"sha_256", DigestAlgorithm::Sha256},
                         Case{"  Sha 256 ", DigestAlgorithm::Sha256}, Case{"sha2-256", DigestAlgorithm::Sha256},
                         Case{"SM3_256", DigestAlgorithm::Sm3_256}, Case{"sm3", DigestAlgorithm::Sm3_256},
                         Case{"SHA3-512", DigestAlgorithm::Sha3_512}, Case{"none", DigestAlgorithm::None},
                         Case{"sha2_384", DigestAlgorithm::Sha384}, Case{"MD5", DigestAlgorithm::Md5}}) {
    EXPECT_EQ(parse_digest_algorithm(in), out) << in;
  }
  EXPECT_EQ(parse_digest_algorithm("").error(), "empty digest algorithm string");
  EXPECT_EQ(parse_digest_algorithm("   ").error(), "empty digest algorithm string");
  const std::string accepted =
      "'. accepted: none, sha1, sha224, sha256, sha384, sha512, streebog256, streebog512, md5, sm3_256, "
      "sha3_224, sha3_256, sha3_384, sha3_512";
  EXPECT_EQ(parse_digest_algorithm("blake2").error(), "unrecognized digest algorithm 'blake2" + accepted);
  EXPECT_EQ(parse_digest_algorithm("sha2-224").error(), "unrecognized digest algorithm 'sha2224" + accepted);
}

TEST(Vocabulary, DefaultSigningAlgorithm) {
  EXPECT_EQ(default_signing_algorithm(KeyType::EccP384), SigningAlgorithm::EcdsaWithSha384);
  EXPECT_EQ(default_signing_algorithm(KeyType::EccP256), SigningAlgorithm::EcdsaWithSha256);
  EXPECT_EQ(default_signing_algorithm(KeyType::Rsa2048), SigningAlgorithm::RsaWithSha256);
  EXPECT_EQ(default_signing_algorithm(KeyType::Rsa4096), SigningAlgorithm::RsaWithSha512);
  EXPECT_EQ(default_signing_algorithm(KeyType::Rsa1024).error(), "Unsupported key type for signing algorithm: rsa1024");
}

// The key vocabulary as the stored records carry it: read and written back, or the error's start.
TEST(Vocabulary, WireRows) {
  const auto as = []<class T>(std::type_identity<T>, std::string_view json) -> std::string {
    auto r = qnl_wire::from_json<T>(json);
    return r ? qnl_wire::to_json(*r) : "error: " + r.error().message;
  };
  constexpr std::type_identity<KeyUsagePolicy> policy;
  constexpr std::type_identity<SigningAlgorithm> algorithm;
  constexpr std::type_identity<DigestAlgorithm> digest;
  constexpr std::type_identity<EccCurve> curve;
  constexpr std::type_identity<KeyType> key_type;
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {as(policy, R"("none")"), R"("none")"},
      {as(policy, R"({"none":null})"), R"("none")"},
      {as(policy, R"("pin")"), "error: invalid type: unit variant, expected struct variant"},
      {as(policy, R"("bio")"), "error: invalid type: unit variant, expected struct variant"},
      {as(policy, R"("pin_bio")"), "error: invalid type: unit variant, expected struct variant"},
      {as(policy, R"("Pin")"), "error: unknown variant `Pin`, expected one of `none`, `pin`, `bio`, `pin_bio`"},
      {as(policy, R"({"pin_bio":["Internal","External"]})"), R"({"pin_bio":{"pin":"Internal","bio":"External"}})"},
      {as(policy, R"({"pin_bio":["Internal"]})"),
       "error: invalid length 1, expected struct variant KeyUsagePolicy::PinBio with 2 elements"},
      {as(policy, R"({"pin_bio":[]})"),
       "error: invalid length 0, expected struct variant KeyUsagePolicy::PinBio with 2 elements"},
      {as(policy, R"({"pin":{}})"), "error: missing field `pin`"},
      {as(policy, R"({"pin":{"pin":"External","extra":1}})"), R"({"pin":{"pin":"External"}})"},
      {as(policy, R"({"bio":{"bio":"external"}})"), "error: unknown variant `external`, expected `Internal` or `External`"},
      {as(algorithm, R"("rsa-pss-sha256")"), R"("rsa-pss-sha256")"},
      {as(algorithm, R"("rsa_pss_sha256")"), "error: unknown variant `rsa_pss_sha256`"},
      {as(algorithm, R"("rsa256")"), R"("rsa256")"},
      {as(digest, R"("sm3_256")"), R"("sm3_256")"},
      {as(digest, R"("sha3_256")"), R"("sha3_256")"},
      {as(digest, R"("sha3-256")"), "error: unknown variant `sha3-256`"},
      {as(digest, R"("sm3-256")"), "error: unknown variant `sm3-256`"},
      {as(curve, R"("P256")"), R"("P256")"},
      {as(curve, R"("p256")"), "error: unknown variant `p256`, expected `P256` or `P384`"},
      {as(key_type, R"("p256")"), R"("p256")"},
      {as(key_type, R"("P256")"), "error: unknown variant `P256`"},
      {as(key_type, "0"), "error: expected value"},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.got.starts_with(r.want)) << r.got << "\n  want: " << r.want;
  EXPECT_EQ(static_cast<int>(*signing_algorithm_from_text("rsa-pss-sha256")), 5);
}

}  // namespace
