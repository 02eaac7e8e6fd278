#pragma once
// The Windows evidence of security configuration (the system security summary with
// virtualization-based security, domain membership, exploit protection, WDAC, AppLocker,
// PowerShell, attack-surface-reduction rules and the audit policy), of accounts with their groups
// and sessions (local, logged-in and domain users) and of MDM enrollment with the errors of its
// detection tiers. Each record is declared once below; every reader and writer (JSON text and
// buffered values, compact and pretty JSON, JSON value, CBOR) comes from its table, built in
// windows_config_records.cpp.
//
// What a writer leaves out differs between neighbours and is part of the format:
// `WindowsSystemSecurity` writes "vbs_status": null but leaves out an absent "domain_info" and
// "applocker_status"; `VbsStatus` and `ExploitProtectionStatus` write every key (null when not
// known); `PowerShellSecurityConfig`, `AuditPolicyConfig`, `WindowsDomainInfo` and `WdacPolicy`
// write only what is known; `WindowsUserAccount` writes "domain" and "full_name" as null but
// leaves out "description", "groups" and "active_session" (a present empty "groups" is []);
// `WindowsMdmInfo` is never written with null and leaves out an empty "cert_chain_der" and
// "tier_errors", which read back as empty lists. Counts beside lists (`total_count`,
// `block_count`, ...) are the collector's and are never checked against the lists.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/small_records.hpp"
#include "qnl_posture_evidence/usize_count.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"

namespace qnl_posture_evidence {

// ---- enums ----
// The system DEP policy in the numbering of the operating system (0 to 3).
enum class DepPolicy : std::uint8_t { AlwaysOff, AlwaysOn, OptIn, OptOut };
enum class AppLockerCollection : std::uint8_t { Exe, Msi, Script, Dll, Appx };
// The action of an attack-surface-reduction rule: "Disabled", "Block", "Audit", "Warn".
using AsrRuleMode = AsrAction;
enum class WindowsAccountType : std::uint8_t { User, Administrator, Guest, System, Service, Unknown };
enum class GroupScope : std::uint8_t { Local, GlobalDomain, UniversalDomain, BuiltIn, Unknown };
using GroupType = GroupScope;
enum class MdmDetectionTier : std::uint8_t { CertStore, EnrollmentsRegistry, AadJoinRegistry, DomainWmi, PolicyManager };

// ---- system security ----
struct VbsStatus {
  bool enabled = false;
  std::optional<bool> hvci_enabled;
  std::optional<bool> credential_guard_enabled;
  friend bool operator==(const VbsStatus&, const VbsStatus&) = default;
};

struct WindowsDomainInfo {
  bool is_domain_joined = false;
  std::optional<std::string> domain_name;
  std::optional<std::string> workgroup_name;
  friend bool operator==(const WindowsDomainInfo&, const WindowsDomainInfo&) = default;
};

struct ExploitProtectionStatus {
  std::optional<DepPolicy> dep_policy;
  std::optional<bool> sehop_enabled;
  std::optional<bool> mandatory_aslr_enabled;
  std::optional<bool> cet_available;
  std::optional<bool> is_group_policy_managed;
  friend bool operator==(const ExploitProtectionStatus&, const ExploitProtectionStatus&) = default;
};

struct WdacPolicy {
  qnl_wire::Uuid policy_id;
  std::optional<std::string> policy_name;
  WdacEnforcementMode enforcement_mode = WdacEnforcementMode::Unknown;
  std::optional<std::string> version;  // as the policy gives it; not parsed
  std::optional<bool> is_base_policy;
  friend bool operator==(const WdacPolicy&, const WdacPolicy&) = default;
};

struct AppLockerRuleTypeCounts {
  std::uint32_t publisher_rules = 0;
  std::uint32_t path_rules = 0;
  std::uint32_t hash_rules = 0;
  friend bool operator==(const AppLockerRuleTypeCounts&, const AppLockerRuleTypeCounts&) = default;
};

struct AppLockerCollectionStatus {
  AppLockerCollection collection = AppLockerCollection::Exe;
  AppLockerEnforcementMode enforcement_mode = AppLockerEnforcementMode::NotConfigured;
  std::uint32_t rule_count = 0;
  AppLockerRuleTypeCounts rule_types;
  friend bool operator==(const AppLockerCollectionStatus&, const AppLockerCollectionStatus&) = default;
};

struct AppLockerStatus {
  std::optional<bool> service_running;  // absent when the service check failed
  std::vector<AppLockerCollectionStatus> collections;
  bool is_configured = false;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const AppLockerStatus&, const AppLockerStatus&) = default;
};

