#pragma once
// The Linux evidence of system security (SELinux, the active security modules, kernel lockdown,
// the hardening sysctls), process confinement (capability sets, seccomp), systemd services, local
// and logged-in users, volume encryption (LUKS with TPM-sealed keys), the MDM agent with the
// probes that failed, and the antivirus products with how each was found. Each record is declared
// once below; every reader and writer (JSON text and buffered values, compact and pretty JSON,
// JSON value, CBOR) comes from its table, built in linux_records.cpp.
//
// Writer rules differ per family: the kernel settings (`SelinuxStatus`, `SysctlHardening`) and
// the volume records write every key, null for what is unknown; the service, user, process, MDM
// and antivirus records leave an absent optional out, and the MDM errors and third-party products
// are left out when empty (an absent list reads back empty; null is refused).
//
//   LinuxEncryptionType t(std::in_place_index<5>, std::string("zfs"));
//   qnl_wire::to_json(t);   // {"unknown":"zfs"}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/small_parsers.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"

namespace qnl_posture_evidence {

// ---- kernel security ----
enum class PtraceScope : std::uint8_t { Classic, Restricted, Admin, Disabled };
using KptrRestrictMode = KptrRestrict;
using UnprivilegedBpfMode = UnprivilegedBpfSetting;
using UnprivilegedBpfState = UnprivilegedBpfSetting;

struct SelinuxStatus {
  bool enabled = false;
  bool enforcing = false;
  std::optional<std::string> policy_version;
  friend bool operator==(const SelinuxStatus&, const SelinuxStatus&) = default;
};

// A setting that could not be read is null; the four keys are always written.
struct SysctlHardening {
  std::optional<KptrRestrict> kptr_restrict;
  std::optional<bool> dmesg_restrict;
  std::optional<UnprivilegedBpfSetting> unprivileged_bpf_disabled;
  std::optional<PtraceScope> yama_ptrace_scope;
  friend bool operator==(const SysctlHardening&, const SysctlHardening&) = default;
};

struct LinuxSystemSecurity {
  SelinuxStatus selinux;
  std::vector<LinuxSecurityModule> lsm_modules;  // each its text ("apparmor", or the name as read)
  LockdownMode lockdown_mode = LockdownMode::None;
  SysctlHardening sysctl_hardening;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const LinuxSystemSecurity&, const LinuxSystemSecurity&) = default;
};

// ---- process confinement ----
// The five capability sets, one bit per capability number.
struct ProcessCapabilities {
  std::uint64_t inheritable = 0;
  std::uint64_t permitted = 0;
  std::uint64_t effective = 0;
  std::uint64_t bounding = 0;
  std::uint64_t ambient = 0;
  friend bool operator==(const ProcessCapabilities&, const ProcessCapabilities&) = default;
};

struct LinuxProcessSecurity {
  std::uint32_t pid = 0;
  ProcessCapabilities capabilities;
  SeccompMode seccomp_mode;
  std::optional<std::string> selinux_context;
  friend bool operator==(const LinuxProcessSecurity&, const LinuxProcessSecurity&) = default;
};

// ---- services ----
struct LinuxServiceInfo {
  std::string name;
  std::string active_state;  // as systemd reports it
  std::optional<std::string> unit_file_state;
  std::optional<std::string> description;
  friend bool operator==(const LinuxServiceInfo&, const LinuxServiceInfo&) = default;
};

struct LinuxInstalledServices {
  std::vector<LinuxServiceInfo> services;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const LinuxInstalledServices&, const LinuxInstalledServices&) = default;
};

// ---- users ----
struct LinuxUserAccount {
  std::string username;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;  // primary group
  std::optional<std::string> full_name;
  std::optional<std::string> home_dir;
  std::optional<std::string> shell;
  std::optional<std::vector<std::string>> groups;  // absent: not looked up; [] none
  friend bool operator==(const LinuxUserAccount&, const LinuxUserAccount&) = default;
};

struct LinuxLocalUsers {
  std::vector<LinuxUserAccount> users;
  std::uint64_t total_count = 0;  // the collector's; never checked against `users`
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const LinuxLocalUsers&, const LinuxLocalUsers&) = default;
};

struct LinuxLoggedInUser {
  std::string username;
  std::uint32_t uid = 0;
  std::optional<std::string> tty;
  std::optional<qnl_wire::UtcTimestamp> login_time;
  std::optional<std::string> remote_host;
  friend bool operator==(const LinuxLoggedInUser&, const LinuxLoggedInUser&) = default;
};

