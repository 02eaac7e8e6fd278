#pragma once
// How PowerShell is locked down: Constrained Language Mode forced through the machine
// environment (__PSLockdownPolicy), script block, module and transcription logging by policy,
// and whether a PowerShell policy key exists. Every answer is optional: a missing, unreadable or
// unknown setting is absent (with a log line), never guessed. Blocking (registry); never fails.
//
//   auto ps = read_powershell_security(machine.registry());
//   ps.constrained_language_mode;   // true for __PSLockdownPolicy "8"
//
// Events: "qnl_hostinfo::provider::windows_powershell" (the flags' own events are the registry
// layer's).

#include <cstdint>
#include <optional>
#include <string_view>

#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"

namespace qnl_hostinfo {

// An unsigned 32-bit decimal after trimming white space: an optional "+", then digits only.
std::optional<std::uint32_t> parse_lockdown_number(std::string_view text);

qnl_posture_evidence::PowerShellSecurityConfig read_powershell_security(qnl_platform::Registry& registry);

}  // namespace qnl_hostinfo
