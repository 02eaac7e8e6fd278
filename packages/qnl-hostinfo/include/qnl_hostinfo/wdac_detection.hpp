#pragma once
// The blocking parts of WDAC detection: the policy files on disk, the code-integrity tool's run,
// the WMI enforcement code as a mode, and the combination of the three sources. The tool's
// listing is authoritative when it names at least one policy; otherwise the policy files, each
// with the WMI mode, are the answer. When both have policies their counts are compared and a
// shortfall of the tool is logged as a tampering signal; the counts never change the result.
//
//   auto files = detect_wdac_policy_files(machine.files(), machine.system());
//   auto tool = query_citool_policies_blocking(machine.system(), machine.programs());
//   auto mode = wdac_mode_from_code(query_umci_enforcement_status(machine.wmi()));
//   auto policies = combine_wdac_sources(std::move(tool), std::move(files), mode);
//
// Events: "qnl_hostinfo::provider::windows_wdac".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"

namespace qnl_hostinfo {

// The GUIDs named by the ".cip" files of CodeIntegrity\CiPolicies\Active under the system folder,
// in listing order; when none gives one, the nil GUID if CodeIntegrity\SiPolicy.p7b exists.
// Never fails (an unresolved system folder gives nothing, with a warning).
std::vector<qnl_wire::Uuid> detect_wdac_policy_files(qnl_platform::Files& files, qnl_platform::SystemFacts& system);

// The tool's path: the system folder joined with "citool.exe".
std::string citool_program(std::string_view system_dir);

// The standard output of a finished run (decoded as UTF-8, invalid sequences replaced), or for a
// non-zero exit "`{program} {args}` failed (exit Some({code})): {trimmed standard error}".
std::expected<std::string, std::string> command_stdout_or_error(const qnl_platform::ProgramOutput& output,
                                                                std::string_view program,
                                                                const std::vector<std::string>& args);

// Runs `citool.exe -lp -json` and converts its listing: nothing when the tool cannot run, fails,
// prints no valid listing or lists no usable policy (each logged at DEBUG, graceful_degradation).
std::optional<std::vector<qnl_posture_evidence::WdacPolicy>> query_citool_policies_blocking(
    qnl_platform::SystemFacts& system, qnl_platform::Programs& programs);
// The DEBUG event of a tool run that could not be completed (`error` its text).
void log_citool_unavailable(std::string_view error);

// The WMI user-mode code-integrity code as a mode: 0 not_configured, 1 audit, 2 enforced; any
// other code or none gives unknown (with their DEBUG events).
qnl_posture_evidence::WdacEnforcementMode wdac_mode_from_code(std::optional<std::uint32_t> code);

// The result of the three sources; `files` holds the failure text of a lost file task.
std::vector<qnl_posture_evidence::WdacPolicy> combine_wdac_sources(
    std::optional<std::vector<qnl_posture_evidence::WdacPolicy>> citool,
    std::expected<std::vector<qnl_wire::Uuid>, std::string> files, qnl_posture_evidence::WdacEnforcementMode mode);

}  // namespace qnl_hostinfo