struct LinuxLoggedInUsers {
  std::vector<LinuxLoggedInUser> users;
  std::uint64_t total_count = 0;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const LinuxLoggedInUsers&, const LinuxLoggedInUsers&) = default;
};

// ---- volume encryption ----
// "luks1", "luks2", "plain", "verity", "integrity", or {"unknown": text} for a type the collector
// did not classify.
struct LinuxEncryptionType
    : qnl_wire::Enum<qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit, std::string> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(LinuxEncryptionType);
  QNL_WIRE_VARIANT_EQUALITY(LinuxEncryptionType);
};

struct TpmSealedKeyInfo {
  std::string token_type;
  std::vector<std::uint32_t> pcr_policy;  // PCR indices of the sealing policy
  std::string pcr_bank;
  friend bool operator==(const TpmSealedKeyInfo&, const TpmSealedKeyInfo&) = default;
};

struct LuksDetailedInfo {
  std::string uuid;
  std::string version;
  std::optional<TpmSealedKeyInfo> tpm_sealed;  // null: no TPM-sealed key
  friend bool operator==(const LuksDetailedInfo&, const LuksDetailedInfo&) = default;
};

struct LinuxEncryptedVolumeInfo {
  std::string device_path;
  std::optional<std::string> dm_name;
  std::optional<std::string> dm_uuid;
  std::optional<std::string> mount_point;
  LinuxEncryptionType encryption_type;
  std::optional<LuksDetailedInfo> detailed_info;
  friend bool operator==(const LinuxEncryptedVolumeInfo&, const LinuxEncryptedVolumeInfo&) = default;
};

struct LinuxVolumeEncryptionSummary {
  std::vector<LinuxEncryptedVolumeInfo> encrypted_volumes;
  LinuxVolumeDetectionMethod detection_method = LinuxVolumeDetectionMethod::ProcMountinfo;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const LinuxVolumeEncryptionSummary&, const LinuxVolumeEncryptionSummary&) = default;
};

// ---- MDM ----
struct MdmProbeError {
  std::optional<LinuxMdmProvider> provider;
  std::string source;
  std::string message;
  friend bool operator==(const MdmProbeError&, const MdmProbeError&) = default;
};

struct LinuxMdmInfo {
  bool is_enrolled = false;
  std::optional<LinuxMdmProvider> provider;
  std::optional<std::string> provider_name;
  std::optional<std::string> organization;
  std::optional<std::string> server_url;
  std::optional<std::string> device_id;
  std::optional<bool> service_active;
  std::optional<std::string> agent_version;
  qnl_wire::UtcTimestamp collected_at;
  std::vector<MdmProbeError> detection_errors;
  friend bool operator==(const LinuxMdmInfo&, const LinuxMdmInfo&) = default;
};

// ---- antivirus ----
struct DetectedBySystemdService {
  std::string service_name;
  std::optional<std::string> active_state;
  friend bool operator==(const DetectedBySystemdService&, const DetectedBySystemdService&) = default;
};
struct DetectedByRunningProcess {
  std::string process_name;
  friend bool operator==(const DetectedByRunningProcess&, const DetectedByRunningProcess&) = default;
};
struct DetectedByIndicatorFile {
  std::string path;
  friend bool operator==(const DetectedByIndicatorFile&, const DetectedByIndicatorFile&) = default;
};
struct DetectedByCliTool {
  std::string path;
  std::optional<std::string> output_summary;
  friend bool operator==(const DetectedByCliTool&, const DetectedByCliTool&) = default;
};
// {"method": "systemd_service" | "running_process" | "indicator_file" | "cli_tool", ...fields}.
struct LinuxDetectionSource
    : qnl_wire::Enum<DetectedBySystemdService, DetectedByRunningProcess, DetectedByIndicatorFile, DetectedByCliTool> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(LinuxDetectionSource);
  QNL_WIRE_VARIANT_EQUALITY(LinuxDetectionSource);
};

struct LinuxAvProduct {
  std::string display_name;
  std::string vendor;
  bool is_installed = false;
  std::optional<bool> is_running;
  std::optional<std::string> version;
  std::vector<LinuxDetectionSource> detection_sources;  // always written, [] included
  friend bool operator==(const LinuxAvProduct&, const LinuxAvProduct&) = default;
};

