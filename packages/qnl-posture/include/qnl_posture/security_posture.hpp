#pragma once
// The Windows system-security record: how the host is hardened (exploit protection, PowerShell
// restrictions, attack-surface-reduction rules, audit policy, domain membership, VBS, WDAC
// policies, AppLocker), gathered into one `WindowsSystemSecurity` that survives the loss of any
// reader: a fact that cannot be read is logged and left out, and the collection never fails.
//
//   auto security = co_await collect_security_posture(machine);
//
// The four registry readers run one after the other on the calling task; the four slower ones
// (domain, VBS, WDAC, AppLocker) run together, each doing its blocking work on the blocking pool,
// and are joined before the record is built. Events: "qnl_hostinfo::provider::system_impl".

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture/source.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_posture {

// The code-integrity tool's policies: nothing when it cannot run or lists no usable policy.
qnl_runtime::Task<std::optional<std::vector<pe::WdacPolicy>>> query_citool_policies(
    std::shared_ptr<qnl_platform::Machine> machine);
// The WMI user-mode code-integrity enforcement as a mode (unknown when it cannot be read).
qnl_runtime::Task<pe::WdacEnforcementMode> query_wdac_enforcement_mode(std::shared_ptr<qnl_platform::Machine> machine);
// The active WDAC policies from the tool, the policy files and WMI together; never fails.
qnl_runtime::Task<std::vector<pe::WdacPolicy>> collect_wdac_policies(std::shared_ptr<qnl_platform::Machine> machine);
// The AppLocker status on the blocking pool: nothing when AppLocker is not configured; a lost
// task is Platform "Task join error: ...".
qnl_runtime::Task<std::expected<std::optional<pe::AppLockerStatus>, qnl_hostinfo::HostCollectorError>>
collect_applocker_status(std::shared_ptr<qnl_platform::Machine> machine);

qnl_runtime::Task<pe::WindowsSystemSecurity> collect_security_posture(std::shared_ptr<qnl_platform::Machine> machine);

// Wires Security SystemSecurity (whatever its sb_preference) and Security SecurityModules: both
// answer the same record.
void wire_security_posture(HostInfoAdapter& source, std::shared_ptr<qnl_platform::Machine> machine);

}  // namespace qnl_posture
