#pragma once
// The error kind of the device credential store. Its operations raise only `VersionConflict`
// (inside a general error, found with `find<CredentialStoreError>()`); every other failure is a
// general error with the store's own message and the cause beneath it. The remaining variants
// belong to the kind for the integrity checks, key matching and index rebuilding that callers
// may report with it.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"
#include "qv_ai_domain/credstore_records.hpp"

namespace qnl_credstore {

class CredentialStoreError {
 public:
  enum class Variant : std::uint8_t {
    NotFound,
    InvalidState,
    VersionConflict,
    KeyMismatch,
    NoActiveKey,
    Storage,
    Serialization,
    Deserialization,
    KeyProvider,
    DigestProvider,
    CertificateInvalid,
    CertificateParse,
    NoEvidenceReference,
    NoAttestationReference,
    EvidenceIntegrityFailure,
    AttestationIntegrityFailure,
    CertificateIntegrityFailure,
    IndexRebuildFailure,
    TransactionNotSupported,
    Internal,
  };

  // A variant without fields, or one of the variants that carry a text.
  explicit CredentialStoreError(Variant v, std::string text = {}) : variant_(v), text_(std::move(text)) {}
  static CredentialStoreError version_conflict(std::uint64_t expected, std::uint64_t actual) {
    CredentialStoreError e(Variant::VersionConflict);
    e.expected_ = expected;
    e.actual_ = actual;
    return e;
  }
  static CredentialStoreError no_active_key(qv_ai_domain::credstore::KeyUsage usage) {
    CredentialStoreError e(Variant::NoActiveKey);
    e.usage_ = std::move(usage);
    return e;
  }

  Variant variant() const { return variant_; }
  const std::string& text() const { return text_; }
  std::uint64_t expected() const { return expected_; }
  std::uint64_t actual() const { return actual_; }
  const qv_ai_domain::credstore::KeyUsage& usage() const { return usage_; }

  // NotFound, InvalidState("text"), VersionConflict { expected: 1, actual: 2 },
  // NoActiveKey(Custom("x")), ...
  std::string debug_string(bool pretty = false) const;

  friend bool operator==(const CredentialStoreError&, const CredentialStoreError&) = default;

 private:
  Variant variant_;
  std::string text_;
  std::uint64_t expected_ = 0;
  std::uint64_t actual_ = 0;
  qv_ai_domain::credstore::KeyUsage usage_;
};

// The variant's name as in the diagnostic rendering.
std::string_view debug_name(CredentialStoreError::Variant v);
// "credential not found", "version conflict: expected 3, found 4", ...
std::string to_string(const CredentialStoreError& e);
std::ostream& operator<<(std::ostream& os, const CredentialStoreError& e);

inline qnl_error::Error to_error(CredentialStoreError e) { return qnl_error::Error::from(std::move(e)); }

// The `VersionConflict` inside `e`, if it carries one.
const CredentialStoreError* find_version_conflict(const qnl_error::Error& e);

}  // namespace qnl_credstore