struct PowerShellSecurityConfig {
  std::optional<bool> constrained_language_mode;
  std::optional<bool> script_block_logging_enabled;
  std::optional<bool> module_logging_enabled;
  std::optional<bool> transcription_enabled;
  std::optional<bool> is_group_policy_managed;
  friend bool operator==(const PowerShellSecurityConfig&, const PowerShellSecurityConfig&) = default;
};

struct AsrRule {
  std::string id;                   // the rule's GUID as the policy writes it
  std::optional<std::string> name;  // known rules only
  AsrRuleMode action = AsrRuleMode::Disabled;
  friend bool operator==(const AsrRule&, const AsrRule&) = default;
};

struct AsrRulesStatus {
  std::vector<AsrRule> rules;
  std::uint32_t block_count = 0;
  std::uint32_t audit_count = 0;
  std::uint32_t warn_count = 0;
  std::optional<bool> is_group_policy_managed;
  friend bool operator==(const AsrRulesStatus&, const AsrRulesStatus&) = default;
};

struct AuditPolicyConfig {
  std::optional<bool> is_advanced_policy;
  std::optional<bool> command_line_auditing_enabled;
  std::optional<bool> crash_on_audit_fail;
  std::optional<bool> sysmon_running;
  std::optional<bool> event_forwarding_configured;
  std::optional<std::uint32_t> security_log_max_size_bytes;
  std::optional<bool> is_group_policy_managed;
  friend bool operator==(const AuditPolicyConfig&, const AuditPolicyConfig&) = default;
};

struct WindowsSystemSecurity {
  std::optional<VbsStatus> vbs_status;
  std::optional<WindowsDomainInfo> domain_info;
  ExploitProtectionStatus exploit_protection;
  std::vector<WdacPolicy> wdac_policies;
  std::optional<AppLockerStatus> applocker_status;
  PowerShellSecurityConfig powershell_security;
  AsrRulesStatus asr_rules;
  AuditPolicyConfig audit_policy;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const WindowsSystemSecurity&, const WindowsSystemSecurity&) = default;
};

// ---- accounts and sessions ----
struct GroupMembership {
  std::string name;
  std::string sid;
  std::optional<std::string> domain;
  GroupScope group_type = GroupScope::Unknown;
  friend bool operator==(const GroupMembership&, const GroupMembership&) = default;
};

struct WindowsUserAccount {
  std::string name;
  std::string sid;
  std::optional<std::string> domain;
  std::optional<std::string> full_name;
  bool local_account = false;
  bool enabled = false;
  bool lockout = false;
  bool password_changeable = false;
  bool password_expires = false;
  bool password_required = false;
  WindowsAccountType account_type = WindowsAccountType::Unknown;
  std::optional<std::string> description;
  // Absent when the group query failed; a known empty list is written as [].
  std::optional<std::vector<GroupMembership>> groups;
  std::optional<SessionInfo> active_session;
  friend bool operator==(const WindowsUserAccount&, const WindowsUserAccount&) = default;
};

struct WindowsLocalUsers {
  std::vector<WindowsUserAccount> users;
  std::uint64_t disabled_count = 0;
  std::uint64_t system_count = 0;
  std::uint64_t total_count = 0;
  std::optional<std::uint64_t> max_results;
  std::optional<bool> truncated;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const WindowsLocalUsers&, const WindowsLocalUsers&) = default;
};

