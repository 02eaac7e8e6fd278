#pragma once
// Whether UEFI Secure Boot is on, and how that is known: first from the running boot's
// measured-boot log (the firmware measures its SecureBoot and SetupMode variables into it), else
// from the value Windows keeps in the registry (not attestable), else unknown. Never fails.
//
//   pe::BootIntegrityEvidence e = collect_boot_integrity(machine);
//   // secure_boot: enabled / disabled / unknown, setup_mode, validation_method wbcl / registry / unknown
//
// Blocking (the log is read record by record, and only up to the first SecureBoot variable with
// data); run it on the blocking pool. Events under "qnl_hostinfo::provider::windows_boot_integrity".

#include <expected>
#include <string>
#include <utility>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/attestation_records.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

// A failure of the log path: what was being done, and why.
struct SecureBootLogError {
  std::string context;  // "Failed to get WBCL path", "Failed to stream WBCL", "Failed to read WBCL record"
  std::string cause;    // or the whole message "SecureBoot variable not found in WBCL" with no context
  std::string message() const { return context.empty() ? cause : context + ": " + cause; }
};

// (Secure Boot enabled, setup mode) from the log: the first SecureBoot variable of the EFI
// global-variable namespace with data decides; a SetupMode variable seen before it counts.
std::expected<std::pair<bool, bool>, SecureBootLogError> detect_secure_boot_from_wbcl(qnl_platform::Machine& machine);

// UEFISecureBootEnabled under HKLM\SYSTEM\CurrentControlSet\Control\SecureBoot\State: any
// non-zero value enabled. Platform "SecureBoot registry key {key}\{value} not found" when the key
// or value is absent; the registry read's own error otherwise.
std::expected<pe::SecureBootState, HostCollectorError> read_secure_boot_from_registry(qnl_platform::Registry& registry);

// The log, else the registry, else unknown.
pe::SecureBootState detect_secure_boot(qnl_platform::Machine& machine);

// The boot-integrity record of a Windows machine: the Secure Boot state, no boot components,
// stamped after the detection.
pe::BootIntegrityEvidence collect_boot_integrity(qnl_platform::Machine& machine);

}  // namespace qnl_hostinfo
