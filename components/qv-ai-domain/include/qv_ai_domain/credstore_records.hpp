#pragma once
// Records of the device credential store: the credential, its tombstone, and the references to
// the keys, certificates, attestation results and evidence that back it.
//
// Stored as compact JSON with members in declaration order; optional members are written as null
// and read as absent when null or missing; times are RFC 3339 UTC with "Z"; text maps are
// written in key order. Adjacently tagged values ("type", "value") read their members in any
// order, also from a two-element array.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_wire/record.hpp"
#include "qv_ai_domain/entity_id.hpp"
#include "qv_ai_domain/key_vocabulary.hpp"

namespace qv_ai_domain::credstore {

using qnl_wire::UtcTimestamp;
using TextMap = std::map<std::string, std::string>;

// ---------------------------------------------------------------- references

enum class KeyState : std::uint8_t { Active, Rotated, Revoked };

// What a key is for: six unit variants, then custom with a text.
struct KeyUsage : qnl_wire::Enum<qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit,
                                 qnl_wire::Unit, std::string> {
  using Enum::Enum;
  enum Index : std::size_t { Authentication, Signing, Encryption, Attestation, AcmeAccount, General, Custom };
  static KeyUsage unit(Index i);
  static KeyUsage custom(std::string text) { return KeyUsage{std::in_place_index<Custom>, std::move(text)}; }
};
// Authentication, Signing, ..., Custom("text").
std::string debug_string(const KeyUsage& u, bool pretty = false);

struct KeyReference {
  std::string key_id;
  KeyState state = KeyState::Active;
  KeyUsage usage;
  KeyType key_type = KeyType::EccP256;
  KeyLocation key_location = KeyLocation::Software;
  KeyExportability key_exportable = KeyExportability::NotExportable;
  AttestationCapability attestation_capability = AttestationCapability::Unattested;
  UtcTimestamp created_at;
  std::optional<UtcTimestamp> rotated_at;
  friend bool operator==(const KeyReference&, const KeyReference&) = default;
};

struct CertificateThumbprint {
  std::string algorithm;
  std::string digest;
  friend bool operator==(const CertificateThumbprint&, const CertificateThumbprint&) = default;
};
// thumbprint, serial_number, opaque.
struct CertificateId : qnl_wire::Enum<CertificateThumbprint, std::string, std::string> {
  using Enum::Enum;
};

struct CertificateReference {
  CertificateId cert_id;
  std::string key_id;
  DigestData digest;
  std::optional<std::string> location;
  UtcTimestamp issued_at;
  UtcTimestamp expires_at;
  bool revoked = false;
  std::optional<UtcTimestamp> revoked_at;
  friend bool operator==(const CertificateReference&, const CertificateReference&) = default;
};

enum class AttestationStatus : std::uint8_t { Allow, Deny, Indeterminate };

struct AttestationReference {
  std::string result_id;
  DigestData digest;
  std::optional<std::string> location;
  UtcTimestamp evaluated_at;
  AttestationStatus status = AttestationStatus::Indeterminate;
  std::optional<UtcTimestamp> expires_at;
  friend bool operator==(const AttestationReference&, const AttestationReference&) = default;
};

struct EvidenceReference {
  DigestData digest;
  std::optional<std::string> location;
  UtcTimestamp created_at;
  std::optional<std::string> format;
  std::optional<std::string> provider_id;
  friend bool operator==(const EvidenceReference&, const EvidenceReference&) = default;
};

// ---------------------------------------------------------------- the credential

// The store's own credential identifier: a ULID (variant uuid_v7) or a text.
struct CredentialId : qnl_wire::Enum<qnl_wire::Ulid, std::string> {
  using Enum::Enum;
  // A fresh ULID.
  static CredentialId generate() { return CredentialId{qnl_wire::ulid_new()}; }
};
// The 26-character ULID text, or the text itself.
std::string to_string(const CredentialId& id);

enum class IdentityKind : std::uint8_t { Device, User };

struct UuidIdentity {
  IdentityKind kind = IdentityKind::Device;
  qnl_wire::Uuid id;
  friend bool operator==(const UuidIdentity&, const UuidIdentity&) = default;
};
struct UlidIdentity {
  IdentityKind kind = IdentityKind::Device;
  qnl_wire::Ulid id;
  friend bool operator==(const UlidIdentity&, const UlidIdentity&) = default;
};

// entity, uuid, ulid, custom.
struct CredentialIdentity : qnl_wire::Enum<EntityId, UuidIdentity, UlidIdentity, std::string> {
  using Enum::Enum;
};
// The identity's text: the entity id's text, the UUID (36 lower-case characters), the ULID, or
// the custom text.
std::string to_string(const CredentialIdentity& identity);

enum class CredentialState : std::uint8_t { Pending, Active, Suspended, Revoked, Expired };
std::string_view to_string(CredentialState s);

struct Credential {
  CredentialId id;
  CredentialIdentity identity;
  std::uint32_t generation = 0;
  std::vector<KeyReference> key_refs;
  std::vector<CertificateReference> cert_refs;
  std::optional<EvidenceReference> evidence_ref;
  std::optional<AttestationReference> attestation_ref;
  std::optional<std::string> enrollment_protocol;
  TextMap enrollment_metadata;
  CredentialState state = CredentialState::Pending;
  UtcTimestamp created_at;
  std::optional<UtcTimestamp> activated_at;
  std::optional<UtcTimestamp> suspended_at;
  std::optional<UtcTimestamp> revoked_at;
  std::optional<std::string> revocation_reason;
  std::optional<UtcTimestamp> expires_at;
  std::optional<std::string> correlation_id;
  TextMap metadata;
  std::uint64_t version = 0;