struct WindowsLoggedInUsers {
  std::vector<WindowsUserAccount> users;
  std::uint64_t total_count = 0;
  // Sessions per session type name. Ordered, so one value always gives the same bytes; a name
  // read twice keeps the later count.
  std::optional<std::map<std::string, UsizeCount>> session_type_breakdown;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const WindowsLoggedInUsers&, const WindowsLoggedInUsers&) = default;
};

struct WindowsDomainUsers {
  std::vector<WindowsUserAccount> users;
  std::uint64_t total_count = 0;
  std::optional<std::string> username_filter;
  std::optional<std::string> domain_filter;
  std::optional<bool> truncated;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const WindowsDomainUsers&, const WindowsDomainUsers&) = default;
};

// ---- MDM enrollment ----
struct MdmTierError {
  MdmDetectionTier tier = MdmDetectionTier::CertStore;
  std::string message;
  friend bool operator==(const MdmTierError&, const MdmTierError&) = default;
};

struct WindowsMdmInfo {
  bool is_enrolled = false;
  std::optional<std::string> provider_name;
  std::optional<std::string> organization;
  WindowsMdmEnrollmentType enrollment_type = WindowsMdmEnrollmentType::NotEnrolled;
  bool has_identity_cert = false;
  std::optional<bool> is_key_hardware_backed;
  std::optional<std::string> server_url;
  std::optional<std::string> cert_thumbprint;  // SHA-1, 40 upper-case hexadecimal digits
  std::vector<qnl_wire::Bytes> cert_chain_der;   // the identity certificate first
  bool is_azure_ad_joined = false;
  std::optional<std::string> tenant_id;
  std::optional<std::string> idp_domain;
  std::optional<std::string> aad_join_user;
  bool is_domain_joined = false;
  std::optional<bool> is_supervised;
  qnl_wire::UtcTimestamp collected_at;
  std::optional<qnl_wire::Bytes> scep_certificate_der;
  std::vector<MdmTierError> tier_errors;  // one per failed tier, in tier order
  friend bool operator==(const WindowsMdmInfo&, const WindowsMdmInfo&) = default;
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// The codecs are built in windows_config_records.cpp, not in each file that uses them.
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DepPolicy);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::AppLockerCollection);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsAccountType);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::GroupScope);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MdmDetectionTier);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::VbsStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsDomainInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ExploitProtectionStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WdacPolicy);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::AppLockerRuleTypeCounts);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::AppLockerCollectionStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::AppLockerStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PowerShellSecurityConfig);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::AsrRule);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::AsrRulesStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::AuditPolicyConfig);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsSystemSecurity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::GroupMembership);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsUserAccount);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsLocalUsers);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsLoggedInUsers);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsDomainUsers);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MdmTierError);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsMdmInfo);

#define QNL_PE_F(T, m) qnl_wire::field<&qnl_posture_evidence::T::m>(#m)
#define QNL_PE_SCHEMA(T) \
  template <>            \
  inline constexpr auto qnl_wire::schema<qnl_posture_evidence::T>

QNL_PE_SCHEMA(DepPolicy) = qnl_wire::unit_enum<qnl_posture_evidence::DepPolicy>("DepPolicy", "always_off", "always_on",
                                                                                 "opt_in", "opt_out");
QNL_PE_SCHEMA(AppLockerCollection) = qnl_wire::unit_enum<qnl_posture_evidence::AppLockerCollection>(
    "AppLockerCollection", "exe", "msi", "script", "dll", "appx");
QNL_PE_SCHEMA(WindowsAccountType) = qnl_wire::unit_enum<qnl_posture_evidence::WindowsAccountType>(
    "WindowsAccountType", "user", "administrator", "guest", "system", "service", "unknown");
QNL_PE_SCHEMA(GroupScope) = qnl_wire::unit_enum<qnl_posture_evidence::GroupScope>(
    "GroupScope", "local", "global_domain", "universal_domain", "built_in", "unknown");
QNL_PE_SCHEMA(MdmDetectionTier) = qnl_wire::unit_enum<qnl_posture_evidence::MdmDetectionTier>(
    "MdmDetectionTier", "cert_store", "enrollments_registry", "aad_join_registry", "domain_wmi", "policy_manager");

