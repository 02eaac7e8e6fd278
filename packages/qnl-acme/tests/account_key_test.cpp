// The provider-held ACME account key as the ACME client's signer: its JWK and header forms, the
// curves it refuses, and signatures made by the software provider (checked by OpenSSL, s low)
// and by a provider answering chosen values or failures.

#include <gtest/gtest.h>

#include "qnl_acme/account_key.hpp"
#include "qnl_wire/record.hpp"
#include "support.hpp"

namespace {

using namespace acme_key_test;
using foundation::KeyProviderError;
using foundation::KeyType;
using foundation::Signature;
using foundation::SigningAlgorithm;
using qnl_acme::AcmeAccountKey;
using qnl_acme::ProviderJwsKey;
using V = qnl_acme::AcmeEnrollmentError::Variant;

ProviderJwsKey source_for(const SoftwareKeys& keys, std::shared_ptr<const foundation::KeyProvider2> provider,
                          KeyType type, SigningAlgorithm alg) {
  const auto info = keys.create(type);
  auto key = await(ProviderJwsKey::from_provider(std::move(provider), info.key_id, alg));
  if (!key) throw std::runtime_error(to_string(key.error()));
  return std::move(*key);
}

TEST(AcmeAccountKey, JwkAndHeaderForms) {
  SoftwareKeys keys;
  for (auto [type, alg, name, crv] : {std::tuple{KeyType::EccP256, SigningAlgorithm::EcdsaWithSha256, "ES256", "P-256"},
                                      std::tuple{KeyType::EccP384, SigningAlgorithm::EcdsaWithSha384, "ES384", "P-384"}}) {
    SCOPED_TRACE(name);
    auto source = source_for(keys, keys.provider, type, alg);
    const auto ec = std::get<qv_ai_domain::EccJwk>(source.jwk);
    auto key = AcmeAccountKey::create(std::move(source));
    ASSERT_TRUE(key) << to_string(key.error());
    EXPECT_EQ(*qnl_wire::encode_json((*key)->jwk()), std::string("{\"alg\":\"") + name + "\",\"crv\":\"" + crv +
                                                         "\",\"kty\":\"EC\",\"use\":\"sig\",\"x\":\"" + ec.x +
                                                         "\",\"y\":\"" + ec.y + "\"}");
    const auto header = (*key)->protected_header(std::nullopt, "https://ca.example/new-acct");
    const auto json = *qnl_wire::encode_json(header);
    EXPECT_EQ(json.find("nonce"), std::string::npos) << json;
    EXPECT_TRUE(json.starts_with(std::string("{\"alg\":\"") + name + "\",\"jwk\":{")) << json;
    EXPECT_TRUE(json.ends_with("\"url\":\"https://ca.example/new-acct\"}")) << json;
    EXPECT_EQ(header, (*key)->protected_header(std::nullopt, "https://ca.example/new-acct"));
    EXPECT_EQ(*(*key)->protected_header("n1", "u").nonce, "n1");
  }
}

TEST(AcmeAccountKey, RefusedSources) {
  SoftwareKeys keys;
  auto source = source_for(keys, keys.provider, KeyType::EccP256, SigningAlgorithm::EcdsaWithSha256);
  for (const char* crv : {"p-256", "P-521", "P-384 ", ""}) {
    ProviderJwsKey other = source;
    std::get<qv_ai_domain::EccJwk>(other.jwk).crv = crv;
    auto key = AcmeAccountKey::create(std::move(other));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().variant(), V::UnsupportedAlgorithm);
    EXPECT_EQ(key.error().text(), std::string("unsupported EC curve for ACME account key: ") + crv);
  }
  auto rsa = source_for(keys, keys.provider, KeyType::Rsa2048, SigningAlgorithm::EcdsaWithSha256);
  auto key = AcmeAccountKey::create(std::move(rsa));
  ASSERT_FALSE(key);
  EXPECT_EQ(to_string(key.error()), "unsupported signing algorithm for ACME: RSA keys cannot be used as ACME account keys");
}

