#pragma once
// WDAC (Windows Defender Application Control) readings. Blocking; run them on the blocking pool.
// Events: "qnl_hostinfo::provider::windows_wdac".

#include <cstdint>
#include <optional>

#include "qnl_platform/machine.hpp"

namespace qnl_hostinfo {

// The user-mode code-integrity enforcement status of the last Win32_DeviceGuard row (1 audit,
// 2 enforced); nothing when the row has none, there is no row, or the namespace or the query
// fails (logged at DEBUG with graceful_degradation). Never fails.
std::optional<std::uint32_t> query_umci_enforcement_status(qnl_platform::Wmi& wmi);

}  // namespace qnl_hostinfo
