#pragma once
// processes.toml of a recorded machine: its processes with their facts, access tokens and
// environment blocks, the accounts of its SIDs, and faults on the token calls. Format in
// recorded_machine.hpp.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "qnl_platform/machine.hpp"

namespace qnl_platform::recorded {

// Reads the text of `file_name`; errors read "<file>:<line>:<column>: <reason>".
std::expected<std::unique_ptr<Processes>, std::string> read_processes_file(std::string_view text,
                                                                          std::string_view file_name);

// The LUID the system gives a privilege name ("SeDebugPrivilege" is 20); nothing for a name it
// does not know.
std::optional<std::uint32_t> well_known_privilege_luid(std::string_view name);

}  // namespace qnl_platform::recorded