TEST(AcmeAccountKey, SoftwareSignaturesVerifyAndHaveALowS) {
  SoftwareKeys keys;
  for (auto [type, alg, width] : {std::tuple{KeyType::EccP256, SigningAlgorithm::EcdsaWithSha256, 32u},
                                  std::tuple{KeyType::EccP384, SigningAlgorithm::EcdsaWithSha384, 48u}}) {
    SCOPED_TRACE(width);
    const auto info = keys.create(type);
    auto source = await(ProviderJwsKey::from_provider(keys.provider, info.key_id, alg));
    ASSERT_TRUE(source);
    auto key = AcmeAccountKey::create(std::move(*source));
    ASSERT_TRUE(key);
    const Bytes spki = foundation::public_key_to_spki_der(info.public_key);
    const ByteView order = width == 32 ? qnl_acme::p256_order() : qnl_acme::p384_order();
    // Enough signatures that about half of them had a high s before the conversion.
    for (int i = 0; i < 16; ++i) {
      const Bytes input = bytes_of("eyJhbGciOiJFUzI1NiJ9.eyJuIjo" + std::to_string(i) + "fQ");
      auto sig = await((*key)->sign(input));
      ASSERT_TRUE(sig) << to_string(sig.error());
      ASSERT_EQ(sig->size(), 2 * width);
      EXPECT_TRUE(openssl_verifies_jws(spki, input, *sig, width == 48));
      const ByteView s(sig->data() + width, width);
      EXPECT_TRUE(is_low_s(s, order));
    }
  }
}

TEST(AcmeAccountKey, ChosenProviderAnswers) {
  SoftwareKeys keys;
  auto provider = std::make_shared<ForwardingProvider>(keys.provider);
  auto key = AcmeAccountKey::create(source_for(keys, provider, KeyType::EccP256, SigningAlgorithm::EcdsaWithSha256));
  ASSERT_TRUE(key);
  const Bytes input = bytes_of("a.b");

  // A 31-byte r and the high s n - 2.
  Bytes s(qnl_acme::p256_order().begin(), qnl_acme::p256_order().end());
  s.back() -= 2;
  provider->sign_answer = [&] { return KeyProviderResult<Signature>(Signature::ecdsa(Bytes(31, 0x42), s)); };
  auto sig = await((*key)->sign(input));
  ASSERT_TRUE(sig);
  Bytes expected(1, 0);
  expected.insert(expected.end(), 31, 0x42);
  expected.insert(expected.end(), 31, 0x00);
  expected.push_back(0x02);
  EXPECT_EQ(*sig, expected);

  // Failures: the provider's text, or the conversion's, under "JWS signing failed: ".
  provider->sign_answer = [] {
    return KeyProviderResult<Signature>(std::unexpected(KeyProviderError::resource_busy("TPM wait cancelled")));
  };
  auto busy = await((*key)->sign(input));
  ASSERT_FALSE(busy);
  ASSERT_NE(busy.error().get<brevane::AcmeError::Other>(), nullptr);
  EXPECT_EQ(to_string(busy.error()), "JWS signing failed: resource busy: TPM wait cancelled");
  ASSERT_NE(busy.error().cause()->find<qnl_acme::AcmeEnrollmentError>(), nullptr);
  EXPECT_EQ(busy.error().cause()->find<qnl_acme::AcmeEnrollmentError>()->variant(), V::SigningFailed);

  provider->sign_answer = [] { return KeyProviderResult<Signature>(Signature::raw(Bytes(64, 1))); };
  auto raw = await((*key)->sign(input));
  ASSERT_FALSE(raw);
  EXPECT_EQ(to_string(raw.error()), "JWS signing failed: expected ECDSA signature for ACME JWS");

  // The provider recovers: the same key signs again.
  provider->sign_answer = nullptr;
  auto again = await((*key)->sign(input));
  ASSERT_TRUE(again) << to_string(again.error());
  EXPECT_EQ(again->size(), 64u);
}

}  // namespace