  friend bool operator==(const Credential&, const Credential&) = default;

  // A pending credential: version and generation 0, created now, nothing else set.
  static Credential create(CredentialId id, CredentialIdentity identity, std::vector<KeyReference> key_refs,
                           UtcTimestamp now = qnl_wire::utc_now());
};

struct CredentialTombstone {
  CredentialId credential_id;
  CredentialIdentity identity;
  CredentialState final_state = CredentialState::Pending;
  std::uint32_t generation = 0;
  UtcTimestamp created_at;
  UtcTimestamp deleted_at;
  std::optional<std::string> deletion_reason;
  std::optional<std::string> correlation_id;
  DigestData credential_digest;
  std::uint64_t key_count = 0;
  std::uint64_t cert_count = 0;
  bool had_attestation = false;
  bool had_evidence = false;
  TextMap metadata;

  static CredentialTombstone of(const Credential& c, std::optional<std::string> reason, DigestData digest,
                                UtcTimestamp now = qnl_wire::utc_now());
};

// Compact JSON bytes of a stored record, and the reader of a stored credential.
std::vector<std::uint8_t> to_json_bytes(const Credential& c);
std::vector<std::uint8_t> to_json_bytes(const CredentialTombstone& t);
qnl_wire::Result<Credential> credential_from_json(std::span<const std::uint8_t> bytes);

}  // namespace qv_ai_domain::credstore

