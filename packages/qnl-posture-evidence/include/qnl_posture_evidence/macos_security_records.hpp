#pragma once
// The macOS evidence of system security (SIP with its configuration mask, Gatekeeper, kernel
// extension consent, AMFI with library validation), system extensions, the code-signature
// verification of system components, application notarization with its sources and discovery
// locations, the code signature of one process, and anti-malware (XProtect, the Malware Removal
// Tool and third-party products with how they were found). Each record is declared once below;
// every reader and writer (JSON text and buffered values, compact and pretty JSON, JSON value,
// CBOR) comes from its table, built in macos_security_records.cpp.
//
// What a writer leaves out differs and is part of the format: `MacOsSystemSecurity` writes its
// optional booleans, "sip_details" and "kext_allowed_team_ids" as null but leaves out the two
// policies and the three nested summaries; `AmfiStatus` writes "enforcement_enabled": null;
// everything else leaves an absent optional out. "config_bitmask" travels as "0x%04X" text.
// Counts beside lists are the collector's and are never checked against the lists.
//
// `DiscoveryLocation` is a known name or any other text: a known name (or {"name": null}) reads
// as the name, any other text as itself; both are written as the bare text, so a text equal to a
// name reads back as the name. `discovery_counts` is an ordered map, so one value always gives
// the same bytes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_posture_evidence/usize_count.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/path.hpp"

namespace qnl_posture_evidence {

// ---- enums ----
enum class GatekeeperPolicy : std::uint8_t { AppStoreOnly, AppStoreAndIdentifiedDevelopers, Anywhere, Unknown };
enum class ExtensionApprovalPolicy : std::uint8_t { AllowAll, RequireApproval, RequireTeamId, Unknown };
enum class NotarizationTicketStatus : std::uint8_t { Valid, Invalid, NotStapled, Unknown };
using IntegrityVerificationMode = CodesignVerificationMode;

// "activated", ..., "upgrading", or {"unknown": text} for a state the system does not name.
struct SystemExtensionState : qnl_wire::Enum<qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit,
                                             qnl_wire::Unit, std::string> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(SystemExtensionState);
  QNL_WIRE_VARIANT_EQUALITY(SystemExtensionState);
};

enum class KnownDiscoveryLocation : std::uint8_t {
  Applications, SystemApplications, UserApplications, HomebrewCaskroom, MacPortsApplications, NixApplications
};
// A known location, or the text of any other.
struct DiscoveryLocation : qnl_wire::Enum<KnownDiscoveryLocation, std::string> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(DiscoveryLocation);
  QNL_WIRE_VARIANT_EQUALITY(DiscoveryLocation);
};

// ---- system security ----
struct SipDetails {
  bool fully_enabled = false;
  std::uint32_t config_bitmask = 0;  // "0x007F" on the wire
  std::vector<std::string> disabled_protections;
  friend bool operator==(const SipDetails&, const SipDetails&) = default;
};

struct ProcessCodeSigningFlags {
  std::uint32_t pid = 0;
  std::string name;
  bool library_validation_enforced = false;
  bool hardened_runtime = false;
  bool code_signing_valid = false;
  bool code_signing_enforced = false;
  std::string raw_flags;  // as reported
  friend bool operator==(const ProcessCodeSigningFlags&, const ProcessCodeSigningFlags&) = default;
};

struct LibraryValidationStatus {
  bool all_enforced = false;
  std::uint64_t processes_sampled = 0;
  std::uint64_t processes_enforced = 0;
  std::vector<ProcessCodeSigningFlags> processes;
  friend bool operator==(const LibraryValidationStatus&, const LibraryValidationStatus&) = default;
};

struct AmfiStatus {
  std::optional<bool> enforcement_enabled;
  std::optional<bool> developer_mode_enabled;
  std::optional<LibraryValidationStatus> library_validation;
  friend bool operator==(const AmfiStatus&, const AmfiStatus&) = default;
};

