#include "qnl_hostinfo/windows_audit_policy.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/registry_key_exists.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_hostinfo/windows_utils.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_audit_policy";
constexpr win32::Handle kHklm = win32::kHkeyLocalMachine;
constexpr std::string_view kLsa = "SYSTEM\\CurrentControlSet\\Control\\Lsa";
constexpr std::string_view kAuditSystem = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System\\Audit";
constexpr std::string_view kSubscriptionManager =
    "SOFTWARE\\Policies\\Microsoft\\Windows\\EventLog\\EventForwarding\\SubscriptionManager";
constexpr std::string_view kSecurityLog = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Security";
constexpr std::string_view kAuditPolicyKey = "SOFTWARE\\Policies\\Microsoft\\Windows\\Audit";

std::optional<bool> crash_on_audit_fail(qnl_platform::Registry& registry) {
  auto v = registry_get_dword(registry, kHklm, kLsa, "CrashOnAuditFail");
  if (!v) {
    TLOG_WARN(kTarget, "Failed to query CrashOnAuditFail", log::error(v.error().message()));
    return std::nullopt;
  }
  if (!*v) {
    TLOG_DEBUG(kTarget, "CrashOnAuditFail absent, audit failure will not halt system");
    return false;
  }
  switch (**v) {
    case 0: return false;
    case 1: return true;
    case 2:
      // The system already halted once on an audit failure and now admits administrators only.
      TLOG_WARN(kTarget, "CrashOnAuditFail=2: system was halted due to audit failure, admin-only mode active");
      return true;
    default:
      TLOG_WARN(kTarget, "Unexpected CrashOnAuditFail value", log::field("value", **v));
      return std::nullopt;
  }
}

bool sysmon_running(qnl_platform::ServiceManager& services) {
  auto sysmon64 = service_is_running(services, "Sysmon64");
  if (sysmon64) return *sysmon64;
  TLOG_DEBUG(kTarget, "Sysmon64 not installed, checking 32-bit variant", log::field("graceful_degradation", true),
             log::error(sysmon64.error().message()));
  auto sysmon = service_is_running(services, "Sysmon");
  if (sysmon) return *sysmon;
  TLOG_DEBUG(kTarget, "Sysmon not installed (neither Sysmon64 nor Sysmon found)",
             log::field("graceful_degradation", true), log::error(sysmon.error().message()));
  return false;
}

std::optional<bool> key_present(qnl_platform::Registry& registry, std::string_view path, std::string_view failure) {
  auto exists = registry_key_exists(registry, kHklm, path);
  if (exists) return *exists;
  TLOG_WARN(kTarget, failure, log::error(exists.error().message()));
  return std::nullopt;
}

}  // namespace

pe::AuditPolicyConfig collect_audit_policy(qnl_platform::Registry& registry, qnl_platform::ServiceManager& services) {
  pe::AuditPolicyConfig out;
  out.is_advanced_policy = registry_get_bool_flag(registry, kHklm, kLsa, "SCENoApplyLegacyAuditPolicy") == true;
  out.command_line_auditing_enabled =
      registry_get_bool_flag(registry, kHklm, kAuditSystem, "ProcessCreationIncludeCmdLine_Enabled") == true;
  out.crash_on_audit_fail = crash_on_audit_fail(registry);
  out.sysmon_running = sysmon_running(services);
  out.event_forwarding_configured =
      key_present(registry, kSubscriptionManager, "Failed to check Windows Event Forwarding configuration");
  auto max_size = registry_get_dword(registry, kHklm, kSecurityLog, "MaxSize");
  if (!max_size)
    TLOG_WARN(kTarget, "Security event log MaxSize query failed", log::error(max_size.error().message()));
  else if (!*max_size)
    TLOG_WARN(kTarget, "Security event log MaxSize registry value absent");
  else
    out.security_log_max_size_bytes = **max_size;
  out.is_group_policy_managed = key_present(registry, kAuditPolicyKey, "Failed to check audit policy Group Policy key");
  return out;
}

}  // namespace qnl_hostinfo
