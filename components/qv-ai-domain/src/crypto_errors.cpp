#include "qv_ai_domain/crypto_errors.hpp"

#include <array>
#include <ostream>

#include "qv_ai_domain/diagnostic.hpp"

namespace qv_ai_domain {

namespace {

std::string message_of(const std::optional<qnl_error::Error>& e) { return e ? e->message() : std::string(); }
// A facility error (JSON, DER, base64, ...) in diagnostics: its text, quoted.
std::string facility_diag(const std::optional<qnl_error::Error>& e) { return diag_quote(message_of(e)); }
// A general error in diagnostics: its message and causes.
std::string wrapped_diag(const std::optional<qnl_error::Error>& e) {
  return e ? diag_error(*e) : std::string();
}

constexpr std::array<std::string_view, 12> kKp2Names{
    "Internal",        "KeyNotFound",       "UnsupportedKeyType", "UnsupportedUsagePolicy",
    "UnsupportedProvider", "UnsupportedExtension", "PolicyViolation", "ResourceBusy",
    "InvalidArgument", "AttestationFailure", "ExtensionFailure",  "SigningFailure"};

constexpr std::array<std::string_view, 18> kKp1Names{
    "Internal",
    "KeyNotFound",
    "UnsupportedKeyType",
    "UnsupportedAttestationCapability",
    "UnsupportedKeyUsage",
    "UnsupportedKeyUsageSecret",
    "UnsupportedLocation",
    "UnsupportedProvider",
    "UnsupportedOperation",
    "UnsupportedAlgorithm",
    "UnsupportedCertificateType",
    "UnsupportedKeyExport",
    "DeviceError",
    "UnsupportedProviderData",
    "UnsupportedExtension",
    "ExtensionFailed",
    "CertificateEncoding",
    "Der"};

}  // namespace

std::string debug_string(const KeyId& id, bool pretty) { return diag_tuple(pretty, "KeyId", {diag_quote(id.text)}); }

// ---------------------------------------------------------------- KeyProviderError

KeyProviderError KeyProviderError::internal(qnl_error::Error e) {
  KeyProviderError k(Variant::Internal);
  k.error_ = std::move(e);
  return k;
}
KeyProviderError KeyProviderError::key_not_found(KeyId id) {
  KeyProviderError k(Variant::KeyNotFound);
  k.text_ = std::move(id.text);
  return k;
}
KeyProviderError KeyProviderError::unsupported_key_type(foundation::KeyType t) {
  KeyProviderError k(Variant::UnsupportedKeyType);
  k.key_type_ = t;
  return k;
}
KeyProviderError KeyProviderError::unsupported_usage_policy(foundation::KeyUsagePolicy p) {
  KeyProviderError k(Variant::UnsupportedUsagePolicy);
  k.policy_ = p;
  return k;
}
KeyProviderError KeyProviderError::with_text(Variant v, std::string text) {
  KeyProviderError k(v);
  k.text_ = std::move(text);
  return k;
}
KeyProviderError KeyProviderError::extension_failure(std::string id, std::string error) {
  KeyProviderError k(Variant::ExtensionFailure);
  k.text_ = std::move(id);
  k.detail_ = std::move(error);
  return k;
}

std::string_view debug_name(KeyProviderError::Variant v) { return kKp2Names.at(static_cast<std::size_t>(v)); }

std::string to_string(const KeyProviderError& e) {
  using V = KeyProviderError::Variant;
  switch (e.variant()) {
    case V::Internal: return "internal error: " + (e.cause() ? e.cause()->message() : std::string());
    case V::KeyNotFound: return "key not found: " + e.text();
    case V::UnsupportedKeyType: return "unsupported key type: " + std::string(foundation::debug_name(e.key_type()));
    case V::UnsupportedUsagePolicy: return "unsupported usage policy: " + foundation::debug_string(e.usage_policy());
    case V::UnsupportedProvider: return "unsupported provider: " + e.text();
    case V::UnsupportedExtension: return "unsupported extension: " + e.text();
    case V::PolicyViolation: return "policy violation: " + e.text();
    case V::ResourceBusy: return "resource busy: " + e.text();
    case V::InvalidArgument: return "invalid argument: " + e.text();
    case V::AttestationFailure: return "attestation failure: " + e.text();
    case V::ExtensionFailure: return "extension failure: " + e.text() + " - " + e.detail();
    case V::SigningFailure: return "signing failure: " + e.text();
  }
  return {};
}

std::string KeyProviderError::debug_string(bool pretty) const {
  const auto name = debug_name(variant_);
  switch (variant_) {
    case Variant::Internal: return diag_tuple(pretty, name, {wrapped_diag(error_)});
    case Variant::KeyNotFound: return diag_tuple(pretty, name, {qv_ai_domain::debug_string(KeyId{text_}, pretty)});
    case Variant::UnsupportedKeyType: return diag_tuple(pretty, name, {std::string(foundation::debug_name(key_type_))});
    case Variant::UnsupportedUsagePolicy: return diag_tuple(pretty, name, {foundation::debug_string(policy_)});
    case Variant::ExtensionFailure:
      return diag_record(pretty, name, {{"id", diag_quote(text_)}, {"error", diag_quote(detail_)}});
    default: return diag_tuple(pretty, name, {diag_quote(text_)});
  }
}

std::ostream& operator<<(std::ostream& os, const KeyProviderError& e) { return os << to_string(e); }

// ---------------------------------------------------------------- CertificateError

CertificateError CertificateError::pem() { return CertificateError(Variant::Pem); }
CertificateError CertificateError::pem_guard(std::string label) {
  CertificateError c(Variant::PemGuard);
  c.text_ = std::move(label);
  return c;
}
CertificateError CertificateError::hex(qnl_error::Error e) {
  CertificateError c(Variant::Hex);
  c.error_ = std::move(e);
  return c;
}
CertificateError CertificateError::decode_x509(qnl_error::Error e) {
  CertificateError c(Variant::DecodeX509);
  c.error_ = std::move(e);
  return c;
}
CertificateError CertificateError::public_key(foundation::PublicKeyError e) {
  CertificateError c(Variant::PublicKey);
  c.public_key_ = std::make_shared<const foundation::PublicKeyError>(std::move(e));
  return c;
}

std::string to_string(const CertificateError& e) {
  using V = CertificateError::Variant;
  switch (e.variant()) {
    case V::Pem: return "error decoding pem block";
    case V::PemGuard: return "unsupported pem guard: " + e.label();
    case V::Hex: return "bad hex decoding: " + (e.cause() ? e.cause()->message() : std::string());
    case V::DecodeX509: return "der decoding error: " + (e.cause() ? e.cause()->message() : std::string());
    case V::PublicKey:
      return "error parsing public key: " + (e.public_key_error() ? foundation::to_string(*e.public_key_error()) : "");
  }
  return {};
}

std::string CertificateError::debug_string(bool pretty) const {
  switch (variant_) {
    case Variant::Pem: return "Pem";
    case Variant::PemGuard: return diag_tuple(pretty, "PemGuard", {diag_quote(text_)});
    case Variant::Hex: return diag_tuple(pretty, "Hex", {facility_diag(error_)});
    case Variant::DecodeX509: return diag_tuple(pretty, "DecodeX509", {facility_diag(error_)});
    case Variant::PublicKey:
      return diag_tuple(pretty, "PublicKey", {public_key_ ? public_key_->debug_string() : std::string()});
  }
  return {};
}

std::ostream& operator<<(std::ostream& os, const CertificateError& e) { return os << to_string(e); }

// ---------------------------------------------------------------- KeyProviderV1Error

KeyProviderV1Error KeyProviderV1Error::internal(qnl_error::Error e) {
  KeyProviderV1Error k(Variant::Internal);
  k.error_ = std::move(e);
  return k;
}
KeyProviderV1Error KeyProviderV1Error::device_error(qnl_error::Error e) {
  KeyProviderV1Error k(Variant::DeviceError);
  k.error_ = std::move(e);
  return k;
}
KeyProviderV1Error KeyProviderV1Error::der(foundation::DerError e) {
  KeyProviderV1Error k(Variant::Der);
  k.error_ = qnl_error::Error::from(std::move(e));
  return k;
}
KeyProviderV1Error KeyProviderV1Error::key_not_found(KeyId id) {
  KeyProviderV1Error k(Variant::KeyNotFound);
  k.text_ = std::move(id.text);
  return k;
}
KeyProviderV1Error KeyProviderV1Error::unsupported_key_type(foundation::KeyType t) {
  KeyProviderV1Error k(Variant::UnsupportedKeyType);
  k.value_ = static_cast<std::uint8_t>(t);
  return k;
}
KeyProviderV1Error KeyProviderV1Error::unsupported_attestation_capability(foundation::AttestationCapability c) {
  KeyProviderV1Error k(Variant::UnsupportedAttestationCapability);
  k.value_ = static_cast<std::uint8_t>(c);
  return k;
}
KeyProviderV1Error KeyProviderV1Error::unsupported_key_usage(foundation::KeyUsagePolicy p) {
  KeyProviderV1Error k(Variant::UnsupportedKeyUsage);
  k.policy_ = p;
  return k;
}
KeyProviderV1Error KeyProviderV1Error::unsupported_location(foundation::KeyLocation l) {
  KeyProviderV1Error k(Variant::UnsupportedLocation);
  k.value_ = static_cast<std::uint8_t>(l);
  return k;
}
KeyProviderV1Error KeyProviderV1Error::unsupported_certificate_type(foundation::CertificateFormat f) {
  KeyProviderV1Error k(Variant::UnsupportedCertificateType);
  k.value_ = static_cast<std::uint8_t>(f);
  return k;
}
KeyProviderV1Error KeyProviderV1Error::unsupported_key_export(foundation::Exportability e) {
  KeyProviderV1Error k(Variant::UnsupportedKeyExport);
  k.value_ = static_cast<std::uint8_t>(e);
  return k;
}
KeyProviderV1Error KeyProviderV1Error::unsupported_provider_data(std::optional<std::string> provider_data_diagnostic) {
  KeyProviderV1Error k(Variant::UnsupportedProviderData);
  k.provider_data_ = std::move(provider_data_diagnostic);
  return k;
}
KeyProviderV1Error KeyProviderV1Error::with_text(Variant v, std::string text) {
  KeyProviderV1Error k(v);
  k.text_ = std::move(text);
  return k;
}
KeyProviderV1Error KeyProviderV1Error::simple(Variant v) { return KeyProviderV1Error(v); }
KeyProviderV1Error KeyProviderV1Error::extension_failed(std::string id, std::string error) {
  KeyProviderV1Error k(Variant::ExtensionFailed);
  k.text_ = std::move(id);
  k.detail_ = std::move(error);
  return k;
}
KeyProviderV1Error KeyProviderV1Error::certificate_encoding(CertificateError e) {
  KeyProviderV1Error k(Variant::CertificateEncoding);
  k.certificate_ = std::make_shared<const CertificateError>(std::move(e));
  return k;
}

std::string_view debug_name(KeyProviderV1Error::Variant v) { return kKp1Names.at(static_cast<std::size_t>(v)); }

namespace {
// The diagnostic form of the enum value an UnsupportedX variant carries.
std::string kp1_value_diag(KeyProviderV1Error::Variant v, std::uint8_t value) {
  using V = KeyProviderV1Error::Variant;
  switch (v) {
    case V::UnsupportedKeyType: return std::string(foundation::debug_name(static_cast<foundation::KeyType>(value)));
    case V::UnsupportedAttestationCapability:
      return std::string(foundation::debug_name(static_cast<foundation::AttestationCapability>(value)));
    case V::UnsupportedLocation: return std::string(foundation::debug_name(static_cast<foundation::KeyLocation>(value)));
    case V::UnsupportedCertificateType:
      return std::string(foundation::debug_name(static_cast<foundation::CertificateFormat>(value)));
    case V::UnsupportedKeyExport:
      return std::string(foundation::debug_name(static_cast<foundation::Exportability>(value)));
    default: return {};
  }
}
}  // namespace

std::string to_string(const KeyProviderV1Error& e) {
  using V = KeyProviderV1Error::Variant;
  const std::string cause = e.cause() ? e.cause()->message() : std::string();
  switch (e.variant()) {
    case V::Internal: return "internal error: " + cause;
    case V::KeyNotFound: return "key not found: " + e.text();
    case V::UnsupportedKeyType: return "unsupported key type: " + e.value_debug();
    case V::UnsupportedAttestationCapability: return "unsupported key attestation capability: " + e.value_debug();
    case V::UnsupportedLocation: return "unsupported key location: " + e.value_debug();
    case V::UnsupportedCertificateType: return "unsupported certificate type: " + e.value_debug();
    case V::UnsupportedKeyExport: return "unsupported export type: " + e.value_debug();
    case V::UnsupportedKeyUsage: return "unsupported key usage: " + foundation::debug_string(e.usage_policy());
    case V::UnsupportedKeyUsageSecret: return "unsupported usage secret";
    case V::UnsupportedProvider: return "unsupported key provider: " + e.text();
    case V::UnsupportedOperation: return "unsupported operation";
    case V::UnsupportedAlgorithm: return "unsupported algorithm: " + e.text();
    case V::DeviceError: return "underlying device error: " + cause;
    case V::UnsupportedProviderData: return "unsupported provider data: " + diag_option(false, e.provider_data());
    case V::UnsupportedExtension: return "unsupported extension request: " + e.text();
    case V::ExtensionFailed: return "extension failed: " + e.text() + " - " + e.detail();
    case V::CertificateEncoding:
      return "certificate encoding errror: " + (e.certificate_error() ? to_string(*e.certificate_error()) : "");
    case V::Der: return "der error: " + cause;
  }
  return {};
}

std::string KeyProviderV1Error::debug_string(bool pretty) const {
  const auto name = debug_name(variant_);
  switch (variant_) {
    case Variant::Internal:
    case Variant::DeviceError: return diag_tuple(pretty, name, {wrapped_diag(error_)});
    case Variant::Der: return diag_tuple(pretty, name, {facility_diag(error_)});
    case Variant::KeyNotFound: return diag_tuple(pretty, name, {qv_ai_domain::debug_string(KeyId{text_}, pretty)});
    case Variant::UnsupportedKeyType:
    case Variant::UnsupportedAttestationCapability:
    case Variant::UnsupportedLocation:
    case Variant::UnsupportedCertificateType:
    case Variant::UnsupportedKeyExport: return diag_tuple(pretty, name, {value_debug()});
    case Variant::UnsupportedKeyUsage: return diag_tuple(pretty, name, {foundation::debug_string(policy_)});
    case Variant::UnsupportedKeyUsageSecret:
    case Variant::UnsupportedOperation: return std::string(name);
    case Variant::UnsupportedProviderData: return diag_tuple(pretty, name, {diag_option(pretty, provider_data_)});
    case Variant::ExtensionFailed:
      return diag_record(pretty, name, {{"id", diag_quote(text_)}, {"error", diag_quote(detail_)}});
    case Variant::CertificateEncoding:
      return diag_tuple(pretty, name, {certificate_ ? certificate_->debug_string(pretty) : std::string()});
    default: return diag_tuple(pretty, name, {diag_quote(text_)});
  }
}

std::string KeyProviderV1Error::value_debug() const { return kp1_value_diag(variant_, value_); }

std::ostream& operator<<(std::ostream& os, const KeyProviderV1Error& e) { return os << to_string(e); }

// ---------------------------------------------------------------- JwtError

JwtError JwtError::with_error(Variant v, qnl_error::Error e) {
  JwtError j(v);
  j.error_ = std::move(e);
  return j;
}
JwtError JwtError::simple(Variant v) { return JwtError(v); }
JwtError JwtError::public_key(foundation::PublicKeyError e) {
  JwtError j(Variant::PublicKey);
  j.public_key_ = std::make_shared<const foundation::PublicKeyError>(std::move(e));
  return j;
}

std::string to_string(const JwtError& e) {
  using V = JwtError::Variant;
  const std::string cause = e.cause() ? e.cause()->message() : std::string();
  switch (e.variant()) {
    case V::Encoding: return "JWT encoding error: " + cause;
    case V::NotJwt: return "JWT decoding error: not a JWT";
    case V::JsonDecoding:
    case V::Base64Decoding: return "JWT decoding error: " + cause;
    case V::InvalidSignature: return "JWT decoding error: invalid signature";
    case V::MalformedX5c: return "Malformed x5c";
    case V::X509: return "X509 error: " + cause;
    case V::PublicKey:
      return "Public key error: " + (e.public_key_error() ? foundation::to_string(*e.public_key_error()) : "");
  }
  return {};
}

std::string JwtError::debug_string(bool pretty) const {
  static constexpr std::array<std::string_view, 8> kNames{
      "Encoding", "NotJwt", "JsonDecoding", "Base64Decoding", "InvalidSignature", "MalformedX5c", "X509", "PublicKey"};
  const auto name = kNames.at(static_cast<std::size_t>(variant_));
  switch (variant_) {
    case Variant::Encoding:
    case Variant::JsonDecoding:
    case Variant::Base64Decoding: return diag_tuple(pretty, name, {facility_diag(error_)});
    case Variant::X509: return diag_tuple(pretty, name, {wrapped_diag(error_)});
    case Variant::PublicKey: return diag_tuple(pretty, name, {public_key_ ? public_key_->debug_string() : std::string()});
    default: return std::string(name);
  }
}

std::ostream& operator<<(std::ostream& os, const JwtError& e) { return os << to_string(e); }

// ---------------------------------------------------------------- KeyUriError, AlgorithmMappingError

std::string to_string(const KeyUriError& e) {
  switch (e.variant) {
    case KeyUriError::Variant::MissingScheme: return "missing scheme (expected <scheme>://)";
    case KeyUriError::Variant::InvalidScheme: return "invalid scheme";
    case KeyUriError::Variant::EmptyOpaque: return "empty opaque part after scheme";
    case KeyUriError::Variant::Parse: return "url parse error: " + e.parse_error;
  }
  return {};
}

std::string KeyUriError::debug_string(bool pretty) const {
  switch (variant) {
    case Variant::MissingScheme: return "MissingScheme";
    case Variant::InvalidScheme: return "InvalidScheme";
    case Variant::EmptyOpaque: return "EmptyOpaque";
    case Variant::Parse: return diag_tuple(pretty, "Parse", {diag_quote(parse_error)});
  }
  return {};
}

std::string to_string(const AlgorithmMappingError& e) {
  if (e.variant == AlgorithmMappingError::Variant::UnsupportedAlgorithm) {
    return "unsupported signing algorithm: " + e.oid;
  }
  return "unsupported signing algorithm mapping: " + std::string(foundation::to_string(e.algorithm));
}

std::string AlgorithmMappingError::debug_string(bool pretty) const {
  if (variant == Variant::UnsupportedAlgorithm) return diag_tuple(pretty, "UnsupportedAlgorithm", {oid});
  return diag_tuple(pretty, "UnsupportedMapping", {std::string(foundation::debug_name(algorithm))});
}

}  // namespace qv_ai_domain
