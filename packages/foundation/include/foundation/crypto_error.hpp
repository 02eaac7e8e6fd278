#pragma once
// Error kinds of the crypto layer. Their texts are shown to users and put unchanged into other
// components' messages, so they are fixed; `debug_string` gives the variant-and-payload form used
// in diagnostics.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto_vocabulary.hpp"
#include "foundation/der.hpp"
#include "qnl_error/error.hpp"

namespace foundation {

// Which primitive provider failed.
enum class ProviderKind : std::uint8_t {
  Digest,
  Signer,
  Verifier,
  Random,
  Hmac,
  SymmetricCipher,
  RsaEncrypt,
  KeyAgreement,
  Aead,
  Hkdf,
};
// "digest provider", "signer provider", ..., "hkdf provider".
std::string_view to_string(ProviderKind k);
std::string_view debug_name(ProviderKind k);

// The error of the primitive crypto providers.
class CryptoError {
 public:
  enum class Variant : std::uint8_t {
    Internal,
    KeyNotFound,
    KeyExists,
    ResourceBusy,
    UnsupportedKey,
    UnsupportedFactor,
    UnsupportedAttestation,
    UnsupportedDigest,
    UnsupportedSignature,
    UnsupportedProvenance,
    Unimplemented,
    UnsupportedConfig,
    SignatureVerificationFailed,
    AuthenticationFailed,
    Random,
  };

  static CryptoError internal(ProviderKind k, qnl_error::Error cause);
  static CryptoError internal(ProviderKind k, std::string message);
  static CryptoError key_not_found(ProviderKind k, std::string key_id);
  static CryptoError key_exists(ProviderKind k, std::string key_id);
  static CryptoError resource_busy(ProviderKind k);
  static CryptoError unsupported_key(ProviderKind k, std::string message);
  static CryptoError unsupported_factor(ProviderKind k);
  static CryptoError unsupported_attestation(ProviderKind k);
  static CryptoError unsupported_digest(ProviderKind k, DigestAlgorithm d);
  static CryptoError unsupported_signature(ProviderKind k, std::string message);
  static CryptoError unsupported_provenance(ProviderKind k);
  static CryptoError unimplemented(ProviderKind k);
  static CryptoError unsupported_config(ProviderKind k);
  static CryptoError verification_failed(ProviderKind k, std::string message);
  static CryptoError authentication_failed(ProviderKind k);
  static CryptoError random(qnl_error::Error cause);

  Variant variant() const { return variant_; }
  // The provider kind; `Random` for the kind-less `Random` variant.
  ProviderKind kind() const { return kind_; }
  // The general error of Internal, UnsupportedKey, UnsupportedSignature,
  // SignatureVerificationFailed and Random; null otherwise.
  const qnl_error::Error* cause() const { return cause_ ? &*cause_ : nullptr; }
  // The key identifier of KeyNotFound and KeyExists; empty otherwise.
  const std::string& key_id() const { return key_id_; }
  // The digest of UnsupportedDigest.
  std::optional<DigestAlgorithm> digest() const { return digest_; }

  // The message of the general error, or empty.
  std::string message() const { return cause_ ? cause_->message() : std::string(); }

  // The diagnostic form, on one line or expanded over several.
  std::string debug_string(bool expanded = false) const;

  // Same variant, kind and payload texts.
  friend bool operator==(const CryptoError& a, const CryptoError& b);

 private:
  CryptoError(Variant v, ProviderKind k) : variant_(v), kind_(k) {}
  Variant variant_;
  ProviderKind kind_;
  std::optional<qnl_error::Error> cause_;
  std::string key_id_;
  std::optional<DigestAlgorithm> digest_;
};
std::string to_string(const CryptoError& e);
std::string_view debug_name(CryptoError::Variant v);
// Writes the text form (for test output and logs).
std::ostream& operator<<(std::ostream& os, const CryptoError& e);

template <class T>
using CryptoResult = std::expected<T, CryptoError>;

// The error of reading an ECDSA signature.
struct SignatureError {
  enum class Variant : std::uint8_t { Asn1, Malformed };
  Variant variant;
  DerError der;  // Asn1 only

  static SignatureError asn1(DerError e) { return {Variant::Asn1, std::move(e)}; }
  static SignatureError malformed() { return {Variant::Malformed, {}}; }
  // Asn1("...") or MalformedSignature.
  std::string debug_string(bool expanded = false) const;
};
std::string to_string(const SignatureError& e);

// The error of public-key parsing and encoding.
class PublicKeyError {
 public:
  enum class Variant : std::uint8_t {
    Asn1,
    Pem,
    Json,
    Cbor,
    Base64Decode,
    UnsupportedKeyType,
    UnexpectedPemTag,
    UnsupportedCurve,
    BadKeySize,
    KeyCompressionUnsupported,
    MalformedJwk,
    MalformedCoseKey,
    Internal,
    MalformedEncoding,
    Provider,
  };

  static PublicKeyError asn1(DerError e);
  // Pem, Json, Cbor, Base64Decode, UnexpectedPemTag and Internal carry the text of their cause.
  static PublicKeyError with_text(Variant v, std::string text);
  static PublicKeyError bad_key_size(std::size_t size);
  static PublicKeyError provider(CryptoError e);
  static PublicKeyError simple(Variant v);
  static PublicKeyError unsupported_key_type() { return simple(Variant::UnsupportedKeyType); }
  static PublicKeyError unsupported_curve() { return simple(Variant::UnsupportedCurve); }
  static PublicKeyError compression_unsupported() { return simple(Variant::KeyCompressionUnsupported); }
  static PublicKeyError malformed_encoding() { return simple(Variant::MalformedEncoding); }

  Variant variant() const { return variant_; }
  const std::string& text() const { return text_; }
  std::size_t size() const { return size_; }
  const CryptoError* provider_error() const { return provider_.get(); }
  // The diagnostic form, on one line or expanded over several.
  std::string debug_string(bool expanded = false) const;

  friend bool operator==(const PublicKeyError& a, const PublicKeyError& b);

 private:
  explicit PublicKeyError(Variant v) : variant_(v) {}
  Variant variant_;
  std::string text_;
  std::size_t size_ = 0;
  std::shared_ptr<const CryptoError> provider_;
};
std::string to_string(const PublicKeyError& e);
std::ostream& operator<<(std::ostream& os, const PublicKeyError& e);

}  // namespace foundation
