#include "qnl_hostinfo/windows_wdac.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_hostinfo/wmi_row_records.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_wdac";
}  // namespace

std::optional<std::uint32_t> query_umci_enforcement_status(qnl_platform::Wmi& wmi) {
  auto session = wmi_connect_namespace_checked(wmi, kDeviceGuardNamespaceLower);
  if (!session) {
    TLOG_DEBUG(kTarget, "Failed to connect to DeviceGuard WMI namespace", log::field("graceful_degradation", true),
               log::error(session.error().message()));
    return std::nullopt;
  }
  auto rows = typed_query<DeviceGuard>(*session);
  if (!rows) {
    TLOG_DEBUG(kTarget, "Failed to query Win32_DeviceGuard", log::field("graceful_degradation", true),
               log::error(rows.error().message()));
    return std::nullopt;
  }
  if (rows->empty()) return std::nullopt;
  return rows->back().UserModeCodeIntegrityPolicyEnforcementStatus;
}

}  // namespace qnl_hostinfo
