#pragma once
// The processor as WMI reports it: one Win32_Processor row per socket, summed. Blocking; run it
// on the blocking pool. Events: "qnl_hostinfo::provider::cpu_detection".

#include <expected>
#include <optional>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/host_config_records.hpp"

namespace qnl_hostinfo {

// The first row's name (trimmed), and the cores and logical processors summed over all rows
// (absent when the sum is 0; a sum past 2^32-1 stays at 2^32-1). Nothing when WMI reports no
// processor. Failures: "Failed to connect to WMI: ...", "Win32_Processor query failed: ...".
std::expected<std::optional<qnl_posture_evidence::CpuInfo>, HostCollectorError> query_cpu_info_wmi(
    qnl_platform::Wmi& wmi);

}  // namespace qnl_hostinfo
