#pragma once
// The vocabularies that the evidence records share, each declared once with its wire names
// (JSON and CBOR read and write them from these tables).
//
// Unit enums travel as their wire name. Open vocabularies (a closed list plus one variant that
// carries text: `CpuArchitecture`, `MacOsVersion`, ...) are a struct of the kind and the carried
// text; the carried text travels as a one-entry object {"other": text} (the open variant's wire
// name as key). Text vocabularies (`LinuxMdmProvider`, `NotarizationSource`) travel as their text
// form: a known name, or the carried text itself. Flag sets travel as a list of names
// (`FirewallProfileSet`) or as one text that CBOR carries as the bits (`BinaryAccessFlags`,
// `ExecLayerSet`).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_posture_evidence/linux_info.hpp"
#include "qnl_wire/record.hpp"
#include "qv_ai_domain/attestation_records.hpp"
#include "qv_ai_domain/key_vocabulary.hpp"
#include "qv_ai_domain/os_family.hpp"

namespace qnl_posture_evidence {

// ---- shared with the key vocabulary ----
using DigestAlgorithm = foundation::DigestAlgorithm;      // "none", "sha1", ..., "sha3_512"
using SignatureAlgorithm = foundation::SigningAlgorithm;  // "rsa256", ..., "ml-dsa-87"
using SignatureFamily = qv_ai_domain::SignatureFamily;    // "null", "rsa", ..., "mldsa"
using AseKeyCurve = foundation::EccCurve;                 // "P256", "P384"
// A digest as the credential store keeps it: {"algorithm", "digest": [bytes as numbers]}.
using DigestData = qv_ai_domain::DigestData;

// ---- platform and firewall ----
enum class OsPlatform : std::uint8_t { Linux, Windows, MacOs, Ios, Unknown };
using Platform = OsPlatform;
enum class FirewallAction : std::uint8_t { Accept, Drop, Reject, Unknown };
enum class RuleDirection : std::uint8_t { Inbound, Outbound, Forward };
using FirewallDirection = RuleDirection;
enum class FirewallEnabledStatus : std::uint8_t {
  VerifiedEnabled, EnabledViaDaemon, VerifiedDisabled, UnknownNoPrivileges, NotDetected
};
using FirewallStatus = FirewallEnabledStatus;
enum class FirewallFramework : std::uint8_t { Nftables, Iptables, IptablesNftCompat, None };
using LinuxFirewallBackend = FirewallFramework;

// The profiles a Windows firewall rule applies to: domain (1), private (2), public (4); written
// as the list of the names whose bit is set, in that order (other bits are ignored).
struct FirewallProfileSet {
  static constexpr std::uint8_t kDomain = 1, kPrivate = 2, kPublic = 4;
  std::uint8_t bits = 0;
  std::vector<std::string_view> names() const;
  friend bool operator==(const FirewallProfileSet&, const FirewallProfileSet&) = default;
};

// ---- executables ----
enum class SignatureStatus : std::uint8_t { Valid, Invalid, NotSigned, Unknown };
enum class BinaryClass : std::uint8_t { Bit32, Bit64 };
struct CpuArchitecture {
  enum class Kind : std::uint8_t { X86_64, Aarch64, X86, Arm, Riscv64, Powerpc64, Wasm32, Other };
  static constexpr std::size_t kCount = 8;
  Kind kind = Kind::X86_64;
  std::string other;  // the architecture's own name (Other)
  friend bool operator==(const CpuArchitecture&, const CpuArchitecture&) = default;
};

// ---- 42.210 unit enums ----
enum class LockStatus : std::uint8_t { Unlocked, Locked };
enum class ContentOffset : std::uint8_t { Head, Tail };
enum class SecureBootEnabled : std::uint8_t { Enabled, Partially, Disabled, Unknown };
enum class SessionState : std::uint8_t { Active, Connected, Disconnected, Idle, Down, Unknown };
using SessionConnectionState = SessionState;
enum class SessionType : std::uint8_t { Console, RdpTcp, Rdp, Unknown };
using WindowsSessionType = SessionType;
enum class CodesignVerificationMode : std::uint8_t { Deep, Strict, DeepStrict };
enum class AppLockerEnforcementMode : std::uint8_t { NotConfigured, AuditOnly, Enforced };
enum class SystemComponentCategory : std::uint8_t { Binary, Service };
enum class ElamDetectionMethod : std::uint8_t { Wbcl, WbclAndRegistry, RegistryOnly };
enum class BitLockerDetectionMethod : std::uint8_t { Wmi, WmiWithKeyProtectors, WmiWithBootAttestation, ShellProperties };
enum class BitLockerVolumeType : std::uint8_t { System, Fixed, Removable };
enum class WindowsMdmEnrollmentType : std::uint8_t {
  MdmOnly, AzureAdJoin, HybridAzureAdJoin, DomainJoin, Unknown, NotEnrolled
};
enum class MacOsMdmEnrollmentType : std::uint8_t { UserApproved, Dep, Unknown };
enum class FileContentsError : std::uint8_t { PermissionDenied, Io };
enum class InterfaceState : std::uint8_t { Up, Down, Unknown };
enum class IntegrityLevel : std::uint8_t { Untrusted, Low, Medium, MediumPlus, High, System, Unknown };
enum class ConfFormat : std::uint8_t { Toml, Json, Ini, Env };
enum class UnprivilegedBpfSetting : std::uint8_t { Allowed, OnceDisabled, Permanent };
enum class DangerousPrivilege : std::uint8_t {
  SeDebugPrivilege, SeImpersonatePrivilege, SeAssignPrimaryTokenPrivilege, SeTcbPrivilege, SeLoadDriverPrivilege,
  SeRestorePrivilege, SeTakeOwnershipPrivilege, SeBackupPrivilege
};
// The attestation-key attribute enum is declared once, in qv-ai-domain.
using TpmObjectAttribute = qv_ai_domain::TpmAkAttribute;
enum class AppleSiliconVariant : std::uint8_t { Base, Pro, Max, Ultra };

// ---- enums of the value field writers ----
enum class L1Policy : std::uint8_t { Required, BestEffort, Disabled };
// The operating-system family is declared once, in qv-ai-domain.
using OsFamily = qv_ai_domain::OsFamily;
enum class LockdownMode : std::uint8_t { None, Integrity, Confidentiality, Unknown };
enum class ProtectionStatus : std::uint8_t { On, Off, Unknown };
enum class ExecInputMode : std::uint8_t { KernelHookPreExec, PostExecNotify, PolicyQuery };
enum class MonitorMechanism : std::uint8_t { Fanotify, Ebpf, Etw, EndpointSecurity, ProcPolling };
enum class WdacEnforcementMode : std::uint8_t { NotConfigured, Audit, Enforced, Unknown };
enum class SkipReason : std::uint8_t { DeadlineBudget, BinaryUnavailable, PathUnresolved, MaxDepthExceeded };
using LayerSkipReason = SkipReason;
enum class SecurityProductState : std::uint8_t { On, Off, Snoozed, Expired };
enum class RecordedExecDecision : std::uint8_t { Allow, AllowAndEmit, Deny };
enum class UnixSocketState : std::uint8_t { Unconnected, Connecting, Connected, Disconnecting };
enum class FileVaultConversionStatus : std::uint8_t { Encrypting, Decrypting, Paused };
enum class LinuxVolumeDetectionMethod : std::uint8_t { ProcMountinfo, DeviceMapper, Libcryptsetup };
enum class ScanTargetKind : std::uint8_t { Binary, Script, Archive };
enum class DriverSigningEnforcementMode : std::uint8_t { Ignore, Warn, Block, Unknown };
enum class AsrAction : std::uint8_t { Disabled, Block, Audit, Warn };
enum class KptrRestrict : std::uint8_t { Off, User, Strict };
enum class SigmaLevel : std::uint8_t { Informational, Low, Medium, High, Critical };
using Severity = SigmaLevel;

// {"unknown": 7} for a mode the system does not name.
struct SeccompMode : qnl_wire::Enum<qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit, std::uint8_t> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(SeccompMode);
  QNL_WIRE_VARIANT_EQUALITY(SeccompMode);
};
struct EnvScopeProcess {
  std::uint32_t pid = 0;
  friend bool operator==(const EnvScopeProcess&, const EnvScopeProcess&) = default;
};
// "system", "user", or {"process": {"pid": 4242}}.
struct EnvScope : qnl_wire::Enum<qnl_wire::Unit, qnl_wire::Unit, EnvScopeProcess> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(EnvScope);
  QNL_WIRE_VARIANT_EQUALITY(EnvScope);
};