QNL_PE_SCHEMA(VbsStatus) = qnl_wire::record<qnl_posture_evidence::VbsStatus>(
    "VbsStatus", QNL_PE_F(VbsStatus, enabled), QNL_PE_F(VbsStatus, hvci_enabled),
    QNL_PE_F(VbsStatus, credential_guard_enabled));
QNL_PE_SCHEMA(WindowsDomainInfo) = qnl_wire::record<qnl_posture_evidence::WindowsDomainInfo>(
    "WindowsDomainInfo", QNL_PE_F(WindowsDomainInfo, is_domain_joined),
    QNL_PE_F(WindowsDomainInfo, domain_name).omit_if_absent(), QNL_PE_F(WindowsDomainInfo, workgroup_name).omit_if_absent());
QNL_PE_SCHEMA(ExploitProtectionStatus) = qnl_wire::record<qnl_posture_evidence::ExploitProtectionStatus>(
    "ExploitProtectionStatus", QNL_PE_F(ExploitProtectionStatus, dep_policy), QNL_PE_F(ExploitProtectionStatus, sehop_enabled),
    QNL_PE_F(ExploitProtectionStatus, mandatory_aslr_enabled), QNL_PE_F(ExploitProtectionStatus, cet_available),
    QNL_PE_F(ExploitProtectionStatus, is_group_policy_managed));
QNL_PE_SCHEMA(WdacPolicy) = qnl_wire::record<qnl_posture_evidence::WdacPolicy>(
    "WdacPolicy", QNL_PE_F(WdacPolicy, policy_id), QNL_PE_F(WdacPolicy, policy_name).omit_if_absent(),
    QNL_PE_F(WdacPolicy, enforcement_mode), QNL_PE_F(WdacPolicy, version).omit_if_absent(),
    QNL_PE_F(WdacPolicy, is_base_policy).omit_if_absent());
QNL_PE_SCHEMA(AppLockerRuleTypeCounts) = qnl_wire::record<qnl_posture_evidence::AppLockerRuleTypeCounts>(
    "AppLockerRuleTypeCounts", QNL_PE_F(AppLockerRuleTypeCounts, publisher_rules),
    QNL_PE_F(AppLockerRuleTypeCounts, path_rules), QNL_PE_F(AppLockerRuleTypeCounts, hash_rules));
QNL_PE_SCHEMA(AppLockerCollectionStatus) = qnl_wire::record<qnl_posture_evidence::AppLockerCollectionStatus>(
    "AppLockerCollectionStatus", QNL_PE_F(AppLockerCollectionStatus, collection),
    QNL_PE_F(AppLockerCollectionStatus, enforcement_mode), QNL_PE_F(AppLockerCollectionStatus, rule_count),
    QNL_PE_F(AppLockerCollectionStatus, rule_types));
QNL_PE_SCHEMA(AppLockerStatus) = qnl_wire::record<qnl_posture_evidence::AppLockerStatus>(
    "AppLockerStatus", QNL_PE_F(AppLockerStatus, service_running).omit_if_absent(), QNL_PE_F(AppLockerStatus, collections),
    QNL_PE_F(AppLockerStatus, is_configured), QNL_PE_F(AppLockerStatus, collected_at));
QNL_PE_SCHEMA(PowerShellSecurityConfig) = qnl_wire::record<qnl_posture_evidence::PowerShellSecurityConfig>(
    "PowerShellSecurityConfig", QNL_PE_F(PowerShellSecurityConfig, constrained_language_mode).omit_if_absent(),
    QNL_PE_F(PowerShellSecurityConfig, script_block_logging_enabled).omit_if_absent(),
    QNL_PE_F(PowerShellSecurityConfig, module_logging_enabled).omit_if_absent(),
    QNL_PE_F(PowerShellSecurityConfig, transcription_enabled).omit_if_absent(),
    QNL_PE_F(PowerShellSecurityConfig, is_group_policy_managed).omit_if_absent());
