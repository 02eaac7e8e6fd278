#pragma once
// Readers of the machine's identity and protection from WMI: domain membership and hardware
// identity (ROOT\CIMV2), and whether virtualization-based security runs (Device Guard). Blocking,
// each with its own connection; run them on the blocking pool. Events:
// "qnl_hostinfo::provider::windows_wmi_info".
//
//   auto hw = query_windows_hardware_info(machine.wmi());  // placeholders dropped, BIOS date cut

#include <expected>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/os_hardware_records.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"

namespace qnl_hostinfo {

// The first Win32_ComputerSystem row: `Domain` is the domain name when `PartOfDomain`, else the
// workgroup name. Failures: "Failed to connect to WMI: ...", "Win32_ComputerSystem query failed:
// ...", "No Win32_ComputerSystem results".
std::expected<qnl_posture_evidence::WindowsDomainInfo, HostCollectorError> query_domain_info(qnl_platform::Wmi& wmi);

// System maker and model, board serial, name and maker, BIOS serial, version and date (as
// YYYY-MM-DD), each cleaned of fill-in texts. No board or BIOS row leaves those fields absent
// (with a warning); a failed board or BIOS query fails the whole reading.
std::expected<qnl_posture_evidence::WindowsHardwareInfo, HostCollectorError> query_windows_hardware_info(
    qnl_platform::Wmi& wmi);

// Whether VBS runs (status 2) and, when the running services are reported, whether HVCI (2) and
// Credential Guard (1) are among them; from the first row. No row: not enabled, services absent.
// Failures: "Failed to connect to WMI namespace ROOT\Microsoft\Windows\DeviceGuard: ...",
// "Win32_DeviceGuard not available: ...".
std::expected<qnl_posture_evidence::VbsStatus, HostCollectorError> query_vbs_status(qnl_platform::Wmi& wmi);

}  // namespace qnl_hostinfo