// ---- open vocabularies ({"<open name>": text} for the carried text) ----
struct SystemExtensionType {
  enum class Kind : std::uint8_t { DriverKit, NetworkExtension, EndpointSecurity, Other };
  static constexpr std::size_t kCount = 4;
  Kind kind = Kind::DriverKit;
  std::string other;
  friend bool operator==(const SystemExtensionType&, const SystemExtensionType&) = default;
};
struct FileVaultEncryptionClassification {
  enum class Kind : std::uint8_t { ApfsNative, FileVault2, CoreStorage, Unknown };
  static constexpr std::size_t kCount = 4;
  Kind kind = Kind::ApfsNative;
  std::string other;  // the unrecognised classification (Unknown)
  friend bool operator==(const FileVaultEncryptionClassification&, const FileVaultEncryptionClassification&) = default;
};
using FileVaultEncryptionType = FileVaultEncryptionClassification;
struct AppleSiliconGeneration {
  enum class Kind : std::uint8_t { M1, M2, M3, M4, Other };
  static constexpr std::size_t kCount = 5;
  Kind kind = Kind::M1;
  std::string other;
  friend bool operator==(const AppleSiliconGeneration&, const AppleSiliconGeneration&) = default;
};
struct MacOsVersion {
  enum class Kind : std::uint8_t {
    Tahoe, Sequoia, Sonoma, Ventura, Monterey, BigSur, Catalina, Mojave, HighSierra, Sierra, ElCapitan, Yosemite,
    Mavericks, Other
  };
  static constexpr std::size_t kCount = 14;
  Kind kind = Kind::Tahoe;
  std::string other;
  friend bool operator==(const MacOsVersion&, const MacOsVersion&) = default;
};
struct IosVersion {
  enum class Kind : std::uint8_t { IOS26, IOS18, IOS17, IOS16, IOS15, Other };
  static constexpr std::size_t kCount = 6;
  Kind kind = Kind::IOS26;
  std::string other;
  friend bool operator==(const IosVersion&, const IosVersion&) = default;
};
// LinuxDistro (linux_info.hpp): the capitalised names ("Ubuntu", ..., "NethServer"), {"Other": text};
// its text form is the lower-case snake name ("rocky_linux") or the carried text.
std::string fmt(const LinuxDistro& d);
// Windows releases: wire names "Windows10", ..., "Server2025", {"Other": text}; the text form is
// lower case ("windows11") and "other" for the open variant, without its text.
struct WindowsVersion {
  enum class Kind : std::uint8_t { Windows10, Windows11, Server2016, Server2019, Server2022, Server2025, Other };
  static constexpr std::size_t kCount = 7;
  Kind kind = Kind::Windows10;
  std::string other;
  std::string fmt() const;
  friend bool operator==(const WindowsVersion&, const WindowsVersion&) = default;
};
enum class RegistryHive : std::uint8_t { Hklm, Hkcu, Hkcr, Hku, HkCurrentConfig };