struct SystemExtensionInfo {
  std::string bundle_id;
  std::optional<std::string> team_id;
  SystemExtensionType extension_type;
  SystemExtensionState state;
  std::optional<std::string> version;
  std::optional<std::filesystem::path> path;
  friend bool operator==(const SystemExtensionInfo&, const SystemExtensionInfo&) = default;
};

struct SystemExtensionsSummary {
  std::uint64_t total_count = 0;
  std::uint64_t activated_count = 0;
  std::uint64_t awaiting_approval_count = 0;
  std::vector<SystemExtensionInfo> extensions;
  friend bool operator==(const SystemExtensionsSummary&, const SystemExtensionsSummary&) = default;
};

namespace verification {
struct Valid {
  std::optional<std::string> team_id;
  friend bool operator==(const Valid&, const Valid&) = default;
};
struct Invalid {
  std::optional<std::string> error_detail;
  friend bool operator==(const Invalid&, const Invalid&) = default;
};
struct Error {
  std::string error_detail;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace verification

// {"status": "valid", "team_id"?}, {"status": "invalid", "error_detail"?}, {"status": "not_signed"},
// {"status": "error", "error_detail"}.
struct ComponentVerificationResult
    : qnl_wire::Enum<verification::Valid, verification::Invalid, qnl_wire::Unit, verification::Error> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(ComponentVerificationResult);
  QNL_WIRE_VARIANT_EQUALITY(ComponentVerificationResult);
};

struct SystemComponentVerification {
  std::filesystem::path path;
  SystemComponentCategory category = SystemComponentCategory::Binary;
  ComponentVerificationResult result;
  std::uint64_t verified_at_unix = 0;
  friend bool operator==(const SystemComponentVerification&, const SystemComponentVerification&) = default;
};

struct SystemIntegrityVerification {
  CodesignVerificationMode verification_mode = CodesignVerificationMode::Deep;
  std::uint64_t total_count = 0;
  std::uint64_t valid_count = 0;
  std::uint64_t invalid_count = 0;
  std::uint64_t error_count = 0;
  bool all_valid = false;
  std::vector<SystemComponentVerification> components;
  std::uint64_t verified_at_unix = 0;
  friend bool operator==(const SystemIntegrityVerification&, const SystemIntegrityVerification&) = default;
};

struct MacOsSystemSecurity {
  std::optional<bool> sip_enabled;
  std::optional<SipDetails> sip_details;
  std::optional<bool> gatekeeper_enabled;
  std::optional<GatekeeperPolicy> gatekeeper_assessment_policy;
  std::optional<bool> kext_user_consent_enabled;
  std::optional<std::vector<std::string>> kext_allowed_team_ids;
  std::optional<ExtensionApprovalPolicy> kext_loading_policy;
  std::optional<SystemExtensionsSummary> system_extensions;
  std::optional<AmfiStatus> amfi;
  std::optional<SystemIntegrityVerification> system_integrity;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const MacOsSystemSecurity&, const MacOsSystemSecurity&) = default;
};

struct MacOsProcessSecurity {
  std::uint32_t pid = 0;
  std::optional<CodeSignature> code_signature;
  friend bool operator==(const MacOsProcessSecurity&, const MacOsProcessSecurity&) = default;
};

// ---- notarization ----
struct GatekeeperException {
  std::string label;
  bool enabled = false;
  friend bool operator==(const GatekeeperException&, const GatekeeperException&) = default;
};

struct ApplicationNotarizationStatus {
  std::string name;
  std::filesystem::path path;
  bool accepted = false;
  std::optional<NotarizationSource> source;
  std::optional<bool> ticket_stapled;
  std::optional<DiscoveryLocation> discovery_location;
  std::optional<NotarizationTicketStatus> ticket_validation;
  friend bool operator==(const ApplicationNotarizationStatus&, const ApplicationNotarizationStatus&) = default;
};

