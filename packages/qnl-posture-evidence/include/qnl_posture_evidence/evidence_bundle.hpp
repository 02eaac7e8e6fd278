#pragma once
// The evidence bundle: the attestation evidence the device sends to the cloud (CBOR, the answer
// to the ACME device-attestation challenge and the carrier of scan evidence) and embeds in its
// posture output (JSON). Its members follow the Entity Attestation Token: the issue time, the
// nonce, an optional profile, the attester's identity, the confirmed public key and `submods`,
// the claims filed under 45 kebab-case keys.
//
//   auto b = EvidenceBundleBuilder()
//                .iat(now_secs)
//                .eat_nonce(nonce)
//                .attester_id(AttesterId(std::in_place_index<0>, NotEnrolledId(device_uuid)))
//                .cnf_public_key_spki_der(spki)
//                .build();
//   b->add_claim(SubmodKey::Firewall, SubmodClaim(std::in_place_index<7>, firewall));
//   auto cbor = b->to_cbor();
//
// Wire form (the same keys in the same order in JSON and CBOR): "iat" (integer), "eat_nonce"
// (unpadded base64url text in both), "eat_profile" only when present, "attester_id" (a one-key
// map), "cnf_public_key_spki_der" (unpadded base64url text), "submods" (keys in the order of
// `SubmodKey`, whatever the order the claims were added in; the claims under one key in the order
// added). A claim is {"claim_type": <kind>, "data": <record>}; UUIDs are hyphenated text in JSON
// and 16-byte byte strings in CBOR.
//
// Every type below is declared once; all readers (JSON text, buffered values) and writers
// (compact and pretty JSON, JSON value, CBOR) come from the tables, built in evidence_bundle.cpp.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_posture_evidence/attestation_records.hpp"
#include "qnl_posture_evidence/exec_signal_records.hpp"
#include "qnl_posture_evidence/firewall_records.hpp"
#include "qnl_posture_evidence/host_config_records.hpp"
#include "qnl_posture_evidence/network_records.hpp"
#include "qnl_posture_evidence/platform_claims.hpp"
#include "qnl_posture_evidence/small_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/codec_in_source.hpp"
#include "qv_ai_domain/attestation_records.hpp"
#include "qv_ai_domain/entity_id.hpp"

namespace qnl_posture_evidence {

// ---- the profile ----

// The authority of the built-in profile's tag URI unless the deployment sets another.
inline constexpr std::string_view kDefaultEatProfileAuthority = "quennel.com";
// Sets the authority (a domain name) of the built-in profile URI for the whole process; the
// writers and readers use the value set at the time they run.
void set_eat_profile_authority(std::string authority);
// "tag:" + authority + ",2025:rats-multi-platform-v1".
std::string eat_profile_uri();

// The built-in profile (written as the URI text) or a profile of the caller's ({"Custom": text}).
struct EatProfile : qnl_wire::Enum<qnl_wire::Unit, std::string> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(EatProfile);
  QNL_WIRE_VARIANT_EQUALITY(EatProfile);
  static EatProfile rats_multi_platform_v1() { return EatProfile(std::in_place_index<0>); }
  static EatProfile custom(std::string text) { return EatProfile(std::in_place_index<1>, std::move(text)); }
};

// ---- the attester ----

// Who attests before enrolment: a UUID (read first) or any other text.
struct NotEnrolledId : qnl_wire::Enum<qnl_wire::Uuid, std::string> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(NotEnrolledId);
  QNL_WIRE_VARIANT_EQUALITY(NotEnrolledId);
};

// not_enrolled, enrolled_device, enrolled_with_entity, enrolled_custom: a one-key map in both forms.
struct AttesterId : qnl_wire::Enum<NotEnrolledId, qnl_wire::Uuid, qv_ai_domain::EntityId, std::string> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(AttesterId);
  QNL_WIRE_VARIANT_EQUALITY(AttesterId);
  static AttesterId not_enrolled(NotEnrolledId id) { return AttesterId(std::in_place_index<0>, std::move(id)); }
  static AttesterId enrolled_device(qnl_wire::Uuid id) { return AttesterId(std::in_place_index<1>, id); }
  static AttesterId enrolled_with_entity(qv_ai_domain::EntityId id) {
    return AttesterId(std::in_place_index<2>, std::move(id));
  }
  static AttesterId enrolled_custom(std::string id) { return AttesterId(std::in_place_index<3>, std::move(id)); }
};

// ---- claims ----

// The keys of `submods`. Their order here is the order of the written map.
enum class SubmodKey : std::uint8_t {
  Tpm,
  Ase,
  Piv,
  ProcessSecurity,
  SystemSecurity,
  VolumeEncryption,
  Network,
  BootIntegrity,
  Firewall,
  Antivirus,
  Elam,
  DriverSignature,
  DriverSigningPolicy,
  ProcessInfo,
  UserContext,
  Environment,
  SystemInfo,
  CpuInfo,
  HardwareInfo,
  GpuInfo,
  LocalUsers,
  LoggedInUsers,
  DomainUsers,
  RunningProcesses,
  RunningProcessesByPattern,
  LinuxIntegrity,
  LinuxBoot,
  WindowsBoot,
  CodeIntegrity,
  Endorsements,
  Mdm,
  ApplicationNotarization,
  DeviceIdentity,
  ExecEvents,
  YaraScan,
  SigmaMatches,
  DetectedEntities,
  ProcessSessions,
  DeviceCheck,
  IosSystemSecurity,
  Configuration,
  FileContents,
  RegistryQuery,
  ConfConfiguration,
  InstalledServices,
};