QNL_PE_SCHEMA(AsrRule) = qnl_wire::record<qnl_posture_evidence::AsrRule>(
    "AsrRule", QNL_PE_F(AsrRule, id), QNL_PE_F(AsrRule, name).omit_if_absent(), QNL_PE_F(AsrRule, action));
QNL_PE_SCHEMA(AsrRulesStatus) = qnl_wire::record<qnl_posture_evidence::AsrRulesStatus>(
    "AsrRulesStatus", QNL_PE_F(AsrRulesStatus, rules), QNL_PE_F(AsrRulesStatus, block_count),
    QNL_PE_F(AsrRulesStatus, audit_count), QNL_PE_F(AsrRulesStatus, warn_count),
    QNL_PE_F(AsrRulesStatus, is_group_policy_managed).omit_if_absent());
QNL_PE_SCHEMA(AuditPolicyConfig) = qnl_wire::record<qnl_posture_evidence::AuditPolicyConfig>(
    "AuditPolicyConfig", QNL_PE_F(AuditPolicyConfig, is_advanced_policy).omit_if_absent(),
    QNL_PE_F(AuditPolicyConfig, command_line_auditing_enabled).omit_if_absent(),
    QNL_PE_F(AuditPolicyConfig, crash_on_audit_fail).omit_if_absent(),
    QNL_PE_F(AuditPolicyConfig, sysmon_running).omit_if_absent(),
    QNL_PE_F(AuditPolicyConfig, event_forwarding_configured).omit_if_absent(),
    QNL_PE_F(AuditPolicyConfig, security_log_max_size_bytes).omit_if_absent(),
    QNL_PE_F(AuditPolicyConfig, is_group_policy_managed).omit_if_absent());
QNL_PE_SCHEMA(WindowsSystemSecurity) = qnl_wire::record<qnl_posture_evidence::WindowsSystemSecurity>(
    "WindowsSystemSecurity", QNL_PE_F(WindowsSystemSecurity, vbs_status),
    QNL_PE_F(WindowsSystemSecurity, domain_info).omit_if_absent(), QNL_PE_F(WindowsSystemSecurity, exploit_protection),
    QNL_PE_F(WindowsSystemSecurity, wdac_policies), QNL_PE_F(WindowsSystemSecurity, applocker_status).omit_if_absent(),
    QNL_PE_F(WindowsSystemSecurity, powershell_security), QNL_PE_F(WindowsSystemSecurity, asr_rules),
    QNL_PE_F(WindowsSystemSecurity, audit_policy), QNL_PE_F(WindowsSystemSecurity, collected_at));

QNL_PE_SCHEMA(GroupMembership) = qnl_wire::record<qnl_posture_evidence::GroupMembership>(
    "GroupMembership", QNL_PE_F(GroupMembership, name), QNL_PE_F(GroupMembership, sid), QNL_PE_F(GroupMembership, domain),
    QNL_PE_F(GroupMembership, group_type));
QNL_PE_SCHEMA(WindowsUserAccount) = qnl_wire::record<qnl_posture_evidence::WindowsUserAccount>(
    "WindowsUserAccount", QNL_PE_F(WindowsUserAccount, name), QNL_PE_F(WindowsUserAccount, sid),
    QNL_PE_F(WindowsUserAccount, domain), QNL_PE_F(WindowsUserAccount, full_name), QNL_PE_F(WindowsUserAccount, local_account),
    QNL_PE_F(WindowsUserAccount, enabled), QNL_PE_F(WindowsUserAccount, lockout),
    QNL_PE_F(WindowsUserAccount, password_changeable), QNL_PE_F(WindowsUserAccount, password_expires),
    QNL_PE_F(WindowsUserAccount, password_required), QNL_PE_F(WindowsUserAccount, account_type),
    QNL_PE_F(WindowsUserAccount, description).omit_if_absent(), QNL_PE_F(WindowsUserAccount, groups).omit_if_absent(),
    QNL_PE_F(WindowsUserAccount, active_session).omit_if_absent());
