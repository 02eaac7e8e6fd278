#pragma once
// The AppLocker policy stored under SOFTWARE\Policies\Microsoft\Windows\SrpV2: per rule
// collection (Exe, Msi, Script, Dll, Appx) its enforcement mode and how many publisher, path and
// hash rules it holds, whether any collection is enforced or audited, and whether the AppIDSvc
// service runs. Blocking (registry and Service Control Manager).
//
//   auto status = read_applocker_status(machine.registry(), machine.services());
//   if (!status) ...              // the SrpV2 key could not be opened
//   else if (!*status) ...        // AppLocker is not configured on this machine
//
// Events: "qnl_hostinfo::provider::windows_applocker".

#include <expected>
#include <optional>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"

namespace qnl_hostinfo {

// Only a failure to open the SrpV2 key is an error; every other failure is logged and narrows the
// status. Nothing when the key is absent or no collection could be read.
std::expected<std::optional<qnl_posture_evidence::AppLockerStatus>, HostCollectorError> read_applocker_status(
    qnl_platform::Registry& registry, qnl_platform::ServiceManager& services);

}  // namespace qnl_hostinfo