struct ApplicationNotarizationSummary {
  qnl_wire::UtcTimestamp collected_at;
  std::uint64_t total_assessed = 0;
  std::uint64_t notarized_count = 0;
  std::uint64_t app_store_count = 0;
  std::uint64_t apple_system_count = 0;
  std::uint64_t developer_id_count = 0;
  std::uint64_t failed_count = 0;
  std::vector<ApplicationNotarizationStatus> applications;
  std::optional<std::map<DiscoveryLocation, UsizeCount>> discovery_counts;
  std::optional<std::vector<GatekeeperException>> gatekeeper_exceptions;
  friend bool operator==(const ApplicationNotarizationSummary&, const ApplicationNotarizationSummary&) = default;
};

// ---- anti-malware ----
struct XProtectDetails {
  std::optional<std::string> xprotect_version;
  std::optional<std::string> xprotect_build_version;
  std::optional<qnl_wire::UtcTimestamp> xprotect_last_updated;
  std::optional<std::string> xprotect_remediator_version;
  std::optional<std::string> xprotect_remediator_build_version;
  std::optional<qnl_wire::UtcTimestamp> xprotect_remediator_last_updated;
  friend bool operator==(const XProtectDetails&, const XProtectDetails&) = default;
};

struct MrtDetails {
  std::optional<std::string> version;
  std::optional<std::string> build_version;
  std::optional<qnl_wire::UtcTimestamp> last_updated;
  friend bool operator==(const MrtDetails&, const MrtDetails&) = default;
};

namespace detection {
struct SystemExtension {
  std::string bundle_id;
  std::optional<std::string> state;
  friend bool operator==(const SystemExtension&, const SystemExtension&) = default;
};
struct RunningProcess {
  std::string process_name;
  friend bool operator==(const RunningProcess&, const RunningProcess&) = default;
};
struct IndicatorFile {
  std::string path;
  friend bool operator==(const IndicatorFile&, const IndicatorFile&) = default;
};
struct CliTool {
  std::string path;
  std::optional<std::string> output_summary;
  friend bool operator==(const CliTool&, const CliTool&) = default;
};
}  // namespace detection

// {"method": "system_extension"|"running_process"|"indicator_file"|"cli_tool", ...}.
struct DetectionSource : qnl_wire::Enum<detection::SystemExtension, detection::RunningProcess,
                                        detection::IndicatorFile, detection::CliTool> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(DetectionSource);
  QNL_WIRE_VARIANT_EQUALITY(DetectionSource);
};

struct MacOsAvProduct {
  std::string display_name;
  std::string vendor;
  bool is_installed = false;
  std::optional<bool> is_running;
  std::optional<std::string> version;
  std::vector<DetectionSource> detection_sources;
  friend bool operator==(const MacOsAvProduct&, const MacOsAvProduct&) = default;
};

struct MacOsAntivirus {
  std::string vendor;
  bool enabled = false;
  std::optional<std::string> signature_version;
  std::optional<std::uint32_t> signature_age_days;
  std::optional<qnl_wire::UtcTimestamp> last_updated;
  qnl_wire::UtcTimestamp collected_at;
  std::optional<XProtectDetails> xprotect_details;
  std::optional<MrtDetails> mrt_details;
  std::vector<MacOsAvProduct> third_party_products;
  std::optional<bool> gatekeeper_enabled;
  std::optional<GatekeeperPolicy> gatekeeper_assessment_policy;
  friend bool operator==(const MacOsAntivirus&, const MacOsAntivirus&) = default;
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// The codecs are built in macos_security_records.cpp, not in each file that uses them.
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::GatekeeperPolicy);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ExtensionApprovalPolicy);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::NotarizationTicketStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SystemExtensionState);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::KnownDiscoveryLocation);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DiscoveryLocation);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SipDetails);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ProcessCodeSigningFlags);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LibraryValidationStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::AmfiStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SystemExtensionInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SystemExtensionsSummary);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::verification::Valid);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::verification::Invalid);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::verification::Error);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ComponentVerificationResult);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SystemComponentVerification);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SystemIntegrityVerification);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsSystemSecurity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsProcessSecurity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::GatekeeperException);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ApplicationNotarizationStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ApplicationNotarizationSummary);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::XProtectDetails);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MrtDetails);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::detection::SystemExtension);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::detection::RunningProcess);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::detection::IndicatorFile);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::detection::CliTool);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DetectionSource);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsAvProduct);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsAntivirus);

