#pragma once
// Error kinds of the key providers and of key, certificate and token handling that the crypto
// layer's error header does not declare: KeyProviderError (second-generation key providers),
// KeyProviderV1Error (first-generation key providers and key-identifier parsers; the same kind
// is called KeyProvider1Error by some callers), CertificateError, JwtError, KeyUriError and
// AlgorithmMappingError. Each offers `to_string` (the display text, fixed per variant),
// `debug_string` (the diagnostic rendering) and `cause()`.
//
// Errors of facilities (JSON, DER, base64, URL, ...) are carried as general errors made with
// `qnl_error::Error::from`, so the original value stays reachable through `find<T>()`.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/crypto_error.hpp"
#include "foundation/crypto_vocabulary.hpp"
#include "qnl_error/error.hpp"

namespace qv_ai_domain {

// The key identifier of the provider interfaces ("<scheme>://<opaque part>"). Display: the text;
// diagnostic: KeyId("<text>").
struct KeyId {
  std::string text;
  friend auto operator<=>(const KeyId&, const KeyId&) = default;
};
inline const std::string& to_string(const KeyId& id) { return id.text; }
std::string debug_string(const KeyId& id, bool pretty = false);

// The error of every second-generation key-provider operation.
class KeyProviderError {
 public:
  enum class Variant : std::uint8_t {
    Internal,
    KeyNotFound,
    UnsupportedKeyType,
    UnsupportedUsagePolicy,
    UnsupportedProvider,
    UnsupportedExtension,
    PolicyViolation,
    ResourceBusy,
    InvalidArgument,
    AttestationFailure,
    ExtensionFailure,
    SigningFailure,
  };

  static KeyProviderError internal(qnl_error::Error e);
  static KeyProviderError key_not_found(KeyId id);
  static KeyProviderError unsupported_key_type(foundation::KeyType t);
  static KeyProviderError unsupported_usage_policy(foundation::KeyUsagePolicy p);
  // UnsupportedProvider, UnsupportedExtension, PolicyViolation, ResourceBusy, InvalidArgument,
  // AttestationFailure, SigningFailure.
  static KeyProviderError with_text(Variant v, std::string text);
  static KeyProviderError extension_failure(std::string id, std::string error);

  Variant variant() const { return variant_; }
  // The text of the text variants, the key id of KeyNotFound, the id of ExtensionFailure.
  const std::string& text() const { return text_; }
  // The error text of ExtensionFailure.
  const std::string& detail() const { return detail_; }
  foundation::KeyType key_type() const { return key_type_; }
  const foundation::KeyUsagePolicy& usage_policy() const { return policy_; }
  // The general error of Internal.
  const qnl_error::Error* cause() const { return error_ ? &*error_ : nullptr; }

  std::string debug_string(bool pretty = false) const;

 private:
  explicit KeyProviderError(Variant v) : variant_(v) {}
  Variant variant_;
  std::string text_;
  std::string detail_;
  foundation::KeyType key_type_ = foundation::KeyType::EccP256;
  foundation::KeyUsagePolicy policy_;
  std::optional<qnl_error::Error> error_;
};
std::string to_string(const KeyProviderError& e);
std::string_view debug_name(KeyProviderError::Variant v);
std::ostream& operator<<(std::ostream& os, const KeyProviderError& e);

// The error of reading a certificate given as PEM or hex.
class CertificateError {
 public:
  enum class Variant : std::uint8_t { Pem, PemGuard, Hex, DecodeX509, PublicKey };

  static CertificateError pem();
  static CertificateError pem_guard(std::string label);
  // Hex and DecodeX509 carry their decoder's error.
  static CertificateError hex(qnl_error::Error e);
  static CertificateError decode_x509(qnl_error::Error e);
  static CertificateError public_key(foundation::PublicKeyError e);

  Variant variant() const { return variant_; }
  const std::string& label() const { return text_; }
  const qnl_error::Error* cause() const { return error_ ? &*error_ : nullptr; }
  const foundation::PublicKeyError* public_key_error() const { return public_key_.get(); }

  std::string debug_string(bool pretty = false) const;

 private:
  explicit CertificateError(Variant v) : variant_(v) {}
  Variant variant_;
  std::string text_;
  std::optional<qnl_error::Error> error_;
  std::shared_ptr<const foundation::PublicKeyError> public_key_;
};
std::string to_string(const CertificateError& e);
std::ostream& operator<<(std::ostream& os, const CertificateError& e);

// The error of every first-generation key-provider operation and of the key-identifier parsers.
class KeyProviderV1Error {
 public:
  enum class Variant : std::uint8_t {
    Internal,
    KeyNotFound,
    UnsupportedKeyType,
    UnsupportedAttestationCapability,
    UnsupportedKeyUsage,
    UnsupportedKeyUsageSecret,
    UnsupportedLocation,
    UnsupportedProvider,
    UnsupportedOperation,
    UnsupportedAlgorithm,
    UnsupportedCertificateType,
    UnsupportedKeyExport,
    DeviceError,
    UnsupportedProviderData,
    UnsupportedExtension,
    ExtensionFailed,
    CertificateEncoding,
    Der,
  };