// ---- text vocabularies (a known name, or the carried text itself) ----
struct NotarizationSource {
  enum class Kind : std::uint8_t { NotarizedDeveloperId, MacAppStore, AppleSystem, DeveloperId, Other };
  static constexpr std::size_t kCount = 5;
  Kind kind = Kind::NotarizedDeveloperId;
  std::string other;
  friend bool operator==(const NotarizationSource&, const NotarizationSource&) = default;
};
struct LinuxMdmProvider {
  enum class Kind : std::uint8_t { MicrosoftIntune, JumpCloud, WorkspaceOne, Fleet, Landscape, Other };
  static constexpr std::size_t kCount = 6;
  Kind kind = Kind::MicrosoftIntune;
  std::string other;
  // "microsoft_intune", ..., or the carried text.
  std::string fmt() const;
  friend bool operator==(const LinuxMdmProvider&, const LinuxMdmProvider&) = default;
};

// ---- chip type ----
struct AppleSiliconChip {
  AppleSiliconGeneration generation;
  AppleSiliconVariant variant = AppleSiliconVariant::Base;
  friend bool operator==(const AppleSiliconChip&, const AppleSiliconChip&) = default;
};
struct IntelChip {
  std::string model;
  friend bool operator==(const IntelChip&, const IntelChip&) = default;
};
// {"apple_silicon": {"generation", "variant"}}, {"intel": {"model"}}, {"unknown": text}.
struct MacOsChipType : qnl_wire::Enum<AppleSiliconChip, IntelChip, std::string> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(MacOsChipType);
  QNL_WIRE_VARIANT_EQUALITY(MacOsChipType);
};