#define QNL_PE_F(T, m) qnl_wire::field<&qnl_posture_evidence::T::m>(#m)
#define QNL_PE_U(T, m) qnl_wire::field<&qnl_posture_evidence::T::m>(#m).with<qnl_wire::UsizeCodec>()
#define QNL_PE_SCHEMA(T) \
  template <>            \
  inline constexpr auto qnl_wire::schema<qnl_posture_evidence::T>

QNL_PE_SCHEMA(GatekeeperPolicy) = qnl_wire::unit_enum<qnl_posture_evidence::GatekeeperPolicy>(
    "GatekeeperPolicy", "app_store_only", "app_store_and_identified_developers", "anywhere", "unknown");
QNL_PE_SCHEMA(ExtensionApprovalPolicy) = qnl_wire::unit_enum<qnl_posture_evidence::ExtensionApprovalPolicy>(
    "ExtensionApprovalPolicy", "allow_all", "require_approval", "require_team_id", "unknown");
QNL_PE_SCHEMA(NotarizationTicketStatus) = qnl_wire::unit_enum<qnl_posture_evidence::NotarizationTicketStatus>(
    "NotarizationTicketStatus", "valid", "invalid", "not_stapled", "unknown");
QNL_PE_SCHEMA(SystemExtensionState) = qnl_wire::external_enum<qnl_posture_evidence::SystemExtensionState>(
    "SystemExtensionState", "activated", "awaiting_user_approval", "activation_in_progress", "installed", "upgrading",
    "unknown");
QNL_PE_SCHEMA(KnownDiscoveryLocation) = qnl_wire::unit_enum<qnl_posture_evidence::KnownDiscoveryLocation>(
    "DiscoveryLocation", "applications", "system_applications", "user_applications", "homebrew_caskroom",
    "mac_ports_applications", "nix_applications");
QNL_PE_SCHEMA(DiscoveryLocation) = qnl_wire::untagged_enum<qnl_posture_evidence::DiscoveryLocation>("DiscoveryLocation");

QNL_PE_SCHEMA(SipDetails) = qnl_wire::record<qnl_posture_evidence::SipDetails>(
    "SipDetails", QNL_PE_F(SipDetails, fully_enabled),
    QNL_PE_F(SipDetails, config_bitmask).with<qnl_posture_evidence::BitmaskTextCodec>(),
    QNL_PE_F(SipDetails, disabled_protections));
QNL_PE_SCHEMA(ProcessCodeSigningFlags) = qnl_wire::record<qnl_posture_evidence::ProcessCodeSigningFlags>(
    "ProcessCodeSigningFlags", QNL_PE_F(ProcessCodeSigningFlags, pid), QNL_PE_F(ProcessCodeSigningFlags, name),
    QNL_PE_F(ProcessCodeSigningFlags, library_validation_enforced), QNL_PE_F(ProcessCodeSigningFlags, hardened_runtime),
    QNL_PE_F(ProcessCodeSigningFlags, code_signing_valid), QNL_PE_F(ProcessCodeSigningFlags, code_signing_enforced),
    QNL_PE_F(ProcessCodeSigningFlags, raw_flags));
QNL_PE_SCHEMA(LibraryValidationStatus) = qnl_wire::record<qnl_posture_evidence::LibraryValidationStatus>(
    "LibraryValidationStatus", QNL_PE_F(LibraryValidationStatus, all_enforced),
    QNL_PE_U(LibraryValidationStatus, processes_sampled), QNL_PE_U(LibraryValidationStatus, processes_enforced),
    QNL_PE_F(LibraryValidationStatus, processes));
