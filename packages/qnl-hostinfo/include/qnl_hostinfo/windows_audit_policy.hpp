#pragma once
// How security auditing is configured: advanced (subcategory) policy, command lines in process
// creation events, the behaviour on audit failure, Sysmon, event forwarding by policy, the
// Security log's maximum size and whether Group Policy manages auditing. Every source is read on
// its own; a failed read leaves its field false or absent with a log line. Blocking (registry and
// Service Control Manager); never fails.
//
//   auto audit = collect_audit_policy(machine.registry(), machine.services());
//   audit.security_log_max_size_bytes;   // 20971520
//
// Events: "qnl_hostinfo::provider::windows_audit_policy".

#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"

namespace qnl_hostinfo {

qnl_posture_evidence::AuditPolicyConfig collect_audit_policy(qnl_platform::Registry& registry,
                                                             qnl_platform::ServiceManager& services);

}  // namespace qnl_hostinfo
