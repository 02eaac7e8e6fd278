#pragma once
// The attack-surface-reduction rules that Group Policy configured for Microsoft Defender: one
// entry per text value of the policy's Rules key (value name = rule GUID, data = the action),
// the number of rules per enforcing action, and whether the ASR policy key exists. Blocking
// (registry); never fails: what cannot be read is logged and left out.
//
//   auto asr = collect_asr_rules_status(machine.registry());
//   asr.block_count;                        // rules set to Block
//   asr.rules[0].name;                      // "Block credential stealing from LSASS"
//
// Events: "qnl_hostinfo::provider::windows_asr_rules".

#include <optional>
#include <string_view>

#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"

namespace qnl_hostinfo {

// The display name of a published rule GUID (lower case, 36 characters); nothing for others.
std::optional<std::string_view> asr_rule_name(std::string_view lower_guid);

// The action of a value's data after trimming white space: "0" Disabled, "1" Block, "2" Audit,
// "6" Warn; nothing for any other data.
std::optional<qnl_posture_evidence::AsrRuleMode> asr_action_of(std::string_view data);

qnl_posture_evidence::AsrRulesStatus collect_asr_rules_status(qnl_platform::Registry& registry);

}  // namespace qnl_hostinfo