QNL_PE_SCHEMA(AmfiStatus) = qnl_wire::record<qnl_posture_evidence::AmfiStatus>(
    "AmfiStatus", QNL_PE_F(AmfiStatus, enforcement_enabled), QNL_PE_F(AmfiStatus, developer_mode_enabled).omit_if_absent(),
    QNL_PE_F(AmfiStatus, library_validation).omit_if_absent());
QNL_PE_SCHEMA(SystemExtensionInfo) = qnl_wire::record<qnl_posture_evidence::SystemExtensionInfo>(
    "SystemExtensionInfo", QNL_PE_F(SystemExtensionInfo, bundle_id), QNL_PE_F(SystemExtensionInfo, team_id).omit_if_absent(),
    QNL_PE_F(SystemExtensionInfo, extension_type), QNL_PE_F(SystemExtensionInfo, state),
    QNL_PE_F(SystemExtensionInfo, version).omit_if_absent(), QNL_PE_F(SystemExtensionInfo, path).omit_if_absent());
QNL_PE_SCHEMA(SystemExtensionsSummary) = qnl_wire::record<qnl_posture_evidence::SystemExtensionsSummary>(
    "SystemExtensionsSummary", QNL_PE_U(SystemExtensionsSummary, total_count),
    QNL_PE_U(SystemExtensionsSummary, activated_count), QNL_PE_U(SystemExtensionsSummary, awaiting_approval_count),
    QNL_PE_F(SystemExtensionsSummary, extensions));

QNL_PE_SCHEMA(verification::Valid) = qnl_wire::struct_variant<qnl_posture_evidence::verification::Valid>(
    "ComponentVerificationResult::Valid", QNL_PE_F(verification::Valid, team_id).omit_if_absent());
QNL_PE_SCHEMA(verification::Invalid) = qnl_wire::struct_variant<qnl_posture_evidence::verification::Invalid>(
    "ComponentVerificationResult::Invalid", QNL_PE_F(verification::Invalid, error_detail).omit_if_absent());
QNL_PE_SCHEMA(verification::Error) = qnl_wire::struct_variant<qnl_posture_evidence::verification::Error>(
    "ComponentVerificationResult::Error", QNL_PE_F(verification::Error, error_detail));
QNL_PE_SCHEMA(ComponentVerificationResult) = qnl_wire::internal_enum<qnl_posture_evidence::ComponentVerificationResult>(
    "ComponentVerificationResult", "status", "valid", "invalid", "not_signed", "error");
QNL_PE_SCHEMA(SystemComponentVerification) = qnl_wire::record<qnl_posture_evidence::SystemComponentVerification>(
    "SystemComponentVerification", QNL_PE_F(SystemComponentVerification, path),
    QNL_PE_F(SystemComponentVerification, category), QNL_PE_F(SystemComponentVerification, result),
    QNL_PE_F(SystemComponentVerification, verified_at_unix));
QNL_PE_SCHEMA(SystemIntegrityVerification) = qnl_wire::record<qnl_posture_evidence::SystemIntegrityVerification>(
    "SystemIntegrityVerification", QNL_PE_F(SystemIntegrityVerification, verification_mode),
    QNL_PE_U(SystemIntegrityVerification, total_count), QNL_PE_U(SystemIntegrityVerification, valid_count),
    QNL_PE_U(SystemIntegrityVerification, invalid_count), QNL_PE_U(SystemIntegrityVerification, error_count),
    QNL_PE_F(SystemIntegrityVerification, all_valid), QNL_PE_F(SystemIntegrityVerification, components),
    QNL_PE_F(SystemIntegrityVerification, verified_at_unix));
