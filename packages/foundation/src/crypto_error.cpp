#include "foundation/crypto_error.hpp"
#include "qnl_error/diag_writer.hpp"
#include "qnl_error/error.hpp"

#include <array>
#include <ostream>

namespace foundation {

namespace {

constexpr std::array<std::string_view, 10> kKindText{
    "digest provider", "signer provider",  "verifier provider",
    "random provider", "hmac provider",    "symmetric cipher provider",
    "rsa encrypt provider", "key agreement provider", "aead provider",
    "hkdf provider"};
constexpr std::array<std::string_view, 10> kKindDebug{
    "Digest", "Signer",     "Verifier",     "Random", "Hmac",
    "SymmetricCipher", "RsaEncrypt", "KeyAgreement", "Aead", "Hkdf"};
constexpr std::array<std::string_view, 15> kCryptoVariant{
    "Internal",          "KeyNotFound",           "KeyExists",
    "ResourceBusy",      "UnsupportedKey",        "UnsupportedFactor",
    "UnsupportedAttestation", "UnsupportedDigest", "UnsupportedSignature",
    "UnsupportedProvenance", "Unimplemented",      "UnsupportedConfig",
    "SignatureVerificationFailed", "AuthenticationFailed", "Random"};
constexpr std::array<std::string_view, 15> kPublicKeyVariant{
    "Asn1",       "Pem",          "Json",          "Cbor",
    "Base64Decode", "UnsupportedKeyType", "UnexpectedPemTag", "UnsupportedCurve",
    "BadKeySize", "KeyCompressionUnsupported", "MalformedJwk", "MalformedCoseKey",
    "Internal",   "MalformedEncoding", "Provider"};


}  // namespace

std::string_view to_string(ProviderKind k) { return kKindText.at(static_cast<std::size_t>(k)); }
std::string_view debug_name(ProviderKind k) { return kKindDebug.at(static_cast<std::size_t>(k)); }
std::string_view debug_name(CryptoError::Variant v) { return kCryptoVariant.at(static_cast<std::size_t>(v)); }

CryptoError CryptoError::internal(ProviderKind k, qnl_error::Error cause) {
  CryptoError e(Variant::Internal, k);
  e.cause_ = std::move(cause);
  return e;
}
CryptoError CryptoError::internal(ProviderKind k, std::string message) {
  return internal(k, qnl_error::Error(std::move(message)));
}
CryptoError CryptoError::key_not_found(ProviderKind k, std::string key_id) {
  CryptoError e(Variant::KeyNotFound, k);
  e.key_id_ = std::move(key_id);
  return e;
}
CryptoError CryptoError::key_exists(ProviderKind k, std::string key_id) {
  CryptoError e(Variant::KeyExists, k);
  e.key_id_ = std::move(key_id);
  return e;
}
CryptoError CryptoError::resource_busy(ProviderKind k) { return {Variant::ResourceBusy, k}; }
CryptoError CryptoError::unsupported_key(ProviderKind k, std::string message) {
  CryptoError e(Variant::UnsupportedKey, k);
  e.cause_ = qnl_error::Error(std::move(message));
  return e;
}
CryptoError CryptoError::unsupported_factor(ProviderKind k) { return {Variant::UnsupportedFactor, k}; }
CryptoError CryptoError::unsupported_attestation(ProviderKind k) { return {Variant::UnsupportedAttestation, k}; }
CryptoError CryptoError::unsupported_digest(ProviderKind k, DigestAlgorithm d) {
  CryptoError e(Variant::UnsupportedDigest, k);
  e.digest_ = d;
  return e;
}
CryptoError CryptoError::unsupported_signature(ProviderKind k, std::string message) {
  CryptoError e(Variant::UnsupportedSignature, k);
  e.cause_ = qnl_error::Error(std::move(message));
  return e;
}
CryptoError CryptoError::unsupported_provenance(ProviderKind k) { return {Variant::UnsupportedProvenance, k}; }
CryptoError CryptoError::unimplemented(ProviderKind k) { return {Variant::Unimplemented, k}; }
CryptoError CryptoError::unsupported_config(ProviderKind k) { return {Variant::UnsupportedConfig, k}; }
CryptoError CryptoError::verification_failed(ProviderKind k, std::string message) {
  CryptoError e(Variant::SignatureVerificationFailed, k);
  e.cause_ = qnl_error::Error(std::move(message));
  return e;
}
CryptoError CryptoError::authentication_failed(ProviderKind k) { return {Variant::AuthenticationFailed, k}; }
CryptoError CryptoError::random(qnl_error::Error cause) {
  CryptoError e(Variant::Random, ProviderKind::Random);
  e.cause_ = std::move(cause);
  return e;
}

std::string to_string(const CryptoError& e) {
  using V = CryptoError::Variant;
  if (e.variant() == V::Random) return "random provider error: " + e.message();
  std::string out(to_string(e.kind()));
  out += " error: ";
  switch (e.variant()) {
    case V::Internal: return out + "internal error: " + e.message();
    case V::KeyNotFound: return out + "a key with key_id " + e.key_id() + " was not found";
    case V::KeyExists:
      return out + "a key with the key_id " + e.key_id() + " already exists in this key provider.";
    case V::ResourceBusy: return out + "resource busy";
    case V::UnsupportedKey: return out + "unsupported key: " + e.message();
    case V::UnsupportedFactor: return out + "unsupported key use factor";
    case V::UnsupportedAttestation: return out + "unsupported key attestation requirement";
    case V::UnsupportedDigest:
      return out + "unsupported digest: " + std::string(to_string(e.digest().value_or(DigestAlgorithm::None)));
    case V::UnsupportedSignature: return out + "unsupported signature: " + e.message();
    case V::UnsupportedProvenance: return out + "unsupported key provenance";
    case V::Unimplemented: return out + "unimplemented operation";
    case V::UnsupportedConfig: return out + "unsupported configuration";
    case V::SignatureVerificationFailed: return out + "verification failed: " + e.message();
    case V::AuthenticationFailed: return out + "authentication failed";
    case V::Random: break;
  }
  return out;
}

std::string CryptoError::debug_string(bool expanded) const {
  // The interface that failed first (Random carries none), then the variant's payload.
  qnl_error::DiagWriter w(expanded);
  auto t = w.tuple(debug_name(variant_));
  if (variant_ != Variant::Random) t.entry_with([&](qnl_error::DiagWriter& d) { d.raw(debug_name(kind_)); });
  if (cause_) {
    t.entry(*cause_);
  } else if (variant_ == Variant::KeyNotFound || variant_ == Variant::KeyExists) {
    t.entry_with([&](qnl_error::DiagWriter& d) { d.tuple("KeyId").entry(key_id_).finish(); });
  } else if (digest_) {
    t.entry_with([&](qnl_error::DiagWriter& d) { d.raw(debug_name(*digest_)); });
  }
  t.finish();
  return w.take();
}

std::ostream& operator<<(std::ostream& os, const CryptoError& e) { return os << to_string(e); }
std::ostream& operator<<(std::ostream& os, const PublicKeyError& e) { return os << to_string(e); }

bool operator==(const CryptoError& a, const CryptoError& b) {
  return a.variant_ == b.variant_ && a.kind_ == b.kind_ && a.message() == b.message() && a.key_id_ == b.key_id_ &&
         a.digest_ == b.digest_;
}

bool operator==(const PublicKeyError& a, const PublicKeyError& b) {
  if (a.variant_ != b.variant_ || a.text_ != b.text_ || a.size_ != b.size_) return false;
  if (!a.provider_ || !b.provider_) return a.provider_ == b.provider_;
  return *a.provider_ == *b.provider_;
}

std::string SignatureError::debug_string(bool expanded) const {
  if (variant == Variant::Malformed) return "MalformedSignature";
  qnl_error::DiagWriter w(expanded);
  w.tuple("Asn1").entry(der.message).finish();
  return w.take();
}

std::string to_string(const SignatureError& e) {
  if (e.variant == SignatureError::Variant::Malformed) return "malformed signature";
  return "asn1 error: " + e.der.message;
}

PublicKeyError PublicKeyError::asn1(DerError e) {
  PublicKeyError p(Variant::Asn1);
  p.text_ = std::move(e.message);
  return p;
}
PublicKeyError PublicKeyError::with_text(Variant v, std::string text) {
  PublicKeyError p(v);
  p.text_ = std::move(text);
  return p;
}
PublicKeyError PublicKeyError::bad_key_size(std::size_t size) {
  PublicKeyError p(Variant::BadKeySize);
  p.size_ = size;
  return p;
}
PublicKeyError PublicKeyError::provider(CryptoError e) {
  PublicKeyError p(Variant::Provider);
  p.provider_ = std::make_shared<const CryptoError>(std::move(e));
  return p;
}
PublicKeyError PublicKeyError::simple(Variant v) { return PublicKeyError(v); }

std::string to_string(const PublicKeyError& e) {
  using V = PublicKeyError::Variant;
  switch (e.variant()) {
    case V::Asn1: return "asn1  error: " + e.text();
    case V::Pem: return "pem parse error: " + e.text();
    case V::Json: return "json parse error: " + e.text();
    case V::Cbor: return "cbor parse error: " + e.text();
    case V::Base64Decode: return "base64 decode error: " + e.text();
    case V::UnsupportedKeyType: return "unsupported key type";
    case V::UnexpectedPemTag: return "unexpected pem tag: " + e.text();
    case V::UnsupportedCurve: return "unsupported curve";
    case V::BadKeySize: return "bad key size";
    case V::KeyCompressionUnsupported: return "compressed keys unsupported";
    case V::MalformedJwk: return "malformed jwk";
    case V::MalformedCoseKey: return "malformed cose key";
    case V::Internal: return "internal error: " + e.text();
    case V::MalformedEncoding: return "malformed key encoding";
    case V::Provider: return "provider error: " + (e.provider_error() ? to_string(*e.provider_error()) : "");
  }
  return {};
}

std::string PublicKeyError::debug_string(bool expanded) const {
  const std::string_view name = kPublicKeyVariant.at(static_cast<std::size_t>(variant_));
  qnl_error::DiagWriter w(expanded);
  switch (variant_) {
    case Variant::Asn1:
    case Variant::Pem:
    case Variant::Json:
    case Variant::Cbor:
    case Variant::Base64Decode:
    case Variant::UnexpectedPemTag:
    case Variant::Internal: w.tuple(name).entry(text_).finish(); break;
    case Variant::BadKeySize: w.tuple(name).entry(static_cast<std::uint64_t>(size_)).finish(); break;
    case Variant::Provider:
      if (provider_) {
        w.tuple(name).entry(*provider_).finish();
      } else {
        w.raw(name);
      }
      break;
    default: w.raw(name); break;
  }
  return w.take();
}

}  // namespace foundation
