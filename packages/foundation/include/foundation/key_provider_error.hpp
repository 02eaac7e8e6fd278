#pragma once
// Error kinds of the key providers and of certificate and algorithm-identifier handling:
// `KeyProviderError` (second-generation providers), `KeyProviderV1Error` (first-generation
// providers and the providers' key-URI parsers), `CertificateError` and `AlgorithmMappingError`.
// Texts are fixed per variant; payloads that are enumerations are kept as their debug names.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/crypto_error.hpp"
#include "foundation/crypto_vocabulary.hpp"
#include "foundation/der.hpp"
#include "qnl_error/error.hpp"

namespace foundation {

struct ProviderData;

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

  static KeyProviderError internal(qnl_error::Error cause);
  static KeyProviderError internal(std::string message) { return internal(qnl_error::Error(std::move(message))); }
  static KeyProviderError key_not_found(std::string key_id) { return {Variant::KeyNotFound, std::move(key_id)}; }
  static KeyProviderError unsupported_key_type(KeyType t) {
    return {Variant::UnsupportedKeyType, std::string(debug_name(t))};
  }
  // The same variant with a text of the provider's own.
  static KeyProviderError unsupported_key_type(std::string text) { return {Variant::UnsupportedKeyType, std::move(text)}; }
  static KeyProviderError unsupported_usage_policy(const KeyUsagePolicy& p);
  static KeyProviderError unsupported_provider(std::string t) { return {Variant::UnsupportedProvider, std::move(t)}; }
  static KeyProviderError unsupported_extension(std::string t) { return {Variant::UnsupportedExtension, std::move(t)}; }
  static KeyProviderError policy_violation(std::string t) { return {Variant::PolicyViolation, std::move(t)}; }
  static KeyProviderError resource_busy(std::string t) { return {Variant::ResourceBusy, std::move(t)}; }
  static KeyProviderError invalid_argument(std::string t) { return {Variant::InvalidArgument, std::move(t)}; }
  static KeyProviderError attestation_failure(std::string t) { return {Variant::AttestationFailure, std::move(t)}; }
  static KeyProviderError extension_failure(std::string id, std::string error) {
    KeyProviderError e{Variant::ExtensionFailure, std::move(id)};
    e.detail_ = std::move(error);
    return e;
  }
  static KeyProviderError signing_failure(std::string t) { return {Variant::SigningFailure, std::move(t)}; }

  Variant variant() const { return variant_; }
  // The payload text: the message of the text variants, the key identifier of KeyNotFound, the
  // debug form of UnsupportedKeyType and UnsupportedUsagePolicy, the id of ExtensionFailure.
  const std::string& text() const { return text_; }
  // The error text of ExtensionFailure.
  const std::string& detail() const { return detail_; }
  // The general error of Internal.
  const qnl_error::Error* cause() const { return cause_ ? &*cause_ : nullptr; }

  // The diagnostic form, on one line or expanded over several.
  std::string debug_string(bool expanded = false) const;

 private:
  KeyProviderError(Variant v, std::string text) : variant_(v), text_(std::move(text)) {}
  Variant variant_;
  std::string text_;
  std::string detail_;
  std::string expanded_;  // a payload in its own form, expanded (empty when it is the one-line form)
  std::optional<qnl_error::Error> cause_;
};
std::string to_string(const KeyProviderError& e);
std::string_view debug_name(KeyProviderError::Variant v);
std::ostream& operator<<(std::ostream& os, const KeyProviderError& e);

template <class T>
using KeyProviderResult = std::expected<T, KeyProviderError>;

// The error of reading a certificate given as PEM or hex.
struct CertificateError {
  enum class Variant : std::uint8_t { Der, PemBlock, UnsupportedPemGuard, BadHex, PublicKey };
  Variant variant = Variant::Der;
  std::string text;  // the DER error, the PEM label, the hex error or the public-key error text
  std::optional<PublicKeyError> public_key_error;  // PublicKey: the error itself

  static CertificateError der(std::string t) { return {Variant::Der, std::move(t), {}}; }
  static CertificateError pem_block() { return {Variant::PemBlock, {}, {}}; }
  static CertificateError unsupported_pem_guard(std::string label) {
    return {Variant::UnsupportedPemGuard, std::move(label), {}};
  }
  static CertificateError bad_hex(std::string t) { return {Variant::BadHex, std::move(t), {}}; }
  static CertificateError public_key(const PublicKeyError& e) { return {Variant::PublicKey, to_string(e), e}; }
  // Pem, PemGuard("..."), Hex("..."), DecodeX509("..."), PublicKey(<the public-key error>).
  std::string debug_string(bool expanded = false) const;
  friend bool operator==(const CertificateError&, const CertificateError&) = default;
};
// "der decoding error: {}", "error decoding pem block", "unsupported pem guard: {}",
// "bad hex decoding: {}", "error parsing public key: {}".
std::string to_string(const CertificateError& e);