QNL_PE_SCHEMA(MacOsSystemSecurity) = qnl_wire::record<qnl_posture_evidence::MacOsSystemSecurity>(
    "MacOsSystemSecurity", QNL_PE_F(MacOsSystemSecurity, sip_enabled), QNL_PE_F(MacOsSystemSecurity, sip_details),
    QNL_PE_F(MacOsSystemSecurity, gatekeeper_enabled),
    QNL_PE_F(MacOsSystemSecurity, gatekeeper_assessment_policy).omit_if_absent(),
    QNL_PE_F(MacOsSystemSecurity, kext_user_consent_enabled), QNL_PE_F(MacOsSystemSecurity, kext_allowed_team_ids),
    QNL_PE_F(MacOsSystemSecurity, kext_loading_policy).omit_if_absent(),
    QNL_PE_F(MacOsSystemSecurity, system_extensions).omit_if_absent(), QNL_PE_F(MacOsSystemSecurity, amfi).omit_if_absent(),
    QNL_PE_F(MacOsSystemSecurity, system_integrity).omit_if_absent(), QNL_PE_F(MacOsSystemSecurity, collected_at));
QNL_PE_SCHEMA(MacOsProcessSecurity) = qnl_wire::record<qnl_posture_evidence::MacOsProcessSecurity>(
    "MacOsProcessSecurity", QNL_PE_F(MacOsProcessSecurity, pid),
    QNL_PE_F(MacOsProcessSecurity, code_signature).omit_if_absent());

QNL_PE_SCHEMA(GatekeeperException) = qnl_wire::record<qnl_posture_evidence::GatekeeperException>(
    "GatekeeperException", QNL_PE_F(GatekeeperException, label), QNL_PE_F(GatekeeperException, enabled));
QNL_PE_SCHEMA(ApplicationNotarizationStatus) = qnl_wire::record<qnl_posture_evidence::ApplicationNotarizationStatus>(
    "ApplicationNotarizationStatus", QNL_PE_F(ApplicationNotarizationStatus, name),
    QNL_PE_F(ApplicationNotarizationStatus, path), QNL_PE_F(ApplicationNotarizationStatus, accepted),
    QNL_PE_F(ApplicationNotarizationStatus, source).omit_if_absent(),
    QNL_PE_F(ApplicationNotarizationStatus, ticket_stapled).omit_if_absent(),
    QNL_PE_F(ApplicationNotarizationStatus, discovery_location).omit_if_absent(),
    QNL_PE_F(ApplicationNotarizationStatus, ticket_validation).omit_if_absent());
QNL_PE_SCHEMA(ApplicationNotarizationSummary) = qnl_wire::record<qnl_posture_evidence::ApplicationNotarizationSummary>(
    "ApplicationNotarizationSummary", QNL_PE_F(ApplicationNotarizationSummary, collected_at),
    QNL_PE_U(ApplicationNotarizationSummary, total_assessed), QNL_PE_U(ApplicationNotarizationSummary, notarized_count),
    QNL_PE_U(ApplicationNotarizationSummary, app_store_count),
    QNL_PE_U(ApplicationNotarizationSummary, apple_system_count),
    QNL_PE_U(ApplicationNotarizationSummary, developer_id_count), QNL_PE_U(ApplicationNotarizationSummary, failed_count),
    QNL_PE_F(ApplicationNotarizationSummary, applications),
    QNL_PE_F(ApplicationNotarizationSummary, discovery_counts).omit_if_absent(),
    QNL_PE_F(ApplicationNotarizationSummary, gatekeeper_exceptions).omit_if_absent());

QNL_PE_SCHEMA(XProtectDetails) = qnl_wire::record<qnl_posture_evidence::XProtectDetails>(
    "XProtectDetails", QNL_PE_F(XProtectDetails, xprotect_version).omit_if_absent(),
    QNL_PE_F(XProtectDetails, xprotect_build_version).omit_if_absent(),
    QNL_PE_F(XProtectDetails, xprotect_last_updated).omit_if_absent(),
    QNL_PE_F(XProtectDetails, xprotect_remediator_version).omit_if_absent(),
    QNL_PE_F(XProtectDetails, xprotect_remediator_build_version).omit_if_absent(),
    QNL_PE_F(XProtectDetails, xprotect_remediator_last_updated).omit_if_absent());