  static KeyProviderV1Error internal(qnl_error::Error e);
  static KeyProviderV1Error device_error(qnl_error::Error e);
  static KeyProviderV1Error der(foundation::DerError e);
  static KeyProviderV1Error key_not_found(KeyId id);
  static KeyProviderV1Error unsupported_key_type(foundation::KeyType t);
  static KeyProviderV1Error unsupported_attestation_capability(foundation::AttestationCapability c);
  static KeyProviderV1Error unsupported_key_usage(foundation::KeyUsagePolicy p);
  static KeyProviderV1Error unsupported_location(foundation::KeyLocation l);
  static KeyProviderV1Error unsupported_certificate_type(foundation::CertificateFormat f);
  static KeyProviderV1Error unsupported_key_export(foundation::Exportability e);
  // The provider data are shown in their diagnostic form: pass it, or nothing.
  static KeyProviderV1Error unsupported_provider_data(std::optional<std::string> provider_data_diagnostic);
  // UnsupportedProvider, UnsupportedAlgorithm, UnsupportedExtension.
  static KeyProviderV1Error with_text(Variant v, std::string text);
  // UnsupportedKeyUsageSecret, UnsupportedOperation.
  static KeyProviderV1Error simple(Variant v);
  static KeyProviderV1Error extension_failed(std::string id, std::string error);
  static KeyProviderV1Error certificate_encoding(CertificateError e);

  Variant variant() const { return variant_; }
  const std::string& text() const { return text_; }
  const std::string& detail() const { return detail_; }
  const qnl_error::Error* cause() const { return error_ ? &*error_ : nullptr; }
  const CertificateError* certificate_error() const { return certificate_.get(); }
  const foundation::KeyUsagePolicy& usage_policy() const { return policy_; }
  // The provider data's diagnostic form (UnsupportedProviderData).
  const std::optional<std::string>& provider_data() const { return provider_data_; }
  // The diagnostic name of the enum value of UnsupportedKeyType, UnsupportedAttestationCapability,
  // UnsupportedLocation, UnsupportedCertificateType and UnsupportedKeyExport.
  std::string value_debug() const;

  std::string debug_string(bool pretty = false) const;

 private:
  explicit KeyProviderV1Error(Variant v) : variant_(v) {}
  Variant variant_;
  std::string text_;
  std::string detail_;
  std::optional<std::string> provider_data_;
  std::uint8_t value_ = 0;  // the enum value of the UnsupportedX variants that carry one
  foundation::KeyUsagePolicy policy_;
  std::optional<qnl_error::Error> error_;
  std::shared_ptr<const CertificateError> certificate_;
};
using KeyProvider1Error = KeyProviderV1Error;
std::string to_string(const KeyProviderV1Error& e);
std::string_view debug_name(KeyProviderV1Error::Variant v);
std::ostream& operator<<(std::ostream& os, const KeyProviderV1Error& e);

// The error of building and reading compact JWTs and JWS.
class JwtError {
 public:
  enum class Variant : std::uint8_t {
    Encoding,
    NotJwt,
    JsonDecoding,
    Base64Decoding,
    InvalidSignature,
    MalformedX5c,
    X509,
    PublicKey,
  };

  // Encoding, JsonDecoding, Base64Decoding, X509 carry an error.
  static JwtError with_error(Variant v, qnl_error::Error e);
  static JwtError simple(Variant v);
  static JwtError public_key(foundation::PublicKeyError e);

  Variant variant() const { return variant_; }
  const qnl_error::Error* cause() const { return error_ ? &*error_ : nullptr; }
  const foundation::PublicKeyError* public_key_error() const { return public_key_.get(); }

  std::string debug_string(bool pretty = false) const;

 private:
  explicit JwtError(Variant v) : variant_(v) {}
  Variant variant_;
  std::optional<qnl_error::Error> error_;
  std::shared_ptr<const foundation::PublicKeyError> public_key_;
};
std::string to_string(const JwtError& e);
std::ostream& operator<<(std::ostream& os, const JwtError& e);

// The error of reading a key identifier as a URI.
struct KeyUriError {
  enum class Variant : std::uint8_t { MissingScheme, InvalidScheme, EmptyOpaque, Parse };
  Variant variant = Variant::MissingScheme;
  std::string parse_error;  // the URL parser's message (Parse only)

  std::string debug_string(bool pretty = false) const;
  friend bool operator==(const KeyUriError&, const KeyUriError&) = default;
};
std::string to_string(const KeyUriError& e);

// The error of mapping between signature-algorithm identifiers and SigningAlgorithm.
struct AlgorithmMappingError {
  enum class Variant : std::uint8_t { UnsupportedAlgorithm, UnsupportedMapping };
  Variant variant = Variant::UnsupportedAlgorithm;
  std::string oid;  // dotted form (UnsupportedAlgorithm)
  foundation::SigningAlgorithm algorithm = foundation::SigningAlgorithm::RsaWithSha256;  // UnsupportedMapping

  std::string debug_string(bool pretty = false) const;
};
std::string to_string(const AlgorithmMappingError& e);

}  // namespace qv_ai_domain
