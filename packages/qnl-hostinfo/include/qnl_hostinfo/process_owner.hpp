#pragma once
// Who owns a process: the user of its access token as a SID text and, when the system can
// resolve it, the account name; and the user context of the program itself.
//
//   auto owner = lookup_process_owner(machine->processes(), pid);   // nothing: no owner to read
//   if (owner && *owner) use((*owner)->sid, (*owner)->account);      // "S-1-5-18", "NT AUTHORITY\SYSTEM"
//
// Windows facts: on the Linux host every process is without owner.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {

class ProcessCollector;

struct ProcessOwner {
  std::string sid;
  // "DOMAIN\name", or the name alone when the domain is empty or equal to it; absent when the
  // SID has no account.
  std::optional<std::string> account;
  friend bool operator==(const ProcessOwner&, const ProcessOwner&) = default;
};

// The SID bytes of a token's user (GetTokenInformation TokenUser): nothing when the size query
// answers 0; the failing call's code when the read fails or the SID is malformed.
std::expected<std::optional<std::vector<std::uint8_t>>, qnl_platform::win32::Status> read_token_user_sid(
    qnl_platform::Processes& processes, qnl_platform::win32::Handle token);

// The owner of `pid`: nothing when the process or its token cannot be opened or the token has no
// user; Platform "GetTokenInformation failed: ...", "ConvertSidToStringSidW failed: ..." or "SID
// string conversion failed: ..." for a token that cannot be read. Blocking; logs nothing.
std::expected<std::optional<ProcessOwner>, HostCollectorError> lookup_process_owner(qnl_platform::Processes& processes,
                                                                                    std::uint32_t pid);

// The account that owns the program itself: the SID and account of a live token lookup, else the
// owner SID the process table holds with no name. ProcessNotFound(<own pid>) when the table lacks
// the program, Platform "User ID unavailable for current process" when its entry has no owner.
qnl_runtime::Task<std::expected<qnl_posture_evidence::UserContext, HostCollectorError>> current_user_context(
    ProcessCollector& processes);

}  // namespace qnl_hostinfo