struct LinuxAntivirus {
  std::string vendor;
  bool enabled = false;
  std::optional<std::string> signature_version;
  std::optional<std::uint32_t> signature_age_days;
  std::optional<qnl_wire::UtcTimestamp> last_updated;
  qnl_wire::UtcTimestamp collected_at;
  std::vector<LinuxAvProduct> third_party_products;
  friend bool operator==(const LinuxAntivirus&, const LinuxAntivirus&) = default;
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// The codecs are built in linux_records.cpp, not in each file that uses them.
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PtraceScope);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SelinuxStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SysctlHardening);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxSystemSecurity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ProcessCapabilities);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxProcessSecurity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxServiceInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxInstalledServices);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxUserAccount);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxLocalUsers);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxLoggedInUser);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxLoggedInUsers);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxEncryptionType);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::TpmSealedKeyInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LuksDetailedInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxEncryptedVolumeInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxVolumeEncryptionSummary);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MdmProbeError);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxMdmInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DetectedBySystemdService);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DetectedByRunningProcess);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DetectedByIndicatorFile);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DetectedByCliTool);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxDetectionSource);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxAvProduct);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxAntivirus);

#define QNL_PE_F(T, m) qnl_wire::field<&qnl_posture_evidence::T::m>(#m)
#define QNL_PE_SCHEMA(T) \
  template <>            \
  inline constexpr auto qnl_wire::schema<qnl_posture_evidence::T>

QNL_PE_SCHEMA(PtraceScope) = qnl_wire::unit_enum<qnl_posture_evidence::PtraceScope>(
    "PtraceScope", "classic", "restricted", "admin", "disabled");
QNL_PE_SCHEMA(SelinuxStatus) = qnl_wire::record<qnl_posture_evidence::SelinuxStatus>(
    "SelinuxStatus", QNL_PE_F(SelinuxStatus, enabled), QNL_PE_F(SelinuxStatus, enforcing),
    QNL_PE_F(SelinuxStatus, policy_version));
QNL_PE_SCHEMA(SysctlHardening) = qnl_wire::record<qnl_posture_evidence::SysctlHardening>(
    "SysctlHardening", QNL_PE_F(SysctlHardening, kptr_restrict), QNL_PE_F(SysctlHardening, dmesg_restrict),
    QNL_PE_F(SysctlHardening, unprivileged_bpf_disabled), QNL_PE_F(SysctlHardening, yama_ptrace_scope));
QNL_PE_SCHEMA(LinuxSystemSecurity) = qnl_wire::record<qnl_posture_evidence::LinuxSystemSecurity>(
    "LinuxSystemSecurity", QNL_PE_F(LinuxSystemSecurity, selinux), QNL_PE_F(LinuxSystemSecurity, lsm_modules),
    QNL_PE_F(LinuxSystemSecurity, lockdown_mode), QNL_PE_F(LinuxSystemSecurity, sysctl_hardening),
    QNL_PE_F(LinuxSystemSecurity, collected_at));

QNL_PE_SCHEMA(ProcessCapabilities) = qnl_wire::record<qnl_posture_evidence::ProcessCapabilities>(
    "ProcessCapabilities", QNL_PE_F(ProcessCapabilities, inheritable), QNL_PE_F(ProcessCapabilities, permitted),
    QNL_PE_F(ProcessCapabilities, effective), QNL_PE_F(ProcessCapabilities, bounding),
    QNL_PE_F(ProcessCapabilities, ambient));
QNL_PE_SCHEMA(LinuxProcessSecurity) = qnl_wire::record<qnl_posture_evidence::LinuxProcessSecurity>(
    "LinuxProcessSecurity", QNL_PE_F(LinuxProcessSecurity, pid), QNL_PE_F(LinuxProcessSecurity, capabilities),
    QNL_PE_F(LinuxProcessSecurity, seccomp_mode), QNL_PE_F(LinuxProcessSecurity, selinux_context).omit_if_absent());

QNL_PE_SCHEMA(LinuxServiceInfo) = qnl_wire::record<qnl_posture_evidence::LinuxServiceInfo>(
    "LinuxServiceInfo", QNL_PE_F(LinuxServiceInfo, name), QNL_PE_F(LinuxServiceInfo, active_state),
    QNL_PE_F(LinuxServiceInfo, unit_file_state).omit_if_absent(),
    QNL_PE_F(LinuxServiceInfo, description).omit_if_absent());