// One claim: its kind (the alternative, "claim_type" on the wire) and its record ("data").
// The alternatives in order, with their kinds:
//   0 tpm_quote, 1 tpm_certify, 2 pcr_snapshot, 3 ase_key_attestation, 4 process_security,
//   5 system_security, 6 volume_encryption, 7 firewall, 8 application_notarization, 9 antivirus,
//   10 elam, 11 driver_signature, 12 driver_signing_policy, 13 ima, 14 uefi_log, 15 wbcl,
//   16 executable_signature, 17 file_info, 18 network_interfaces, 19 network_connections,
//   20 process_network, 21 boot_integrity, 22 process_info, 23 user_context, 24 environment,
//   25 environment_variables, 26 system_info, 27 cpu_info, 28 hardware_info, 29 gpu_info,
//   30 local_users, 31 logged_in_users, 32 domain_users, 33 running_processes,
//   34 running_processes_by_pattern, 35 tpm_ek_chain, 36 vendor_chain, 37 mdm, 38 device_identity,
//   39 exec_event, 40 yara_scan, 41 sigma_match, 42 exec_coverage, 43 detected_entities,
//   44 process_sessions, 45 device_check_token, 46 plist_configuration, 47 file_contents,
//   48 registry_query, 49 conf_configuration, 50 installed_services.
// Every payload type occurs once, so a claim can be made from its record alone:
// `SubmodClaim claim = cpu_info;`.
struct SubmodClaim
    : qnl_wire::Enum<TpmQuote, qv_ai_domain::TpmCertify, PcrSnapshot, qv_ai_domain::AseAttestation, ProcessSecurity,
                     SystemSecurity, VolumeEncryption, Firewall, ApplicationNotarization, Antivirus, ElamStatus,
                     DriverSignature, DriverSigning, ImaLog, UefiLog, WbclSegments, CodeSignature, FileIntegrity,
                     NetworkInterfaces, NetworkConnections, ProcessNetwork, BootIntegrityEvidence, ProcessInfo,
                     UserContext, ProcessEnvironment, EnvironmentVariables, host::OsInfo, CpuInfo, HardwareInfo,
                     GpuInfoClaim, LocalUsers, LoggedInUsers, DomainUsers, RunningProcesses,
                     RunningProcessesByPattern, qv_ai_domain::TpmEkChain, qv_ai_domain::VendorChain, MdmEnrollment,
                     qv_ai_domain::DeviceIdentityClaim, ExecEventClaim, YaraScanClaim, SigmaMatchClaim,
                     ExecAnalysisCoverage, DetectedEntitiesClaim, ProcessSessionsClaim, DeviceCheckToken,
                     PlistQueryResult, FileContents, RegistryQueryResult, ConfQueryResult, InstalledServices> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(SubmodClaim);
  QNL_WIRE_VARIANT_EQUALITY(SubmodClaim);
};

inline constexpr std::size_t kSubmodClaimKinds = std::variant_size_v<SubmodClaim::variant_type>;

using Submods = std::map<SubmodKey, std::vector<SubmodClaim>>;

// ---- the bundle ----

struct EvidenceBundle {
  std::int64_t iat = 0;  // seconds since the Unix epoch
  qnl_wire::Bytes eat_nonce;
  std::optional<EatProfile> eat_profile;  // left out when absent; the system never sets it
  AttesterId attester_id;
  qnl_wire::Bytes cnf_public_key_spki_der;  // a DER SubjectPublicKeyInfo, or empty
  Submods submods;

  // Appends `claim` to the list under `key` (made on first use).
  void add_claim(SubmodKey key, SubmodClaim claim);

  // The CBOR form (the body sent to the cloud).
  std::expected<qnl_wire::Bytes, qnl_wire::CborEncodeError> to_cbor() const;
  // The compact JSON form.
  qnl_wire::Result<std::string> to_json() const;
  // A bundle from JSON text (object or six-element array form).
  static qnl_wire::Result<EvidenceBundle> deserialize(std::string_view json);

  friend bool operator==(const EvidenceBundle&, const EvidenceBundle&) = default;
};

// Why a builder made no bundle.
struct EvidenceBundleBuilderError {
  enum class Kind : std::uint8_t { UninitializedField, ValidationError };
  Kind kind = Kind::UninitializedField;
  std::string detail;  // the field name, or the validation message

  // "`<field>` must be initialized", or the validation message.
  std::string text() const;
  friend bool operator==(const EvidenceBundleBuilderError&, const EvidenceBundleBuilderError&) = default;
};