namespace qnl_wire {
namespace cs_ = qv_ai_domain::credstore;

template <>
inline constexpr auto schema<cs_::KeyState> = unit_enum<cs_::KeyState>("KeyState", "active", "rotated", "revoked");
template <>
inline constexpr auto schema<cs_::KeyUsage> = adjacent_enum<cs_::KeyUsage>(
    "KeyUsage", "type", "value", variant("authentication").named("Authentication"), variant("signing").named("Signing"),
    variant("encryption").named("Encryption"), variant("attestation").named("Attestation"),
    variant("acme_account").named("AcmeAccount"), variant("general").named("General"), variant("custom").named("Custom"));
template <>
inline constexpr auto schema<cs_::KeyReference> = record<cs_::KeyReference>(
    "KeyReference", field<&cs_::KeyReference::key_id>("key_id"), field<&cs_::KeyReference::state>("state"),
    field<&cs_::KeyReference::usage>("usage"), field<&cs_::KeyReference::key_type>("key_type"),
    field<&cs_::KeyReference::key_location>("key_location"),
    field<&cs_::KeyReference::key_exportable>("key_exportable"),
    field<&cs_::KeyReference::attestation_capability>("attestation_capability"),
    field<&cs_::KeyReference::created_at>("created_at"), field<&cs_::KeyReference::rotated_at>("rotated_at"));
template <>
inline constexpr auto schema<cs_::CertificateThumbprint> = struct_variant<cs_::CertificateThumbprint>(
    "CertificateId::Thumbprint", field<&cs_::CertificateThumbprint::algorithm>("algorithm"),
    field<&cs_::CertificateThumbprint::digest>("digest"));
template <>
inline constexpr auto schema<cs_::CertificateId> =
    adjacent_enum<cs_::CertificateId>("CertificateId", "type", "value", "thumbprint", "serial_number", "opaque");
template <>
inline constexpr auto schema<cs_::CertificateReference> = record<cs_::CertificateReference>(
    "CertificateReference", field<&cs_::CertificateReference::cert_id>("cert_id"),
    field<&cs_::CertificateReference::key_id>("key_id"), field<&cs_::CertificateReference::digest>("digest"),
    field<&cs_::CertificateReference::location>("location"),
    field<&cs_::CertificateReference::issued_at>("issued_at"),
    field<&cs_::CertificateReference::expires_at>("expires_at"),
    field<&cs_::CertificateReference::revoked>("revoked"),
    field<&cs_::CertificateReference::revoked_at>("revoked_at"));
template <>
inline constexpr auto schema<cs_::AttestationStatus> =
    unit_enum<cs_::AttestationStatus>("AttestationStatus", "allow", "deny", "indeterminate");
template <>
inline constexpr auto schema<cs_::AttestationReference> = record<cs_::AttestationReference>(
    "AttestationReference", field<&cs_::AttestationReference::result_id>("result_id"),
    field<&cs_::AttestationReference::digest>("digest"), field<&cs_::AttestationReference::location>("location"),
    field<&cs_::AttestationReference::evaluated_at>("evaluated_at"),
    field<&cs_::AttestationReference::status>("status"),
    field<&cs_::AttestationReference::expires_at>("expires_at"));
template <>
inline constexpr auto schema<cs_::EvidenceReference> = record<cs_::EvidenceReference>(
    "EvidenceReference", field<&cs_::EvidenceReference::digest>("digest"),
    field<&cs_::EvidenceReference::location>("location"), field<&cs_::EvidenceReference::created_at>("created_at"),
    field<&cs_::EvidenceReference::format>("format"), field<&cs_::EvidenceReference::provider_id>("provider_id"));

template <>
inline constexpr auto schema<cs_::CredentialId> =
    adjacent_enum<cs_::CredentialId>("CredentialId", "type", "value", "uuid_v7", "string");
template <>
inline constexpr auto schema<cs_::IdentityKind> = unit_enum<cs_::IdentityKind>("IdentityKind", "device", "user");
template <>
inline constexpr auto schema<cs_::UuidIdentity> = record<cs_::UuidIdentity>(
    "UuidIdentity", field<&cs_::UuidIdentity::kind>("kind"), field<&cs_::UuidIdentity::id>("id"));
template <>
inline constexpr auto schema<cs_::UlidIdentity> = record<cs_::UlidIdentity>(
    "UlidIdentity", field<&cs_::UlidIdentity::kind>("kind"), field<&cs_::UlidIdentity::id>("id"));
template <>
inline constexpr auto schema<cs_::CredentialIdentity> =
    adjacent_enum<cs_::CredentialIdentity>("CredentialIdentity", "type", "value", "entity", "uuid", "ulid", "custom");
template <>
inline constexpr auto schema<cs_::CredentialState> =
    unit_enum<cs_::CredentialState>("CredentialState", "pending", "active", "suspended", "revoked", "expired");

template <>
inline constexpr auto schema<cs_::Credential> = record<cs_::Credential>(
    "Credential", field<&cs_::Credential::id>("id"), field<&cs_::Credential::identity>("identity"),
    field<&cs_::Credential::generation>("generation"), field<&cs_::Credential::key_refs>("key_refs"),
    field<&cs_::Credential::cert_refs>("cert_refs"), field<&cs_::Credential::evidence_ref>("evidence_ref"),
    field<&cs_::Credential::attestation_ref>("attestation_ref"),
    field<&cs_::Credential::enrollment_protocol>("enrollment_protocol"),
    field<&cs_::Credential::enrollment_metadata>("enrollment_metadata"), field<&cs_::Credential::state>("state"),
    field<&cs_::Credential::created_at>("created_at"), field<&cs_::Credential::activated_at>("activated_at"),
    field<&cs_::Credential::suspended_at>("suspended_at"), field<&cs_::Credential::revoked_at>("revoked_at"),
    field<&cs_::Credential::revocation_reason>("revocation_reason"),
    field<&cs_::Credential::expires_at>("expires_at"), field<&cs_::Credential::correlation_id>("correlation_id"),
    field<&cs_::Credential::metadata>("metadata"), field<&cs_::Credential::version>("version"));

template <>
inline constexpr auto schema<cs_::CredentialTombstone> = record<cs_::CredentialTombstone>(
    "CredentialTombstone", field<&cs_::CredentialTombstone::credential_id>("credential_id"),
    field<&cs_::CredentialTombstone::identity>("identity"),
    field<&cs_::CredentialTombstone::final_state>("final_state"),
    field<&cs_::CredentialTombstone::generation>("generation"),
    field<&cs_::CredentialTombstone::created_at>("created_at"),
    field<&cs_::CredentialTombstone::deleted_at>("deleted_at"),
    field<&cs_::CredentialTombstone::deletion_reason>("deletion_reason"),
    field<&cs_::CredentialTombstone::correlation_id>("correlation_id"),
    field<&cs_::CredentialTombstone::credential_digest>("credential_digest"),
    field<&cs_::CredentialTombstone::key_count>("key_count"),
    field<&cs_::CredentialTombstone::cert_count>("cert_count"),
    field<&cs_::CredentialTombstone::had_attestation>("had_attestation"),
    field<&cs_::CredentialTombstone::had_evidence>("had_evidence"),
    field<&cs_::CredentialTombstone::metadata>("metadata"));

}  // namespace qnl_wire