QNL_PE_SCHEMA(LinuxInstalledServices) = qnl_wire::record<qnl_posture_evidence::LinuxInstalledServices>(
    "LinuxInstalledServices", QNL_PE_F(LinuxInstalledServices, services),
    QNL_PE_F(LinuxInstalledServices, collected_at));

QNL_PE_SCHEMA(LinuxUserAccount) = qnl_wire::record<qnl_posture_evidence::LinuxUserAccount>(
    "LinuxUserAccount", QNL_PE_F(LinuxUserAccount, username), QNL_PE_F(LinuxUserAccount, uid),
    QNL_PE_F(LinuxUserAccount, gid), QNL_PE_F(LinuxUserAccount, full_name).omit_if_absent(),
    QNL_PE_F(LinuxUserAccount, home_dir).omit_if_absent(), QNL_PE_F(LinuxUserAccount, shell).omit_if_absent(),
    QNL_PE_F(LinuxUserAccount, groups).omit_if_absent());
QNL_PE_SCHEMA(LinuxLocalUsers) = qnl_wire::record<qnl_posture_evidence::LinuxLocalUsers>(
    "LinuxLocalUsers", QNL_PE_F(LinuxLocalUsers, users),
    QNL_PE_F(LinuxLocalUsers, total_count).with<qnl_wire::UsizeCodec>(), QNL_PE_F(LinuxLocalUsers, collected_at));
QNL_PE_SCHEMA(LinuxLoggedInUser) = qnl_wire::record<qnl_posture_evidence::LinuxLoggedInUser>(
    "LinuxLoggedInUser", QNL_PE_F(LinuxLoggedInUser, username), QNL_PE_F(LinuxLoggedInUser, uid),
    QNL_PE_F(LinuxLoggedInUser, tty).omit_if_absent(), QNL_PE_F(LinuxLoggedInUser, login_time).omit_if_absent(),
    QNL_PE_F(LinuxLoggedInUser, remote_host).omit_if_absent());
QNL_PE_SCHEMA(LinuxLoggedInUsers) = qnl_wire::record<qnl_posture_evidence::LinuxLoggedInUsers>(
    "LinuxLoggedInUsers", QNL_PE_F(LinuxLoggedInUsers, users),
    QNL_PE_F(LinuxLoggedInUsers, total_count).with<qnl_wire::UsizeCodec>(),
    QNL_PE_F(LinuxLoggedInUsers, collected_at));

QNL_PE_SCHEMA(LinuxEncryptionType) = qnl_wire::external_enum<qnl_posture_evidence::LinuxEncryptionType>(
    "LinuxEncryptionType", "luks1", "luks2", "plain", "verity", "integrity", "unknown");
QNL_PE_SCHEMA(TpmSealedKeyInfo) = qnl_wire::record<qnl_posture_evidence::TpmSealedKeyInfo>(
    "TpmSealedKeyInfo", QNL_PE_F(TpmSealedKeyInfo, token_type), QNL_PE_F(TpmSealedKeyInfo, pcr_policy),
    QNL_PE_F(TpmSealedKeyInfo, pcr_bank));
QNL_PE_SCHEMA(LuksDetailedInfo) = qnl_wire::record<qnl_posture_evidence::LuksDetailedInfo>(
    "LuksDetailedInfo", QNL_PE_F(LuksDetailedInfo, uuid), QNL_PE_F(LuksDetailedInfo, version),
    QNL_PE_F(LuksDetailedInfo, tpm_sealed));
QNL_PE_SCHEMA(LinuxEncryptedVolumeInfo) = qnl_wire::record<qnl_posture_evidence::LinuxEncryptedVolumeInfo>(
    "LinuxEncryptedVolumeInfo", QNL_PE_F(LinuxEncryptedVolumeInfo, device_path),
    QNL_PE_F(LinuxEncryptedVolumeInfo, dm_name), QNL_PE_F(LinuxEncryptedVolumeInfo, dm_uuid),
    QNL_PE_F(LinuxEncryptedVolumeInfo, mount_point), QNL_PE_F(LinuxEncryptedVolumeInfo, encryption_type),
    QNL_PE_F(LinuxEncryptedVolumeInfo, detailed_info));
QNL_PE_SCHEMA(LinuxVolumeEncryptionSummary) = qnl_wire::record<qnl_posture_evidence::LinuxVolumeEncryptionSummary>(
    "LinuxVolumeEncryptionSummary", QNL_PE_F(LinuxVolumeEncryptionSummary, encrypted_volumes),
    QNL_PE_F(LinuxVolumeEncryptionSummary, detection_method), QNL_PE_F(LinuxVolumeEncryptionSummary, collected_at));

