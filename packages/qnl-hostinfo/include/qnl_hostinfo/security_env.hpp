#pragma once
// Environment variables of the machine (System, User) or of one process, with the values of
// credential-like names removed; and the program's own environment as a plain map:
//
//   auto vars = collect_security_env_vars(machine, EnvScope(std::in_place_index<2>, EnvScopeProcess{pid}));
//   // sorted by name bytes; GITHUB_TOKEN without its value and `is_redacted` true
//
// A redacted value never leaves this module: its bytes are overwritten before they are released.
// Log target qnl_hostinfo::provider::windows_security_env.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

inline constexpr std::size_t kEnvironmentBlockCap = 1'048'576;

// Upper-cased, it holds SECRET, TOKEN, PASSWORD, PASSWD, CREDENTIAL, PRIVATE_KEY, API_KEY, APIKEY,
// AUTH_KEY, ACCESS_KEY, CONNECTION_STRING or CONNSTR, and is not exactly TOKENIZERS_PARALLELISM.
bool is_sensitive_env_name(std::string_view name);

// NUL-ended UTF-16 entries up to an empty one (or the end); an entry without "=" or starting with
// "=" is skipped; the name is before the first "=".
std::vector<std::pair<std::string, std::string>> parse_environment_block(std::u16string_view block);

// The variables of the scope: System and User from the machine's registry (text values, not
// expanded), the program's own environment for its own pid, another process's environment block
// (at most 1 MiB; PermissionDenied(pid) when it cannot be read).
std::expected<pe::EnvironmentVariables, HostCollectorError> collect_security_env_vars(qnl_platform::Machine& machine,
                                                                                     const pe::EnvScope& scope);

// The program's own environment: name to value, a later entry replacing an earlier one; names
// that begin with "=" (Windows' per-drive folders) kept.
std::map<std::string, std::string> collect_process_environment(qnl_platform::Machine& machine);

}  // namespace qnl_hostinfo
