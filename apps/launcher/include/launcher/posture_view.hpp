#pragma once
// What the launcher reads of a host posture, which travels as the local service's JSON object
// (members in the service's order): the flat summary a policy evaluation carries, the three
// values command interception logs, and the in-process collection used when the service has none.
//
//   qnl_wire::JsonValue summary = launcher::summarize_posture_result(posture);   // 14 members
//   std::string line = launcher::posture_collected_line(posture);
//   // "posture collected: os=Ubuntu 24.04, secure_boot=Some(true), encryption=None"

#include <optional>
#include <string>

#include "qnl_error/error.hpp"
#include "qnl_wire/value.hpp"

namespace launcher {

// The summary, members in this order: collected_at, os_family, os_version, kernel_version,
// hostname, disk_encryption_enabled, secure_boot_enabled, endpoint_protection_enabled,
// firewall_enabled, executable_path, executable_name, ancestor_depth, evidence_success_count,
// evidence_failure_count. Optional values the posture lacks are null; firewall_enabled comes from
// the evidence's submods.firewall.state.status ("verified-enabled", "enabled-via-daemon": true;
// "verified-disabled", "not-detected": false; else null). Never fails: a posture that lacks a
// required value gives null (time, family), "" (texts) or 0 (counts) there.
qnl_wire::JsonValue summarize_posture_result(const qnl_wire::JsonValue& posture);

// The operating-system text the posture's text view shows after "os:" (os_info.version_display).
std::string posture_os_text(const qnl_wire::JsonValue& posture);
// A truth value of the posture's security information ("secure_boot_enabled", ...).
std::optional<bool> posture_security_flag(const qnl_wire::JsonValue& posture, std::string_view name);
// "Some(true)", "Some(false)" or "None".
std::string optional_bool_debug(std::optional<bool> v);
// "posture collected: os=<os text>, secure_boot=<state>, encryption=<state>".
std::string posture_collected_line(const qnl_wire::JsonValue& posture);

// Collects a posture in this process (the local service's own snapshot, on a runtime of its own:
// call it from the blocking pool, never from a runtime thread), as the JSON object the service
// answers for posture/latest. Fails with the collection's error ("Failed to query OS
// information", ...).
qnl_error::Result<qnl_wire::JsonValue> collect_posture_snapshot();

}  // namespace launcher
