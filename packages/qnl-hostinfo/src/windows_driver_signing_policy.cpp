#include "qnl_hostinfo/windows_driver_signing_policy.hpp"

#include <fmt/format.h>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_hostinfo/wmi_row_records.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace win32 = qnl_platform::win32;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_driver_signing_policy";
constexpr std::string_view kDeviceGuardPolicyKey = "SOFTWARE\\Policies\\Microsoft\\Windows\\DeviceGuard";

// NotConfigured, AuditMode, Enforced, Unknown(7).
std::string status_debug(const pe::KernelCiPolicyStatus& s) {
  switch (s.index()) {
    case 0: return "NotConfigured";
    case 1: return "AuditMode";
    case 2: return "Enforced";
    default: return "Unknown(" + std::to_string(std::get<3>(s)) + ")";
  }
}

template <class T, class F>
std::string option_debug(const std::optional<T>& v, F render) {
  return v ? "Some(" + render(*v) + ")" : "None";
}
}  // namespace

std::optional<std::pair<bool, bool>> query_code_integrity_options(qnl_platform::SystemFacts& system) {
  std::uint32_t options = 0;
  qnl_platform::NtStatus status = system.code_integrity_options(&options);
  if (status < 0) {
    TLOG_WARN(kTarget, "NtQuerySystemInformation(SystemCodeIntegrityInformation) failed",
              log::field("ntstatus", fmt::format("0x{:08X}", static_cast<std::uint32_t>(status))));
    return std::nullopt;
  }
  bool ci = (options & 0x01) != 0;
  bool test_signing = (options & 0x02) != 0;
  TLOG_DEBUG(kTarget, "Code integrity options queried", log::field("raw_options", fmt::format("0x{:04X}", options)),
             log::field("ci_enabled", ci), log::field("test_signing", test_signing));
  return std::pair<bool, bool>(ci, test_signing);
}

std::optional<pe::KernelCiPolicyStatus> query_kernel_ci_policy_status(qnl_platform::Wmi& wmi) {
  auto session = wmi_connect_namespace_checked(wmi, kDeviceGuardNamespaceLower);
  if (!session) {
    TLOG_DEBUG(kTarget, "DeviceGuard WMI namespace unavailable for CI policy query",
               log::field("graceful_degradation", true), log::error(session.error().message()));
    return std::nullopt;
  }
  auto rows = typed_query<DeviceGuardCiPolicy>(*session);
  if (!rows) {
    TLOG_DEBUG(kTarget, "Failed to query Win32_DeviceGuard for CI policy", log::field("graceful_degradation", true),
               log::error(rows.error().message()));
    return std::nullopt;
  }
  std::optional<std::uint32_t> raw;
  if (!rows->empty()) raw = rows->front().CodeIntegrityPolicyEnforcementStatus;
  std::optional<pe::KernelCiPolicyStatus> status;
  if (raw) {
    switch (*raw) {
      case 0: status = pe::KernelCiPolicyStatus(std::in_place_index<0>); break;
      case 1: status = pe::KernelCiPolicyStatus(std::in_place_index<1>); break;
      case 2: status = pe::KernelCiPolicyStatus(std::in_place_index<2>); break;
      default: status = pe::KernelCiPolicyStatus(std::in_place_index<3>, *raw); break;
    }
  }
  TLOG_DEBUG(kTarget, "Win32_DeviceGuard CI policy status queried",
             log::field("raw_status", option_debug(raw, [](std::uint32_t v) { return std::to_string(v); })),
             log::field("kernel_ci_policy_status", option_debug(status, status_debug)));
  return status;
}

std::optional<bool> is_device_guard_gpo_managed(qnl_platform::Registry& registry) {
  auto key = open_registry_key(registry, win32::kHkeyLocalMachine, kDeviceGuardPolicyKey);
  if (!key) {
    TLOG_DEBUG(kTarget, "DeviceGuard GPO registry key check failed", log::field("graceful_degradation", true),
               log::error(key.error().message()));
    return std::nullopt;
  }
  return key->has_value();  // the key is closed here; none of its values is read
}

pe::DriverSigningEnforcementMode derive_driver_signing_enforcement(std::optional<bool> code_integrity,
                                                                   std::optional<bool> test_signing,
                                                                   const std::optional<pe::KernelCiPolicyStatus>& status) {
  using M = pe::DriverSigningEnforcementMode;
  if (!code_integrity) return test_signing.value_or(false) ? M::Ignore : M::Unknown;
  if (!*code_integrity || test_signing.value_or(false)) return M::Ignore;
  if (status && status->index() == 1) return M::Warn;
  if (status && status->index() == 3) {
    TLOG_WARN(kTarget, "Unknown CodeIntegrityPolicyEnforcementStatus value, defaulting to Block",
              log::field("value", std::get<3>(*status)));
  }
  return M::Block;
}

pe::DriverSigningPolicy collect_driver_signing_policy(qnl_platform::Machine& machine) {
  pe::DriverSigningPolicy p;
  if (auto options = query_code_integrity_options(machine.system())) {
    p.code_integrity_enabled = options->first;
    p.test_signing_enabled = options->second;
  }
  p.kernel_ci_policy_status = query_kernel_ci_policy_status(machine.wmi());
  p.is_group_policy_managed = is_device_guard_gpo_managed(machine.registry());
  p.enforcement_mode =
      derive_driver_signing_enforcement(p.code_integrity_enabled, p.test_signing_enabled, p.kernel_ci_policy_status);
  p.collected_at = qnl_wire::utc_now();
  return p;
}

}  // namespace qnl_hostinfo
