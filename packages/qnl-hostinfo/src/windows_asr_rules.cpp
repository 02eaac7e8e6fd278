#include "qnl_hostinfo/windows_asr_rules.hpp"

#include <array>
#include <utility>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/registry_key_exists.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_posture_evidence/unicode_lower.hpp"
#include "qnl_wire/unicode_space.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_asr_rules";
constexpr std::string_view kRulesKey =
    "SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\ASR\\Rules";
constexpr std::string_view kPolicyKey =
    "SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Windows Defender Exploit Guard\\ASR";

// Microsoft's published rule identifiers and their names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kRules{{
    {"56a863a9-875e-4185-98a7-b882c64b5ce5", "Block abuse of exploited vulnerable signed drivers"},
    {"7674ba52-37eb-4a4f-a9a1-f0f9a1619a2c", "Block Adobe Reader from creating child processes"},
    {"d4f940ab-401b-4efc-aadc-ad5f3c50688a", "Block all Office applications from creating child processes"},
    {"9e6c4e1f-7d60-472f-ba1a-a39ef669e4b2", "Block credential stealing from LSASS"},
    {"be9ba2d9-53ea-4cdc-84e5-9b1eeee46550", "Block executable content from email client and webmail"},
    {"01443614-cd74-433a-b99e-2ecdc07bfc25", "Block executable files from running unless they meet criteria"},
    {"5beb7efe-fd9a-4556-801d-275e5ffc04cc", "Block execution of potentially obfuscated scripts"},
    {"d3e037e1-3eb8-44c8-a917-57927947596d", "Block JavaScript or VBScript from launching downloaded executable content"},
    {"3b576869-a4ec-4529-8536-b80a7769e899", "Block Office applications from creating executable content"},
    {"75668c1f-73b5-4cf0-bb93-3ecf5cb7cc84", "Block Office applications from injecting code into other processes"},
    {"26190899-1602-49e8-8b27-eb1d0a1ce869", "Block Office communication application from creating child processes"},
    {"e6db77e5-3df2-4cf1-b95a-636979351e5b", "Block persistence through WMI event subscription"},
    {"d1e49aac-8f56-4280-b9ba-993a6d77406c", "Block process creations originating from PSExec and WMI commands"},
    {"33ddedf1-c6e0-47cb-833e-de6133960387", "Block rebooting machine in Safe Mode"},
    {"b2b3f03d-6a65-4f7b-a9c7-1c7ef74a9ba4", "Block untrusted and unsigned processes that run from USB"},
    {"c0033c00-d16d-4114-a5a0-dc9b3a7d2ceb", "Block use of copied or impersonated system tools"},
    {"a8f5898e-1dc8-49a9-9878-85004b8a61e6", "Block Webshell creation for Servers"},
    {"92e97fa1-2edf-4476-bdd6-9dd0b4dddc7b", "Block Win32 API calls from Office macros"},
    {"c1db55ab-c21a-4637-bb3f-a12568109d35", "Use advanced protection against ransomware"},
}};
}  // namespace

std::optional<std::string_view> asr_rule_name(std::string_view lower_guid) {
  for (const auto& [guid, name] : kRules)
    if (guid == lower_guid) return name;
  return std::nullopt;
}

std::optional<pe::AsrRuleMode> asr_action_of(std::string_view data) {
  std::string_view t = qnl_wire::trim_unicode_space(data);
  if (t == "0") return pe::AsrRuleMode::Disabled;
  if (t == "1") return pe::AsrRuleMode::Block;
  if (t == "2") return pe::AsrRuleMode::Audit;
  if (t == "6") return pe::AsrRuleMode::Warn;
  return std::nullopt;
}

pe::AsrRulesStatus collect_asr_rules_status(qnl_platform::Registry& registry) {
  pe::AsrRulesStatus out;
  {
    auto key = open_registry_key(registry, win32::kHkeyLocalMachine, kRulesKey);
    if (!key) {
      TLOG_WARN(kTarget, "Failed to open ASR rules registry key", log::error(key.error().message()));
    } else if (!*key) {
      TLOG_DEBUG(kTarget, "ASR rules registry key absent, ASR not configured via GPO");
    } else {
      for (auto& [name, data] : registry_enum_string_values(**key)) {
        auto action = asr_action_of(data);
        if (!action) {
          TLOG_WARN(kTarget, "Unexpected ASR rule action value, skipping", log::field("guid", name),
                    log::field("value", data));
          continue;
        }
        pe::AsrRule rule;
        rule.id = qnl_posture_evidence::unicode_lower(name);
        if (auto known = asr_rule_name(rule.id)) rule.name = std::string(*known);
        rule.action = *action;
        out.rules.push_back(std::move(rule));
      }
    }
  }  // the rules key is released before the policy key is opened
  auto policy = registry_key_exists(registry, win32::kHkeyLocalMachine, kPolicyKey);
  if (!policy)
    TLOG_WARN(kTarget, "Failed to check ASR Group Policy registry key", log::error(policy.error().message()));
  else
    out.is_group_policy_managed = *policy;
  for (const auto& r : out.rules) {
    if (r.action == pe::AsrRuleMode::Block) ++out.block_count;
    if (r.action == pe::AsrRuleMode::Audit) ++out.audit_count;
    if (r.action == pe::AsrRuleMode::Warn) ++out.warn_count;
  }
  return out;
}

}  // namespace qnl_hostinfo
