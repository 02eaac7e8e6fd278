#include <gtest/gtest.h>

#include "foundation/crypto_error.hpp"
#include "foundation/key_provider_error.hpp"

namespace {

using namespace foundation;

TEST(CryptoError, Texts) {
  EXPECT_EQ(to_string(CryptoError::unsupported_digest(ProviderKind::Hmac, DigestAlgorithm::Md5)),
            "hmac provider error: unsupported digest: md5");
  EXPECT_EQ(to_string(CryptoError::random(qnl_error::Error("no entropy"))), "random provider error: no entropy");
  EXPECT_EQ(to_string(CryptoError::internal(ProviderKind::Verifier, "boom")),
            "verifier provider error: internal error: boom");
  EXPECT_EQ(to_string(CryptoError::key_not_found(ProviderKind::KeyAgreement, "aws-lc://key?v=1&id=ab")),
            "key agreement provider error: a key with key_id aws-lc://key?v=1&id=ab was not found");
  EXPECT_EQ(to_string(CryptoError::key_exists(ProviderKind::Signer, "k")),
            "signer provider error: a key with the key_id k already exists in this key provider.");
  EXPECT_EQ(to_string(CryptoError::unsupported_config(ProviderKind::SymmetricCipher)),
            "symmetric cipher provider error: unsupported configuration");
  EXPECT_EQ(to_string(CryptoError::verification_failed(ProviderKind::Verifier, "Unspecified")),
            "verifier provider error: verification failed: Unspecified");
  EXPECT_EQ(to_string(CryptoError::unsupported_key(ProviderKind::RsaEncrypt, "empty modulus")),
            "rsa encrypt provider error: unsupported key: empty modulus");
  EXPECT_EQ(to_string(CryptoError::unsupported_signature(ProviderKind::Verifier, "x")),
            "verifier provider error: unsupported signature: x");
  EXPECT_EQ(to_string(CryptoError::resource_busy(ProviderKind::Aead)), "aead provider error: resource busy");
  EXPECT_EQ(to_string(CryptoError::unimplemented(ProviderKind::Hkdf)), "hkdf provider error: unimplemented operation");
  EXPECT_EQ(to_string(CryptoError::authentication_failed(ProviderKind::Digest)),
            "digest provider error: authentication failed");
}

TEST(CryptoError, InternalShowsOutermostMessageAndKeepsTheChain) {
  auto e = CryptoError::internal(ProviderKind::Random, qnl_error::Error("pool gone").context("Random task failed"));
  EXPECT_EQ(to_string(e), "random provider error: internal error: Random task failed");
  EXPECT_EQ(e.cause()->alternate(), "Random task failed: pool gone");
  EXPECT_EQ(e.debug_string(), "Internal(Random, Random task failed\n\nCaused by:\n    pool gone)");
  EXPECT_EQ(CryptoError::unsupported_digest(ProviderKind::Digest, DigestAlgorithm::Md5).debug_string(),
            "UnsupportedDigest(Digest, Md5)");
}

TEST(CryptoError, ConvertsIntoTheGeneralError) {
  auto general = qnl_error::Error::from(CryptoError::unsupported_config(ProviderKind::RsaEncrypt));
  EXPECT_EQ(general.message(), "rsa encrypt provider error: unsupported configuration");
  ASSERT_NE(general.find<CryptoError>(), nullptr);
}

TEST(PublicKeyError, Texts) {
  EXPECT_EQ(to_string(PublicKeyError::asn1(DerError{"trailing data"})), "asn1  error: trailing data");
  EXPECT_EQ(to_string(PublicKeyError::bad_key_size(1312)), "bad key size");
  EXPECT_EQ(PublicKeyError::bad_key_size(1312).debug_string(), "BadKeySize(1312)");
  EXPECT_EQ(to_string(PublicKeyError::compression_unsupported()), "compressed keys unsupported");
  EXPECT_EQ(to_string(PublicKeyError::malformed_encoding()), "malformed key encoding");
  EXPECT_EQ(to_string(PublicKeyError::with_text(PublicKeyError::Variant::UnexpectedPemTag, "CERTIFICATE")),
            "unexpected pem tag: CERTIFICATE");
  EXPECT_EQ(to_string(PublicKeyError::provider(CryptoError::unimplemented(ProviderKind::Signer))),
            "provider error: signer provider error: unimplemented operation");
  EXPECT_EQ(to_string(SignatureError::asn1(DerError{"x"})), "asn1 error: x");
  EXPECT_EQ(to_string(SignatureError::malformed()), "malformed signature");
}

// Every variant of the public-key error: its text and its one-line diagnostic form (texts quoted,
// the size shown only in the diagnostic form, the provider error in its own form).
TEST(PublicKeyError, EveryVariantTextAndForm) {
  using V = PublicKeyError::Variant;
  const CryptoError crypto = CryptoError::unimplemented(ProviderKind::Signer);
  const struct {
    PublicKeyError error;
    std::string text, form;
  } rows[] = {
      {PublicKeyError::asn1(DerError{"trailing data"}), "asn1  error: trailing data", R"(Asn1("trailing data"))"},
      {PublicKeyError::with_text(V::Pem, "no block"), "pem parse error: no block", R"(Pem("no block"))"},
      {PublicKeyError::with_text(V::Json, "eof"), "json parse error: eof", R"(Json("eof"))"},
      {PublicKeyError::with_text(V::Cbor, "short"), "cbor parse error: short", R"(Cbor("short"))"},
      {PublicKeyError::with_text(V::Base64Decode, "bad \"=\""), "base64 decode error: bad \"=\"",
       R"(Base64Decode("bad \"=\""))"},
      {PublicKeyError::unsupported_key_type(), "unsupported key type", "UnsupportedKeyType"},
      {PublicKeyError::with_text(V::UnexpectedPemTag, "CERTIFICATE"), "unexpected pem tag: CERTIFICATE",
       R"(UnexpectedPemTag("CERTIFICATE"))"},
      {PublicKeyError::unsupported_curve(), "unsupported curve", "UnsupportedCurve"},
      {PublicKeyError::bad_key_size(1000), "bad key size", "BadKeySize(1000)"},
      {PublicKeyError::compression_unsupported(), "compressed keys unsupported", "KeyCompressionUnsupported"},
      {PublicKeyError::simple(V::MalformedJwk), "malformed jwk", "MalformedJwk"},
      {PublicKeyError::simple(V::MalformedCoseKey), "malformed cose key", "MalformedCoseKey"},
      {PublicKeyError::with_text(V::Internal, "x\ny"), "internal error: x\ny", R"(Internal("x\ny"))"},
      {PublicKeyError::malformed_encoding(), "malformed key encoding", "MalformedEncoding"},
      {PublicKeyError::provider(crypto), "provider error: signer provider error: unimplemented operation",
       "Provider(" + crypto.debug_string() + ")"},
  };
  ASSERT_EQ(std::size(rows), 15u);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].text);
    EXPECT_EQ(static_cast<std::size_t>(rows[i].error.variant()), i);
    EXPECT_EQ(to_string(rows[i].error), rows[i].text);
    EXPECT_EQ(rows[i].error.debug_string(), rows[i].form);
  }
}

}  // namespace

