// Microsoft Defender's status: the computer-status and preference rows of its WMI namespace and
// the state of the WinDefend service, read side by side.

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_antivirus.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_hostinfo/wmi_row.hpp"
#include "started_blocking.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_defender";

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

std::optional<qnl_wire::UtcTimestamp> wmi_time(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return parse_wmi_datetime(*text);
}

// A task that could not be joined counts as its step failing.
template <class T>
std::expected<T, HostCollectorError> joined(std::optional<std::expected<T, HostCollectorError>> r,
                                            const std::string& lost) {
  if (!r) return std::unexpected(platform("Task join error: " + lost));
  return std::move(*r);
}

}  // namespace

std::expected<MSFT_MpComputerStatus, HostCollectorError> query_msft_mp_computer_status(qnl_platform::Wmi& wmi) {
  auto session = wmi_connect_namespace_checked(wmi, kDefenderNamespace);
  if (!session) return std::unexpected(std::move(session.error()));
  auto rows = typed_query<MSFT_MpComputerStatus>(*session);
  if (!rows)
    return std::unexpected(
        platform("Failed to query MSFT_MpComputerStatus (third-party AV may be active): " + rows.error().message()));
  if (rows->empty()) return std::unexpected(platform("No Defender status returned from WMI"));
  return std::move(rows->front());
}

std::expected<bool, HostCollectorError> query_msft_mp_preference(qnl_platform::Wmi& wmi) {
  auto session = wmi_connect_namespace_checked(wmi, kDefenderNamespace);
  if (!session) return std::unexpected(std::move(session.error()));
  auto rows = typed_query<MSFT_MpPreference>(*session);
  if (!rows) return std::unexpected(platform("Failed to query MSFT_MpPreference: " + rows.error().message()));
  if (rows->empty()) return std::unexpected(platform("No Defender preference returned from WMI"));
  const auto& disable = rows->front().DisableTamperProtection;
  TLOG_DEBUG(kTarget, "query_msft_mp_preference",
             log::field("disable_tamper_protection",
                        log::DebugText{disable ? (*disable ? "Some(true)" : "Some(false)") : "None"}));
  return !(disable == true);
}

qnl_runtime::Task<std::expected<pe::DefenderDetails, HostCollectorError>> collect_defender_details(
    std::shared_ptr<qnl_platform::Machine> machine) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto status_task = detail::start_blocking(executor, [machine] { return query_msft_mp_computer_status(machine->wmi()); });
  auto preference_task = detail::start_blocking(executor, [machine] { return query_msft_mp_preference(machine->wmi()); });
  auto service_task =
      detail::start_blocking(executor, [machine] { return service_is_running(machine->services(), "WinDefend"); });
  std::string lost_status, lost_preference, lost_service;
  auto status_joined = co_await status_task.join(&lost_status);
  auto preference_joined = co_await preference_task.join(&lost_preference);
  auto service_joined = co_await service_task.join(&lost_service);
  auto status = joined(std::move(status_joined), lost_status);
  auto preference = joined(std::move(preference_joined), lost_preference);
  auto service = joined(std::move(service_joined), lost_service);
  if (!status) co_return std::unexpected(std::move(status.error()));

  pe::DefenderDetails d;
  if (preference) {
    d.tamper_protection_enabled = *preference;
  } else {
    TLOG_WARN(kTarget, "Tamper protection query failed, defaulting to false", log::error(preference.error().message()));
  }
  if (service) {
    d.validation.service_running = *service;
  } else {
    TLOG_WARN(kTarget, "Service status check failed, validation will be WMI-only", log::error(service.error().message()));
  }
  d.validation.wmi_available = true;
  const MSFT_MpComputerStatus& s = *status;
  d.antivirus_enabled = s.AntivirusEnabled.value_or(false);
  d.antivirus_signature_version = s.AntivirusSignatureVersion;
  d.antivirus_signature_age_days = s.AntivirusSignatureAge;
  d.antivirus_signature_last_updated = wmi_time(s.AntivirusSignatureLastUpdated);
  d.realtime_protection_enabled = s.RealtimeProtectionEnabled.value_or(false);
  d.behavior_monitor_enabled = s.BehaviorMonitorEnabled.value_or(false);
  d.ioav_protection_enabled = s.IoavProtectionEnabled.value_or(false);
  d.on_access_protection_enabled = s.OnAccessProtectionEnabled.value_or(false);
  d.am_service_enabled = s.AMServiceEnabled.value_or(false);
  d.nis_enabled = s.NISEnabled.value_or(false);
  d.last_full_scan = wmi_time(s.FullScanEndTime);
  d.last_quick_scan = wmi_time(s.QuickScanEndTime);
  co_return d;
}

}  // namespace qnl_hostinfo
