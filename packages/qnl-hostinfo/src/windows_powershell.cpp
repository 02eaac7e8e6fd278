#include "qnl_hostinfo/windows_powershell.hpp"

#include <string>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/registry_key_exists.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_wire/unicode_space.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_powershell";
constexpr win32::Handle kHklm = win32::kHkeyLocalMachine;
constexpr std::string_view kEnvironment = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr std::string_view kPolicyRoot = "SOFTWARE\\Policies\\Microsoft\\Windows\\PowerShell";

std::optional<bool> constrained_language_mode(qnl_platform::Registry& registry) {
  auto key = open_registry_key(registry, kHklm, kEnvironment);
  if (!key) {
    TLOG_WARN(kTarget, "Failed to open environment registry key", log::error(key.error().message()));
    return std::nullopt;
  }
  if (!*key) {
    TLOG_WARN(kTarget, "Environment registry key absent \u2014 unexpected on Windows");
    return std::nullopt;
  }
  auto raw = registry_query_string(**key, "__PSLockdownPolicy");
  if (!raw) {
    TLOG_DEBUG(kTarget, "__PSLockdownPolicy absent, CLM not configured via registry");
    return std::nullopt;
  }
  auto n = parse_lockdown_number(*raw);
  if (!n) {
    TLOG_WARN(kTarget, "Non-numeric __PSLockdownPolicy value; CLM state is indeterminate", log::field("raw", *raw));
    return std::nullopt;
  }
  if (*n == 8) return true;
  if (*n == 0 || *n == 4) return false;
  TLOG_WARN(kTarget, "Unexpected __PSLockdownPolicy value; CLM state is indeterminate", log::field("value", *n));
  return std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> parse_lockdown_number(std::string_view text) {
  std::string_view t = qnl_wire::trim_unicode_space(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(n);
}

pe::PowerShellSecurityConfig read_powershell_security(qnl_platform::Registry& registry) {
  pe::PowerShellSecurityConfig out;
  out.constrained_language_mode = constrained_language_mode(registry);
  std::string root(kPolicyRoot);
  out.script_block_logging_enabled =
      registry_get_bool_flag(registry, kHklm, root + "\\ScriptBlockLogging", "EnableScriptBlockLogging");
  out.module_logging_enabled = registry_get_bool_flag(registry, kHklm, root + "\\ModuleLogging", "EnableModuleLogging");
  out.transcription_enabled = registry_get_bool_flag(registry, kHklm, root + "\\Transcription", "EnableTranscripting");
  auto managed = registry_key_exists(registry, kHklm, kPolicyRoot);
  if (managed)
    out.is_group_policy_managed = *managed;
  else
    TLOG_WARN(kTarget, "Failed to check PowerShell Group Policy registry key", log::error(managed.error().message()));
  return out;
}

}  // namespace qnl_hostinfo