QNL_PE_SCHEMA(MdmProbeError) = qnl_wire::record<qnl_posture_evidence::MdmProbeError>(
    "MdmProbeError", QNL_PE_F(MdmProbeError, provider).omit_if_absent(), QNL_PE_F(MdmProbeError, source),
    QNL_PE_F(MdmProbeError, message));
QNL_PE_SCHEMA(LinuxMdmInfo) = qnl_wire::record<qnl_posture_evidence::LinuxMdmInfo>(
    "LinuxMdmInfo", QNL_PE_F(LinuxMdmInfo, is_enrolled), QNL_PE_F(LinuxMdmInfo, provider).omit_if_absent(),
    QNL_PE_F(LinuxMdmInfo, provider_name).omit_if_absent(), QNL_PE_F(LinuxMdmInfo, organization).omit_if_absent(),
    QNL_PE_F(LinuxMdmInfo, server_url).omit_if_absent(), QNL_PE_F(LinuxMdmInfo, device_id).omit_if_absent(),
    QNL_PE_F(LinuxMdmInfo, service_active).omit_if_absent(), QNL_PE_F(LinuxMdmInfo, agent_version).omit_if_absent(),
    QNL_PE_F(LinuxMdmInfo, collected_at), QNL_PE_F(LinuxMdmInfo, detection_errors).defaulted().omit_if_empty());

QNL_PE_SCHEMA(DetectedBySystemdService) = qnl_wire::struct_variant<qnl_posture_evidence::DetectedBySystemdService>(
    "LinuxDetectionSource::SystemdService", QNL_PE_F(DetectedBySystemdService, service_name),
    QNL_PE_F(DetectedBySystemdService, active_state).omit_if_absent());
QNL_PE_SCHEMA(DetectedByRunningProcess) = qnl_wire::struct_variant<qnl_posture_evidence::DetectedByRunningProcess>(
    "LinuxDetectionSource::RunningProcess", QNL_PE_F(DetectedByRunningProcess, process_name));
QNL_PE_SCHEMA(DetectedByIndicatorFile) = qnl_wire::struct_variant<qnl_posture_evidence::DetectedByIndicatorFile>(
    "LinuxDetectionSource::IndicatorFile", QNL_PE_F(DetectedByIndicatorFile, path));
QNL_PE_SCHEMA(DetectedByCliTool) = qnl_wire::struct_variant<qnl_posture_evidence::DetectedByCliTool>(
    "LinuxDetectionSource::CliTool", QNL_PE_F(DetectedByCliTool, path),
    QNL_PE_F(DetectedByCliTool, output_summary).omit_if_absent());
QNL_PE_SCHEMA(LinuxDetectionSource) = qnl_wire::internal_enum<qnl_posture_evidence::LinuxDetectionSource>(
    "LinuxDetectionSource", "method", "systemd_service", "running_process", "indicator_file", "cli_tool");

QNL_PE_SCHEMA(LinuxAvProduct) = qnl_wire::record<qnl_posture_evidence::LinuxAvProduct>(
    "LinuxAvProduct", QNL_PE_F(LinuxAvProduct, display_name), QNL_PE_F(LinuxAvProduct, vendor),
    QNL_PE_F(LinuxAvProduct, is_installed), QNL_PE_F(LinuxAvProduct, is_running).omit_if_absent(),
    QNL_PE_F(LinuxAvProduct, version).omit_if_absent(), QNL_PE_F(LinuxAvProduct, detection_sources));
QNL_PE_SCHEMA(LinuxAntivirus) = qnl_wire::record<qnl_posture_evidence::LinuxAntivirus>(
    "LinuxAntivirus", QNL_PE_F(LinuxAntivirus, vendor), QNL_PE_F(LinuxAntivirus, enabled),
    QNL_PE_F(LinuxAntivirus, signature_version).omit_if_absent(),
    QNL_PE_F(LinuxAntivirus, signature_age_days).omit_if_absent(),
    QNL_PE_F(LinuxAntivirus, last_updated).omit_if_absent(), QNL_PE_F(LinuxAntivirus, collected_at),
    QNL_PE_F(LinuxAntivirus, third_party_products).defaulted().omit_if_empty());

#undef QNL_PE_SCHEMA
#undef QNL_PE_F
