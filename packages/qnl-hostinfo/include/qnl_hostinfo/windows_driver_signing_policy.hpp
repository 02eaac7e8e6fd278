#pragma once
// How strictly the machine enforces the signing of kernel-mode drivers: the kernel's
// code-integrity options, the code-integrity policy status that WMI reports for Device Guard,
// and whether the Device Guard group-policy key exists. Each source degrades on its own (its
// fields absent); the record is always made.
//
//   pe::DriverSigningPolicy p = collect_driver_signing_policy(machine);
//   // options 0x1 and Device Guard status 1 (audit): enforcement_mode warn
//
// Blocking (one WMI connection, registry reads); run it on the blocking pool. Events under
// "qnl_hostinfo::provider::windows_driver_signing_policy".

#include <optional>
#include <utility>

#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_protection_records.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

// (code integrity enabled, test signing enabled): bits 0x01 and 0x02 of the options; nothing
// when the native query fails (WARN with its NTSTATUS).
std::optional<std::pair<bool, bool>> query_code_integrity_options(qnl_platform::SystemFacts& system);

// The first Win32_DeviceGuard row's CodeIntegrityPolicyEnforcementStatus: 0 not_configured, 1
// audit_mode, 2 enforced, 3 and above unknown with the value; nothing for no row, a null value
// or a failed connection or query.
std::optional<pe::KernelCiPolicyStatus> query_kernel_ci_policy_status(qnl_platform::Wmi& wmi);

// Whether HKLM\SOFTWARE\Policies\Microsoft\Windows\DeviceGuard exists; nothing when opening it
// fails otherwise than "not found".
std::optional<bool> is_device_guard_gpo_managed(qnl_platform::Registry& registry);

// The enforcement mode: unknown without the options (ignore when test signing is known on);
// ignore when code integrity is off or test signing on; else warn for audit mode and block
// otherwise (an unknown status with a warning).
pe::DriverSigningEnforcementMode derive_driver_signing_enforcement(std::optional<bool> code_integrity,
                                                                   std::optional<bool> test_signing,
                                                                   const std::optional<pe::KernelCiPolicyStatus>& status);

// The three reads in order and the record, stamped after them.
pe::DriverSigningPolicy collect_driver_signing_policy(qnl_platform::Machine& machine);

}  // namespace qnl_hostinfo
