#pragma once
// With which rights a Windows process runs: its token's integrity level, elevation type,
// AppContainer flag and the enabled privileges among the dangerous ones.
//
//   auto sec = read_process_security(machine->processes(), pid);   // never fails
//
// Each fact that cannot be read stays absent, with a WARN under
// qnl_hostinfo::provider::windows_process_security; a process or token that cannot be opened
// leaves only the pid and the time.

#include <cstdint>
#include <optional>

#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_protection_records.hpp"

namespace qnl_hostinfo {

// The integrity level of a mandatory label's RID (0x2100 medium_plus; an unlisted RID unknown).
qnl_posture_evidence::IntegrityLevel integrity_level_of(std::uint32_t rid);
// TOKEN_ELEVATION_TYPE 1 default, 2 full, 3 limited; nothing for another value.
std::optional<qnl_posture_evidence::ElevationType> elevation_type_of(std::uint32_t value);
// The dangerous privilege of that exact name.
std::optional<qnl_posture_evidence::DangerousPrivilege> dangerous_privilege_of(std::string_view name);

// Blocking.
qnl_posture_evidence::WindowsProcessSecurity read_process_security(qnl_platform::Processes& processes,
                                                                   std::uint32_t pid);

}  // namespace qnl_hostinfo