// The error of every first-generation key-provider operation and of the key-URI parsers.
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

  static KeyProviderV1Error internal(qnl_error::Error cause);
  static KeyProviderV1Error internal(std::string message) { return internal(qnl_error::Error(std::move(message))); }
  static KeyProviderV1Error device_error(qnl_error::Error cause);
  static KeyProviderV1Error key_not_found(std::string key_id) { return {Variant::KeyNotFound, std::move(key_id)}; }
  static KeyProviderV1Error unsupported_key_type(KeyType t) {
    return {Variant::UnsupportedKeyType, std::string(debug_name(t))};
  }
  static KeyProviderV1Error unsupported_attestation_capability(AttestationCapability c) {
    return {Variant::UnsupportedAttestationCapability, std::string(debug_name(c))};
  }
  static KeyProviderV1Error unsupported_key_usage(const KeyUsagePolicy& p);
  static KeyProviderV1Error unsupported_key_usage_secret() { return {Variant::UnsupportedKeyUsageSecret, {}}; }
  static KeyProviderV1Error unsupported_location(KeyLocation l) {
    return {Variant::UnsupportedLocation, std::string(debug_name(l))};
  }
  static KeyProviderV1Error unsupported_provider(std::string t) { return {Variant::UnsupportedProvider, std::move(t)}; }
  static KeyProviderV1Error unsupported_operation() { return {Variant::UnsupportedOperation, {}}; }
  static KeyProviderV1Error unsupported_algorithm(std::string t) { return {Variant::UnsupportedAlgorithm, std::move(t)}; }
  static KeyProviderV1Error unsupported_certificate_type(CertificateFormat f) {
    return {Variant::UnsupportedCertificateType, std::string(debug_name(f))};
  }
  static KeyProviderV1Error unsupported_key_export(Exportability e) {
    return {Variant::UnsupportedKeyExport, std::string(debug_name(e))};
  }
  // Carries the provider data's diagnostic form ("None" or "Some(...)"), secrets hidden.
  static KeyProviderV1Error unsupported_provider_data(const std::optional<ProviderData>& data);
  static KeyProviderV1Error unsupported_extension(std::string t) { return {Variant::UnsupportedExtension, std::move(t)}; }
  static KeyProviderV1Error extension_failed(std::string id, std::string error) {
    KeyProviderV1Error e{Variant::ExtensionFailed, std::move(id)};
    e.detail_ = std::move(error);
    return e;
  }
  static KeyProviderV1Error certificate_encoding(const CertificateError& c);
  static KeyProviderV1Error der(const DerError& d) { return {Variant::Der, d.message}; }

  Variant variant() const { return variant_; }
  const std::string& text() const { return text_; }
  const std::string& detail() const { return detail_; }
  const qnl_error::Error* cause() const { return cause_ ? &*cause_ : nullptr; }

  // The diagnostic form, on one line or expanded over several.
  std::string debug_string(bool expanded = false) const;

 private:
  KeyProviderV1Error(Variant v, std::string text) : variant_(v), text_(std::move(text)) {}
  Variant variant_;
  std::string text_;
  std::string detail_;
  std::string own_;       // a payload in its own form, one line (empty: the payload is `text_`)
  std::string expanded_;  // the same, expanded
  std::optional<qnl_error::Error> cause_;
};
std::string to_string(const KeyProviderV1Error& e);
std::string_view debug_name(KeyProviderV1Error::Variant v);
std::ostream& operator<<(std::ostream& os, const KeyProviderV1Error& e);

template <class T>
using KeyProviderV1Result = std::expected<T, KeyProviderV1Error>;

// The error of mapping between signature-algorithm identifiers and `SigningAlgorithm`.
struct AlgorithmMappingError {
  enum class Variant : std::uint8_t { UnsupportedAlgorithm, UnsupportedMapping };
  Variant variant = Variant::UnsupportedAlgorithm;
  std::vector<std::uint64_t> oid;                        // UnsupportedAlgorithm
  SigningAlgorithm algorithm = SigningAlgorithm::RsaWithSha256;  // UnsupportedMapping
};
// "unsupported signing algorithm: 1.2.3", "unsupported signing algorithm mapping: rsa224".
std::string to_string(const AlgorithmMappingError& e);

}  // namespace foundation
