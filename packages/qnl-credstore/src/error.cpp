#include "qnl_credstore/error.hpp"

#include <array>
#include <ostream>

#include "qnl_error/diagnostic.hpp"

namespace qnl_credstore {

namespace {

using V = CredentialStoreError::Variant;

struct Info {
  std::string_view name;
  std::string_view text;  // the fixed text, or the part before the inserted text
  bool has_text;
};

constexpr std::array<Info, 20> kInfo{{
    {"NotFound", "credential not found", false},
    {"InvalidState", "invalid state: ", true},
    {"VersionConflict", "version conflict: expected ", false},
    {"KeyMismatch", "key mismatch between certificate and provider", false},
    {"NoActiveKey", "no active key found for usage: ", false},
    {"Storage", "storage error: ", true},
    {"Serialization", "serialization error: ", true},
    {"Deserialization", "deserialization error: ", true},
    {"KeyProvider", "key provider error: ", true},
    {"DigestProvider", "digest provider error: ", true},
    {"CertificateInvalid", "invalid certificate: ", true},
    {"CertificateParse", "certificate parse error: ", true},
    {"NoEvidenceReference", "no evidence reference", false},
    {"NoAttestationReference", "no attestation reference", false},
    {"EvidenceIntegrityFailure", "evidence integrity check failed", false},
    {"AttestationIntegrityFailure", "attestation integrity check failed", false},
    {"CertificateIntegrityFailure", "certificate integrity check failed", false},
    {"IndexRebuildFailure", "index rebuild failed: ", true},
    {"TransactionNotSupported", "transactions not supported by storage backend", false},
    {"Internal", "internal error: ", true},
}};

const Info& info(V v) { return kInfo.at(static_cast<std::size_t>(v)); }

}  // namespace

std::string_view debug_name(V v) { return info(v).name; }

std::string CredentialStoreError::debug_string(bool pretty) const {
  const Info& i = info(variant_);
  switch (variant_) {
    case V::VersionConflict:
      return qnl_error::diag_record(
          pretty, i.name, {{"expected", std::to_string(expected_)}, {"actual", std::to_string(actual_)}});
    case V::NoActiveKey:
      return qnl_error::diag_tuple(pretty, i.name, {qv_ai_domain::credstore::debug_string(usage_, pretty)});
    default:
      break;
  }
  if (i.has_text) return qnl_error::diag_tuple(pretty, i.name, {qnl_error::diag_quote(text_)});
  return std::string(i.name);
}

std::string to_string(const CredentialStoreError& e) {
  const Info& i = info(e.variant());
  switch (e.variant()) {
    case V::VersionConflict:
      return std::string(i.text) + std::to_string(e.expected()) + ", found " + std::to_string(e.actual());
    case V::NoActiveKey:
      return std::string(i.text) + qv_ai_domain::credstore::debug_string(e.usage());
    default:
      break;
  }
  if (i.has_text) return std::string(i.text) + e.text();
  return std::string(i.text);
}

std::ostream& operator<<(std::ostream& os, const CredentialStoreError& e) { return os << to_string(e); }

const CredentialStoreError* find_version_conflict(const qnl_error::Error& e) {
  const auto* found = e.find<CredentialStoreError>();
  if (found && found->variant() == V::VersionConflict) return found;
  return nullptr;
}

}  // namespace qnl_credstore