// ---- flag sets written as text ----
// "AVAILABLE | LOADED_FROM_PATH"; bits without a name follow as "0x10"; "" for none.
struct BinaryAccessFlags {
  static constexpr std::uint8_t kAvailable = 1, kFromKernelFd = 2, kLoadedFromPath = 4, kNotReadable = 8;
  std::uint8_t bits = 0;
  std::string text() const;
  friend bool operator==(const BinaryAccessFlags&, const BinaryAccessFlags&) = default;
};
// "PATH_PATTERN | YARA"; bits 0x40 and up have no name.
struct ExecLayerSet {
  static constexpr std::uint16_t kPathPattern = 0x1, kSigma = 0x2, kHash = 0x4, kYara = 0x8, kScriptAnalysis = 0x10,
                                 kChainedExec = 0x20;
  std::uint16_t bits = 0;
  std::string text() const;
  friend bool operator==(const ExecLayerSet&, const ExecLayerSet&) = default;
};

// One flag of a flag table.
struct FlagName {
  std::uint64_t bits;
  std::string_view name;
};
// The names of the flags wholly set in `value`, in table order, joined by " | "; the remaining
// bits as "0x" and lower-case hexadecimal; "" for an empty set.
std::string flag_set_text(std::uint64_t value, std::span<const FlagName> table);
// The reverse of `flag_set_text` ("" gives 0): "unknown flag `X`" for a name outside the table.
std::expected<std::uint64_t, std::string> parse_flag_set_text(std::string_view text,
                                                              std::span<const FlagName> table);

// A 32-bit mask as "0x" and at least four upper-case hexadecimal digits ("0x007F", "0x12345").
std::string format_bitmask_text(const std::uint32_t& v);
std::expected<std::uint32_t, std::string> parse_bitmask_text(std::string_view text);
using BitmaskTextCodec = qnl_wire::TextCodec<std::uint32_t, &parse_bitmask_text, &format_bitmask_text>;

// The policy action names of rule-pack manifests: "allow" 0, "allow_and_emit" 1, "deny" 2
// (whole text, case-sensitive); otherwise "unknown variant `x`, expected one of ...".
std::expected<std::size_t, std::string> raw_policy_action_variant_from_text(std::string_view text);

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// Hand-made codecs (library code): the open, text and flag vocabularies.
template <> struct qnl_wire::Codec<qnl_posture_evidence::CpuArchitecture> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::SystemExtensionType> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::FileVaultEncryptionClassification> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::AppleSiliconGeneration> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::MacOsVersion> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::IosVersion> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::WindowsVersion> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::LinuxDistro> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::NotarizationSource> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::LinuxMdmProvider> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::FirewallProfileSet> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::BinaryAccessFlags> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::ExecLayerSet> { static const TypeOps& ops(); };