// The diagnostic forms of the provider error kinds, a row per variant shape: the interface first
// (none for Random), key ids as KeyId("..."), general errors in their report form, payloads that
// are themselves vocabulary unquoted.
TEST(ErrorKinds, DiagnosticForms) {
  using foundation::KeyProviderError;
  using foundation::KeyProviderV1Error;
  const struct {
    std::string actual, expected;
  } rows[] = {
      {CryptoError::key_not_found(ProviderKind::Signer, "k1").debug_string(), R"(KeyNotFound(Signer, KeyId("k1")))"},
      {CryptoError::key_exists(ProviderKind::Hmac, "").debug_string(), R"(KeyExists(Hmac, KeyId("")))"},
      {CryptoError::resource_busy(ProviderKind::Aead).debug_string(), "ResourceBusy(Aead)"},
      {CryptoError::unsupported_digest(ProviderKind::Digest, DigestAlgorithm::Sha3_256).debug_string(),
       "UnsupportedDigest(Digest, Sha3_256)"},
      {CryptoError::unsupported_key(ProviderKind::RsaEncrypt, "empty modulus").debug_string(),
       "UnsupportedKey(RsaEncrypt, empty modulus)"},
      {CryptoError::authentication_failed(ProviderKind::Digest).debug_string(), "AuthenticationFailed(Digest)"},
      {CryptoError::random(qnl_error::Error("no entropy")).debug_string(), "Random(no entropy)"},
      {KeyProviderError::key_not_found("k1").debug_string(), R"(KeyNotFound(KeyId("k1")))"},
      {KeyProviderError::unsupported_usage_policy(foundation::KeyUsagePolicy::with_pin(foundation::FactorSource::Internal))
           .debug_string(),
       "UnsupportedUsagePolicy(Pin { pin: Internal })"},
      {KeyProviderError::unsupported_key_type(foundation::KeyType::EccP256).debug_string(), "UnsupportedKeyType(EccP256)"},
      {KeyProviderError::extension_failure("com.x", "bo\"om").debug_string(),
       R"(ExtensionFailure { id: "com.x", error: "bo\"om" })"},
      {KeyProviderError::internal(qnl_error::Error("a").context("b").context("c")).debug_string(),
       "Internal(c\n\nCaused by:\n    0: b\n    1: a)"},
      {KeyProviderV1Error::unsupported_operation().debug_string(), "UnsupportedOperation"},
      {KeyProviderV1Error::unsupported_location(foundation::KeyLocation::Platform).debug_string(),
       "UnsupportedLocation(Platform)"},
      {KeyProviderV1Error::key_not_found("tpm://k").debug_string(), R"(KeyNotFound(KeyId("tpm://k")))"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.actual, row.expected);
}