QNL_PE_SCHEMA(WindowsLocalUsers) = qnl_wire::record<qnl_posture_evidence::WindowsLocalUsers>(
    "WindowsLocalUsers", QNL_PE_F(WindowsLocalUsers, users),
    QNL_PE_F(WindowsLocalUsers, disabled_count).with<qnl_wire::UsizeCodec>(),
    QNL_PE_F(WindowsLocalUsers, system_count).with<qnl_wire::UsizeCodec>(),
    QNL_PE_F(WindowsLocalUsers, total_count).with<qnl_wire::UsizeCodec>(),
    qnl_wire::field<&qnl_posture_evidence::WindowsLocalUsers::max_results>("max_results")
        .with<qnl_posture_evidence::OptionalUsizeCodec>()
        .omit_if_absent(),
    QNL_PE_F(WindowsLocalUsers, truncated).omit_if_absent(), QNL_PE_F(WindowsLocalUsers, collected_at));
QNL_PE_SCHEMA(WindowsLoggedInUsers) = qnl_wire::record<qnl_posture_evidence::WindowsLoggedInUsers>(
    "WindowsLoggedInUsers", QNL_PE_F(WindowsLoggedInUsers, users),
    QNL_PE_F(WindowsLoggedInUsers, total_count).with<qnl_wire::UsizeCodec>(),
    QNL_PE_F(WindowsLoggedInUsers, session_type_breakdown).omit_if_absent(), QNL_PE_F(WindowsLoggedInUsers, collected_at));
QNL_PE_SCHEMA(WindowsDomainUsers) = qnl_wire::record<qnl_posture_evidence::WindowsDomainUsers>(
    "WindowsDomainUsers", QNL_PE_F(WindowsDomainUsers, users),
    QNL_PE_F(WindowsDomainUsers, total_count).with<qnl_wire::UsizeCodec>(),
    QNL_PE_F(WindowsDomainUsers, username_filter).omit_if_absent(),
    QNL_PE_F(WindowsDomainUsers, domain_filter).omit_if_absent(), QNL_PE_F(WindowsDomainUsers, truncated).omit_if_absent(),
    QNL_PE_F(WindowsDomainUsers, collected_at));

QNL_PE_SCHEMA(MdmTierError) = qnl_wire::record<qnl_posture_evidence::MdmTierError>(
    "MdmTierError", QNL_PE_F(MdmTierError, tier), QNL_PE_F(MdmTierError, message));
QNL_PE_SCHEMA(WindowsMdmInfo) = qnl_wire::record<qnl_posture_evidence::WindowsMdmInfo>(
    "WindowsMdmInfo", QNL_PE_F(WindowsMdmInfo, is_enrolled), QNL_PE_F(WindowsMdmInfo, provider_name).omit_if_absent(),
    QNL_PE_F(WindowsMdmInfo, organization).omit_if_absent(), QNL_PE_F(WindowsMdmInfo, enrollment_type),
    QNL_PE_F(WindowsMdmInfo, has_identity_cert), QNL_PE_F(WindowsMdmInfo, is_key_hardware_backed).omit_if_absent(),
    QNL_PE_F(WindowsMdmInfo, server_url).omit_if_absent(), QNL_PE_F(WindowsMdmInfo, cert_thumbprint).omit_if_absent(),
    QNL_PE_F(WindowsMdmInfo, cert_chain_der).defaulted().omit_if_empty(), QNL_PE_F(WindowsMdmInfo, is_azure_ad_joined),
    QNL_PE_F(WindowsMdmInfo, tenant_id).omit_if_absent(), QNL_PE_F(WindowsMdmInfo, idp_domain).omit_if_absent(),
    QNL_PE_F(WindowsMdmInfo, aad_join_user).omit_if_absent(), QNL_PE_F(WindowsMdmInfo, is_domain_joined),
    QNL_PE_F(WindowsMdmInfo, is_supervised).omit_if_absent(), QNL_PE_F(WindowsMdmInfo, collected_at),
    QNL_PE_F(WindowsMdmInfo, scep_certificate_der).defaulted().omit_if_absent(),
    QNL_PE_F(WindowsMdmInfo, tier_errors).defaulted().omit_if_empty());

#undef QNL_PE_SCHEMA
#undef QNL_PE_F