template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::OsPlatform> = qnl_wire::unit_enum<qnl_posture_evidence::OsPlatform>(
    "OsPlatform", "linux", "windows", "mac_os", "ios", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FirewallAction> =
    qnl_wire::unit_enum<qnl_posture_evidence::FirewallAction>("FirewallAction", "accept", "drop", "reject", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::RuleDirection> =
    qnl_wire::unit_enum<qnl_posture_evidence::RuleDirection>("RuleDirection", "inbound", "outbound", "forward");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FirewallEnabledStatus> =
    qnl_wire::unit_enum<qnl_posture_evidence::FirewallEnabledStatus>("FirewallEnabledStatus", "verified-enabled",
                                                                      "enabled-via-daemon", "verified-disabled",
                                                                      "unknown-no-privileges", "not-detected");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FirewallFramework> =
    qnl_wire::unit_enum<qnl_posture_evidence::FirewallFramework>("FirewallFramework", "nftables", "iptables",
                                                                  "iptables_nft_compat", "none");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SignatureStatus> =
    qnl_wire::unit_enum<qnl_posture_evidence::SignatureStatus>("SignatureStatus", "valid", "invalid", "not_signed", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::BinaryClass> =
    qnl_wire::unit_enum<qnl_posture_evidence::BinaryClass>("BinaryClass", "bit32", "bit64");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::RegistryHive> = qnl_wire::unit_enum<qnl_posture_evidence::RegistryHive>(
    "RegistryHive", "hklm", "hkcu", "hkcr", "hku", "hk_current_config");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::LockStatus> =
    qnl_wire::unit_enum<qnl_posture_evidence::LockStatus>("LockStatus", "unlocked", "locked");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ContentOffset> =
    qnl_wire::unit_enum<qnl_posture_evidence::ContentOffset>("ContentOffset", "head", "tail");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SecureBootEnabled> =
    qnl_wire::unit_enum<qnl_posture_evidence::SecureBootEnabled>("SecureBootEnabled", "enabled", "partially", "disabled",
                                                                  "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SessionState> = qnl_wire::unit_enum<qnl_posture_evidence::SessionState>(
    "SessionState", "active", "connected", "disconnected", "idle", "down", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SessionType> =
    qnl_wire::unit_enum<qnl_posture_evidence::SessionType>("WindowsSessionType", "console", "rdp_tcp", "rdp", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::CodesignVerificationMode> =
    qnl_wire::unit_enum<qnl_posture_evidence::CodesignVerificationMode>("CodesignVerificationMode", "Deep", "Strict",
                                                                         "DeepStrict");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::AppLockerEnforcementMode> =
    qnl_wire::unit_enum<qnl_posture_evidence::AppLockerEnforcementMode>("AppLockerEnforcementMode", "not_configured",
                                                                         "audit_only", "enforced");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SystemComponentCategory> =
    qnl_wire::unit_enum<qnl_posture_evidence::SystemComponentCategory>("SystemComponentCategory", "binary", "service");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ElamDetectionMethod> =
    qnl_wire::unit_enum<qnl_posture_evidence::ElamDetectionMethod>("ElamDetectionMethod", "wbcl", "wbcl_and_registry",
                                                                    "registry_only");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::BitLockerDetectionMethod> =
    qnl_wire::unit_enum<qnl_posture_evidence::BitLockerDetectionMethod>("BitLockerDetectionMethod", "wmi",
                                                                         "wmi_with_key_protectors",
                                                                         "wmi_with_boot_attestation", "shell_properties");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::BitLockerVolumeType> =
    qnl_wire::unit_enum<qnl_posture_evidence::BitLockerVolumeType>("BitLockerVolumeType", "system", "fixed", "removable");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WindowsMdmEnrollmentType> =
    qnl_wire::unit_enum<qnl_posture_evidence::WindowsMdmEnrollmentType>("WindowsMdmEnrollmentType", "mdm_only",
                                                                         "azure_ad_join", "hybrid_azure_ad_join",
                                                                         "domain_join", "unknown", "not_enrolled");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MacOsMdmEnrollmentType> =
    qnl_wire::unit_enum<qnl_posture_evidence::MacOsMdmEnrollmentType>("MdmEnrollmentType", "user_approved", "dep", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FileContentsError> =
    qnl_wire::unit_enum<qnl_posture_evidence::FileContentsError>("FileContentsError", "permission_denied", "io");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::InterfaceState> =
    qnl_wire::unit_enum<qnl_posture_evidence::InterfaceState>("InterfaceState", "up", "down", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::IntegrityLevel> = qnl_wire::unit_enum<qnl_posture_evidence::IntegrityLevel>(
    "IntegrityLevel", "untrusted", "low", "medium", "medium_plus", "high", "system", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ConfFormat> =
    qnl_wire::unit_enum<qnl_posture_evidence::ConfFormat>("ConfFormat", "toml", "json", "ini", "env");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::UnprivilegedBpfSetting> =
    qnl_wire::unit_enum<qnl_posture_evidence::UnprivilegedBpfSetting>("UnprivilegedBpfSetting", "allowed",
                                                                       "once_disabled", "permanent");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::DangerousPrivilege> =
    qnl_wire::unit_enum<qnl_posture_evidence::DangerousPrivilege>(
        "DangerousPrivilege", "SeDebugPrivilege", "SeImpersonatePrivilege", "SeAssignPrimaryTokenPrivilege",
        "SeTcbPrivilege", "SeLoadDriverPrivilege", "SeRestorePrivilege", "SeTakeOwnershipPrivilege", "SeBackupPrivilege");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::AppleSiliconVariant> =
    qnl_wire::unit_enum<qnl_posture_evidence::AppleSiliconVariant>("AppleSiliconVariant", "base", "pro", "max", "ultra");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::LinuxVariant> =
    qnl_wire::unit_enum<qnl_posture_evidence::LinuxVariant>("LinuxVariant", "server", "desktop");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::L1Policy> =
    qnl_wire::unit_enum<qnl_posture_evidence::L1Policy>("L1Policy", "required", "best_effort", "disabled");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::LockdownMode> =
    qnl_wire::unit_enum<qnl_posture_evidence::LockdownMode>("LockdownMode", "none", "integrity", "confidentiality", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ProtectionStatus> =
    qnl_wire::unit_enum<qnl_posture_evidence::ProtectionStatus>("ProtectionStatus", "on", "off", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ExecInputMode> = qnl_wire::unit_enum<qnl_posture_evidence::ExecInputMode>(
    "ExecInputMode", "kernel_hook_pre_exec", "post_exec_notify", "policy_query");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MonitorMechanism> =
    qnl_wire::unit_enum<qnl_posture_evidence::MonitorMechanism>("MonitorMechanism", "fanotify", "ebpf", "etw",
                                                                 "endpoint_security", "proc_polling");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WdacEnforcementMode> =
    qnl_wire::unit_enum<qnl_posture_evidence::WdacEnforcementMode>("WdacEnforcementMode", "not_configured", "audit",
                                                                    "enforced", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SkipReason> =
    qnl_wire::unit_enum<qnl_posture_evidence::SkipReason>("SkipReason", "deadline_budget", "binary_unavailable",
                                                           "path_unresolved", "max_depth_exceeded");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SecurityProductState> =
    qnl_wire::unit_enum<qnl_posture_evidence::SecurityProductState>("SecurityProductState", "on", "off", "snoozed", "expired");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::RecordedExecDecision> =
    qnl_wire::unit_enum<qnl_posture_evidence::RecordedExecDecision>("RecordedExecDecision", "allow", "allow_and_emit", "deny");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::UnixSocketState> =
    qnl_wire::unit_enum<qnl_posture_evidence::UnixSocketState>("UnixSocketState", "unconnected", "connecting", "connected",
                                                                "disconnecting");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FileVaultConversionStatus> =
    qnl_wire::unit_enum<qnl_posture_evidence::FileVaultConversionStatus>("FileVaultConversionStatus", "encrypting",
                                                                          "decrypting", "paused");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::LinuxVolumeDetectionMethod> =
    qnl_wire::unit_enum<qnl_posture_evidence::LinuxVolumeDetectionMethod>("LinuxVolumeDetectionMethod", "proc_mountinfo",
                                                                           "device_mapper", "libcryptsetup");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ScanTargetKind> =
    qnl_wire::unit_enum<qnl_posture_evidence::ScanTargetKind>("ScanTargetKind", "binary", "script", "archive");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::DriverSigningEnforcementMode> =
    qnl_wire::unit_enum<qnl_posture_evidence::DriverSigningEnforcementMode>("DriverSigningEnforcementMode", "ignore",
                                                                             "warn", "block", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::AsrAction> =
    qnl_wire::unit_enum<qnl_posture_evidence::AsrAction>("AsrAction", "Disabled", "Block", "Audit", "Warn");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::KptrRestrict> =
    qnl_wire::unit_enum<qnl_posture_evidence::KptrRestrict>("KptrRestrict", "off", "user", "strict");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SigmaLevel> =
    qnl_wire::unit_enum<qnl_posture_evidence::SigmaLevel>("SigmaLevel", "informational", "low", "medium", "high", "critical");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SeccompMode> =
    qnl_wire::external_enum<qnl_posture_evidence::SeccompMode>("SeccompMode", "disabled", "strict", "filter", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::EnvScopeProcess> = qnl_wire::struct_variant<
    qnl_posture_evidence::EnvScopeProcess>("EnvScope::Process", qnl_wire::field<&qnl_posture_evidence::EnvScopeProcess::pid>("pid"));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::EnvScope> =
    qnl_wire::external_enum<qnl_posture_evidence::EnvScope>("EnvScope", "system", "user", "process");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::AppleSiliconChip> =
    qnl_wire::struct_variant<qnl_posture_evidence::AppleSiliconChip>(
        "MacOsChipType::AppleSilicon", qnl_wire::field<&qnl_posture_evidence::AppleSiliconChip::generation>("generation"),
        qnl_wire::field<&qnl_posture_evidence::AppleSiliconChip::variant>("variant"));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::IntelChip> = qnl_wire::struct_variant<qnl_posture_evidence::IntelChip>(
    "MacOsChipType::Intel", qnl_wire::field<&qnl_posture_evidence::IntelChip::model>("model"));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MacOsChipType> =
    qnl_wire::external_enum<qnl_posture_evidence::MacOsChipType>("MacOsChipType", "apple_silicon", "intel", "unknown");