QNL_PE_SCHEMA(MrtDetails) = qnl_wire::record<qnl_posture_evidence::MrtDetails>(
    "MrtDetails", QNL_PE_F(MrtDetails, version).omit_if_absent(), QNL_PE_F(MrtDetails, build_version).omit_if_absent(),
    QNL_PE_F(MrtDetails, last_updated).omit_if_absent());
QNL_PE_SCHEMA(detection::SystemExtension) = qnl_wire::struct_variant<qnl_posture_evidence::detection::SystemExtension>(
    "DetectionSource::SystemExtension", QNL_PE_F(detection::SystemExtension, bundle_id),
    QNL_PE_F(detection::SystemExtension, state).omit_if_absent());
QNL_PE_SCHEMA(detection::RunningProcess) = qnl_wire::struct_variant<qnl_posture_evidence::detection::RunningProcess>(
    "DetectionSource::RunningProcess", QNL_PE_F(detection::RunningProcess, process_name));
QNL_PE_SCHEMA(detection::IndicatorFile) = qnl_wire::struct_variant<qnl_posture_evidence::detection::IndicatorFile>(
    "DetectionSource::IndicatorFile", QNL_PE_F(detection::IndicatorFile, path));
QNL_PE_SCHEMA(detection::CliTool) = qnl_wire::struct_variant<qnl_posture_evidence::detection::CliTool>(
    "DetectionSource::CliTool", QNL_PE_F(detection::CliTool, path),
    QNL_PE_F(detection::CliTool, output_summary).omit_if_absent());
QNL_PE_SCHEMA(DetectionSource) = qnl_wire::internal_enum<qnl_posture_evidence::DetectionSource>(
    "DetectionSource", "method", "system_extension", "running_process", "indicator_file", "cli_tool");
QNL_PE_SCHEMA(MacOsAvProduct) = qnl_wire::record<qnl_posture_evidence::MacOsAvProduct>(
    "MacOsAvProduct", QNL_PE_F(MacOsAvProduct, display_name), QNL_PE_F(MacOsAvProduct, vendor),
    QNL_PE_F(MacOsAvProduct, is_installed), QNL_PE_F(MacOsAvProduct, is_running).omit_if_absent(),
    QNL_PE_F(MacOsAvProduct, version).omit_if_absent(), QNL_PE_F(MacOsAvProduct, detection_sources));
QNL_PE_SCHEMA(MacOsAntivirus) = qnl_wire::record<qnl_posture_evidence::MacOsAntivirus>(
    "MacOsAntivirus", QNL_PE_F(MacOsAntivirus, vendor), QNL_PE_F(MacOsAntivirus, enabled),
    QNL_PE_F(MacOsAntivirus, signature_version).omit_if_absent(), QNL_PE_F(MacOsAntivirus, signature_age_days).omit_if_absent(),
    QNL_PE_F(MacOsAntivirus, last_updated).omit_if_absent(), QNL_PE_F(MacOsAntivirus, collected_at),
    QNL_PE_F(MacOsAntivirus, xprotect_details).omit_if_absent(), QNL_PE_F(MacOsAntivirus, mrt_details).omit_if_absent(),
    QNL_PE_F(MacOsAntivirus, third_party_products).defaulted().omit_if_empty(),
    QNL_PE_F(MacOsAntivirus, gatekeeper_enabled).omit_if_absent(),
    QNL_PE_F(MacOsAntivirus, gatekeeper_assessment_policy).omit_if_absent());

#undef QNL_PE_SCHEMA
#undef QNL_PE_U
#undef QNL_PE_F