// Collects the members of a bundle; `iat`, `eat_nonce`, `attester_id` and
// `cnf_public_key_spki_der` must be set, `eat_profile` and `submods` may stay unset.
class EvidenceBundleBuilder {
 public:
  EvidenceBundleBuilder& iat(std::int64_t v);
  EvidenceBundleBuilder& eat_nonce(qnl_wire::Bytes v);
  EvidenceBundleBuilder& eat_profile(std::optional<EatProfile> v);
  EvidenceBundleBuilder& attester_id(AttesterId v);
  EvidenceBundleBuilder& cnf_public_key_spki_der(qnl_wire::Bytes v);
  EvidenceBundleBuilder& submods(Submods v);

  // A bundle of copies of the slots (the builder can build again), or the first unset required
  // slot in the order iat, eat_nonce, attester_id, cnf_public_key_spki_der.
  std::expected<EvidenceBundle, EvidenceBundleBuilderError> build() const;

 private:
  std::optional<std::int64_t> iat_;
  std::optional<qnl_wire::Bytes> eat_nonce_;
  std::optional<std::optional<EatProfile>> eat_profile_;
  std::optional<AttesterId> attester_id_;
  std::optional<qnl_wire::Bytes> cnf_public_key_spki_der_;
  std::optional<Submods> submods_;
};

}  // namespace qnl_posture_evidence

QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::EatProfile);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::NotEnrolledId);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::AttesterId);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SubmodKey);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SubmodClaim);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::EvidenceBundle);

namespace qnl_posture_evidence::detail {
inline std::string eat_profile_wire_name() { return eat_profile_uri(); }
}  // namespace qnl_posture_evidence::detail

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::EatProfile> =
    qnl_wire::external_enum<qnl_posture_evidence::EatProfile>(
        "EatProfile", qnl_wire::variant_from(&qnl_posture_evidence::detail::eat_profile_wire_name)
                          .named("RatsMultiPlatformV1"),
        "Custom");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::NotEnrolledId> =
    qnl_wire::untagged_enum<qnl_posture_evidence::NotEnrolledId>("NotEnrolledId");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::AttesterId> =
    qnl_wire::external_enum<qnl_posture_evidence::AttesterId>("AttesterId", "not_enrolled", "enrolled_device",
                                                              "enrolled_with_entity", "enrolled_custom");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SubmodKey> = qnl_wire::unit_enum<
    qnl_posture_evidence::SubmodKey>(
    "SubmodKey", "tpm", "ase", "piv", "process-security", "system-security", "volume-encryption", "network",
    "boot-integrity", "firewall", "antivirus", "elam", "driver-signature", "driver-signing-policy", "process-info",
    "user-context", "environment", "system-info", "cpu-info", "hardware-info", "gpu-info", "local-users",
    "logged-in-users", "domain-users", "running-processes", "running-processes-by-pattern", "linux-integrity",
    "linux-boot", "windows-boot", "code-integrity", "endorsements", "mdm", "application-notarization",
    "device-identity", "exec-events", "yara-scan", "sigma-matches", "detected-entities", "process-sessions",
    "device-check", "ios-system-security", "configuration", "file-contents", "registry-query", "conf-configuration",
    "installed-services");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SubmodClaim> =
    qnl_wire::adjacent_enum<qnl_posture_evidence::SubmodClaim>(
        "SubmodClaim", "claim_type", "data", "tpm_quote", "tpm_certify", "pcr_snapshot", "ase_key_attestation",
        "process_security", "system_security", "volume_encryption", "firewall", "application_notarization",
        "antivirus", "elam", "driver_signature", "driver_signing_policy", "ima", "uefi_log", "wbcl",
        "executable_signature", "file_info", "network_interfaces", "network_connections", "process_network",
        "boot_integrity", "process_info", "user_context", "environment", "environment_variables", "system_info",
        "cpu_info", "hardware_info", "gpu_info", "local_users", "logged_in_users", "domain_users",
        "running_processes", "running_processes_by_pattern", "tpm_ek_chain", "vendor_chain", "mdm",
        "device_identity", "exec_event", "yara_scan", "sigma_match", "exec_coverage", "detected_entities",
        "process_sessions", "device_check_token", "plist_configuration", "file_contents", "registry_query",
        "conf_configuration", "installed_services");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::EvidenceBundle> =
    qnl_wire::record<qnl_posture_evidence::EvidenceBundle>(
        "EvidenceBundle", qnl_wire::field<&qnl_posture_evidence::EvidenceBundle::iat>("iat"),
        qnl_wire::field<&qnl_posture_evidence::EvidenceBundle::eat_nonce>("eat_nonce"),
        qnl_wire::field<&qnl_posture_evidence::EvidenceBundle::eat_profile>("eat_profile").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::EvidenceBundle::attester_id>("attester_id"),
        qnl_wire::field<&qnl_posture_evidence::EvidenceBundle::cnf_public_key_spki_der>("cnf_public_key_spki_der"),
        qnl_wire::field<&qnl_posture_evidence::EvidenceBundle::submods>("submods"));
