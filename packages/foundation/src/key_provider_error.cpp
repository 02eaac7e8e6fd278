#include "foundation/key_provider_error.hpp"
#include "foundation/crypto_vocabulary_diag.hpp"
#include "foundation/key_options.hpp"
#include "qnl_error/diag_writer.hpp"
#include "qnl_error/error.hpp"

#include <array>
#include <ostream>

namespace foundation {

namespace {

constexpr std::array<std::string_view, 12> kV2Names{
    "Internal",         "KeyNotFound",     "UnsupportedKeyType", "UnsupportedUsagePolicy",
    "UnsupportedProvider", "UnsupportedExtension", "PolicyViolation", "ResourceBusy",
    "InvalidArgument",  "AttestationFailure", "ExtensionFailure", "SigningFailure"};

constexpr std::array<std::string_view, 18> kV1Names{"Internal",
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

std::string_view debug_name(KeyProviderError::Variant v) { return kV2Names.at(static_cast<std::size_t>(v)); }
std::string_view debug_name(KeyProviderV1Error::Variant v) { return kV1Names.at(static_cast<std::size_t>(v)); }

KeyProviderError KeyProviderError::internal(qnl_error::Error cause) {
  KeyProviderError e{Variant::Internal, {}};
  e.text_ = cause.message();
  e.cause_ = std::move(cause);
  return e;
}

std::string to_string(const KeyProviderError& e) {
  using V = KeyProviderError::Variant;
  switch (e.variant()) {
    case V::Internal: return "internal error: " + e.text();
    case V::KeyNotFound: return "key not found: " + e.text();
    case V::UnsupportedKeyType: return "unsupported key type: " + e.text();
    case V::UnsupportedUsagePolicy: return "unsupported usage policy: " + e.text();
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

namespace {

// The diagnostic form of a variant: a general error, a key id, a payload already in its own form,
// a record of the extension and its error, a quoted text, or the name alone.
enum class Shape : std::uint8_t { Bare, General, KeyId, Own, Extension, Text };

// `own` and `own_expanded` are the payload's own forms (Shape::Own); an empty expanded form is the
// one-line form.
std::string render_variant(bool expanded, std::string_view name, Shape shape, const std::string& own,
                           const std::string& own_expanded, const std::string& text, const std::string& detail,
                           const std::optional<qnl_error::Error>& cause) {
  qnl_error::DiagWriter w(expanded);
  switch (shape) {
    case Shape::Bare: w.raw(name); break;
    case Shape::General: w.tuple(name).entry(cause ? *cause : qnl_error::Error(text)).finish(); break;
    case Shape::KeyId:
      w.tuple(name).entry_with([&](qnl_error::DiagWriter& d) { d.tuple("KeyId").entry(text).finish(); }).finish();
      break;
    case Shape::Own:
      w.tuple(name)
          .entry_with([&](qnl_error::DiagWriter& d) { d.nested(expanded && !own_expanded.empty() ? own_expanded : own); })
          .finish();
      break;
    case Shape::Extension: w.record(name).field("id", text).field("error", detail).finish(); break;
    case Shape::Text: w.tuple(name).entry(text).finish(); break;
  }
  return w.take();
}

}  // namespace

KeyProviderError KeyProviderError::unsupported_usage_policy(const KeyUsagePolicy& p) {
  KeyProviderError e{Variant::UnsupportedUsagePolicy, qnl_error::diagnostic(p)};
  e.expanded_ = qnl_error::diagnostic(p, true);
  return e;
}

std::string KeyProviderError::debug_string(bool expanded) const {
  Shape shape = Shape::Text;
  switch (variant_) {
    case Variant::Internal: shape = Shape::General; break;
    case Variant::KeyNotFound: shape = Shape::KeyId; break;
    case Variant::UnsupportedKeyType:
    case Variant::UnsupportedUsagePolicy: shape = Shape::Own; break;
    case Variant::ExtensionFailure: shape = Shape::Extension; break;
    default: break;
  }
  return render_variant(expanded, debug_name(variant_), shape, text_, expanded_, text_, detail_, cause_);
}

std::ostream& operator<<(std::ostream& os, const KeyProviderError& e) { return os << to_string(e); }

std::string to_string(const CertificateError& e) {
  using V = CertificateError::Variant;
  switch (e.variant) {
    case V::Der: return "der decoding error: " + e.text;
    case V::PemBlock: return "error decoding pem block";
    case V::UnsupportedPemGuard: return "unsupported pem guard: " + e.text;
    case V::BadHex: return "bad hex decoding: " + e.text;
    case V::PublicKey: return "error parsing public key: " + e.text;
  }
  return {};
}

std::string CertificateError::debug_string(bool expanded) const {
  qnl_error::DiagWriter w(expanded);
  switch (variant) {
    case Variant::PemBlock: w.raw("Pem"); break;
    case Variant::UnsupportedPemGuard: w.tuple("PemGuard").entry(text).finish(); break;
    case Variant::BadHex: w.tuple("Hex").entry(text).finish(); break;
    case Variant::Der: w.tuple("DecodeX509").entry(text).finish(); break;
    case Variant::PublicKey:
      if (public_key_error) {
        w.tuple("PublicKey").entry(*public_key_error).finish();
      } else {
        w.tuple("PublicKey").entry(text).finish();
      }
      break;
  }
  return w.take();
}

KeyProviderV1Error KeyProviderV1Error::internal(qnl_error::Error cause) {
  KeyProviderV1Error e{Variant::Internal, {}};
  e.text_ = cause.message();
  e.cause_ = std::move(cause);
  return e;
}
KeyProviderV1Error KeyProviderV1Error::device_error(qnl_error::Error cause) {
  KeyProviderV1Error e{Variant::DeviceError, {}};
  e.text_ = cause.message();
  e.cause_ = std::move(cause);
  return e;
}

std::string to_string(const KeyProviderV1Error& e) {
  using V = KeyProviderV1Error::Variant;
  switch (e.variant()) {
    case V::Internal: return "internal error: " + e.text();
    case V::KeyNotFound: return "key not found: " + e.text();
    case V::UnsupportedKeyType: return "unsupported key type: " + e.text();
    case V::UnsupportedAttestationCapability: return "unsupported key attestation capability: " + e.text();
    case V::UnsupportedKeyUsage: return "unsupported key usage: " + e.text();
    case V::UnsupportedKeyUsageSecret: return "unsupported usage secret";
    case V::UnsupportedLocation: return "unsupported key location: " + e.text();
    case V::UnsupportedProvider: return "unsupported key provider: " + e.text();
    case V::UnsupportedOperation: return "unsupported operation";
    case V::UnsupportedAlgorithm: return "unsupported algorithm: " + e.text();
    case V::UnsupportedCertificateType: return "unsupported certificate type: " + e.text();
    case V::UnsupportedKeyExport: return "unsupported export type: " + e.text();
    case V::DeviceError: return "underlying device error: " + e.text();
    case V::UnsupportedProviderData: return "unsupported provider data: " + e.text();
    case V::UnsupportedExtension: return "unsupported extension request: " + e.text();
    case V::ExtensionFailed: return "extension failed: " + e.text() + " - " + e.detail();
    case V::CertificateEncoding: return "certificate encoding errror: " + e.text();
    case V::Der: return "der error: " + e.text();
  }
  return {};
}

KeyProviderV1Error KeyProviderV1Error::unsupported_key_usage(const KeyUsagePolicy& p) {
  KeyProviderV1Error e{Variant::UnsupportedKeyUsage, qnl_error::diagnostic(p)};
  e.expanded_ = qnl_error::diagnostic(p, true);
  return e;
}

KeyProviderV1Error KeyProviderV1Error::unsupported_provider_data(const std::optional<ProviderData>& data) {
  KeyProviderV1Error e{Variant::UnsupportedProviderData, qnl_error::diagnostic(data)};
  e.expanded_ = qnl_error::diagnostic(data, true);
  return e;
}

KeyProviderV1Error KeyProviderV1Error::certificate_encoding(const CertificateError& c) {
  KeyProviderV1Error e{Variant::CertificateEncoding, to_string(c)};
  e.own_ = c.debug_string();
  e.expanded_ = c.debug_string(true);
  return e;
}

std::string KeyProviderV1Error::debug_string(bool expanded) const {
  Shape shape = Shape::Text;
  switch (variant_) {
    case Variant::Internal:
    case Variant::DeviceError: shape = Shape::General; break;
    case Variant::KeyNotFound: shape = Shape::KeyId; break;
    case Variant::UnsupportedKeyUsageSecret:
    case Variant::UnsupportedOperation: shape = Shape::Bare; break;
    case Variant::UnsupportedKeyType:
    case Variant::UnsupportedAttestationCapability:
    case Variant::UnsupportedKeyUsage:
    case Variant::UnsupportedLocation:
    case Variant::UnsupportedCertificateType:
    case Variant::UnsupportedKeyExport:
    case Variant::UnsupportedProviderData:
    case Variant::CertificateEncoding: shape = Shape::Own; break;
    case Variant::ExtensionFailed: shape = Shape::Extension; break;
    default: break;
  }
  return render_variant(expanded, debug_name(variant_), shape, own_.empty() ? text_ : own_, expanded_, text_, detail_,
                        cause_);
}

std::ostream& operator<<(std::ostream& os, const KeyProviderV1Error& e) { return os << to_string(e); }

std::string to_string(const AlgorithmMappingError& e) {
  if (e.variant == AlgorithmMappingError::Variant::UnsupportedAlgorithm)
    return "unsupported signing algorithm: " + oid_to_string(e.oid);
  return "unsupported signing algorithm mapping: " + std::string(to_string(e.algorithm));
}

}  // namespace foundation
