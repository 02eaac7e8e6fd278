#include "qnl_hostinfo/windows_wmi_info.hpp"

#include <algorithm>

#include "proxy_utils/log.hpp"
#include "qnl_error/diagnostic.hpp"
#include "qnl_hostinfo/hardware_placeholder.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_hostinfo/wmi_row_records.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_wmi_info";

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

std::string diag(const std::optional<std::string>& t) { return qnl_error::diag_optional_text(false, t); }

std::expected<Win32_ComputerSystem, HostCollectorError> first_computer_system(const WmiSession& session) {
  auto rows = typed_query<Win32_ComputerSystem>(session);
  if (!rows) return std::unexpected(platform("Win32_ComputerSystem query failed: " + rows.error().message()));
  if (rows->empty()) return std::unexpected(platform("No Win32_ComputerSystem results"));
  return std::move(rows->front());
}

}  // namespace

std::expected<pe::WindowsDomainInfo, HostCollectorError> query_domain_info(qnl_platform::Wmi& wmi) {
  auto session = wmi_connect_cimv2_checked(wmi);
  if (!session) return std::unexpected(std::move(session.error()));
  auto cs = first_computer_system(*session);
  if (!cs) return std::unexpected(std::move(cs.error()));
  pe::WindowsDomainInfo info;
  info.is_domain_joined = cs->PartOfDomain;
  (cs->PartOfDomain ? info.domain_name : info.workgroup_name) = std::move(cs->Domain);
  return info;
}

std::expected<pe::WindowsHardwareInfo, HostCollectorError> query_windows_hardware_info(qnl_platform::Wmi& wmi) {
  auto session = wmi_connect_cimv2_checked(wmi);
  if (!session) return std::unexpected(std::move(session.error()));
  pe::WindowsHardwareInfo info;

  auto cs = first_computer_system(*session);
  if (!cs) return std::unexpected(std::move(cs.error()));
  TLOG_TRACE(kTarget, "Raw system data: manufacturer=" + diag(cs->Manufacturer) + ", model=" + diag(cs->Model));
  info.system_manufacturer = clean_hw_text(cs->Manufacturer);
  info.system_model = clean_hw_text(cs->Model);

  auto boards = typed_query<Win32_BaseBoard>(*session);
  if (!boards) return std::unexpected(platform("Win32_BaseBoard query failed: " + boards.error().message()));
  if (boards->empty()) {
    TLOG_WARN(kTarget, "Win32_BaseBoard query returned no results");
  } else {
    const auto& b = boards->front();
    TLOG_TRACE(kTarget, "Raw board data: serial=" + diag(b.SerialNumber) + ", product=" + diag(b.Product) +
                            ", manufacturer=" + diag(b.Manufacturer));
    info.board_serial = clean_hw_text(b.SerialNumber);
    info.board_name = clean_hw_text(b.Product);
    info.board_vendor = clean_hw_text(b.Manufacturer);
  }

  auto bioses = typed_query<Win32_BIOS>(*session);
  if (!bioses) return std::unexpected(platform("Win32_BIOS query failed: " + bioses.error().message()));
  if (bioses->empty()) {
    TLOG_WARN(kTarget, "Win32_BIOS query returned no results");
  } else {
    const auto& b = bioses->front();
    TLOG_TRACE(kTarget, "Raw BIOS data: serial=" + diag(b.SerialNumber) + ", version=" + diag(b.Version) +
                            ", date=" + diag(b.ReleaseDate));
    info.bios_serial = clean_hw_text(b.SerialNumber);
    info.bios_version = clean_hw_text(b.Version);
    if (b.ReleaseDate) info.bios_date = wmi_date_to_iso_date(*b.ReleaseDate);
  }
  info.collected_at = qnl_wire::utc_now();
  return info;
}

std::expected<pe::VbsStatus, HostCollectorError> query_vbs_status(qnl_platform::Wmi& wmi) {
  auto session = wmi_connect_namespace_checked(wmi, kDeviceGuardNamespace);
  if (!session) return std::unexpected(std::move(session.error()));
  auto rows = typed_query<Win32_DeviceGuard>(*session);
  if (!rows) {
    TLOG_DEBUG(kTarget, "Win32_DeviceGuard WMI query failed: " + rows.error().message());
    return std::unexpected(platform("Win32_DeviceGuard not available: " + rows.error().message()));
  }
  pe::VbsStatus status;
  if (rows->empty()) {
    TLOG_DEBUG(kTarget, "Win32_DeviceGuard returned no results (VBS not configured or not supported)");
    return status;
  }
  const auto& dg = rows->front();
  if (log::enabled(log::Level::Trace, kTarget)) {
    std::optional<std::string> vbs, services;
    if (dg.VirtualizationBasedSecurityStatus) vbs = std::to_string(*dg.VirtualizationBasedSecurityStatus);
    if (dg.SecurityServicesRunning) {
      std::vector<std::string> codes;
      for (auto c : *dg.SecurityServicesRunning) codes.push_back(std::to_string(c));
      services = qnl_error::diag_list(false, codes);
    }
    TLOG_TRACE(kTarget, "Raw DeviceGuard data: VBS status=" + qnl_error::diag_option(false, vbs) +
                            ", services=" + qnl_error::diag_option(false, services));
  }
  status.enabled = dg.VirtualizationBasedSecurityStatus == 2u;
  if (const auto& running = dg.SecurityServicesRunning) {
    auto has = [&](std::uint32_t code) { return std::find(running->begin(), running->end(), code) != running->end(); };
    status.credential_guard_enabled = has(1);
    status.hvci_enabled = has(2);
  }
  return status;
}

}  // namespace qnl_hostinfo
