#include "qnl_hostinfo/cpu_detection.hpp"

#include <limits>

#include "proxy_utils/log.hpp"
#include "qnl_error/diagnostic.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_hostinfo/wmi_row_records.hpp"
#include "qnl_wire/unicode_space.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::cpu_detection";

// Sums without wrapping: a count past the 32-bit range is reported as the largest one.
std::uint32_t add(std::uint32_t a, std::optional<std::uint32_t> b) {
  std::uint64_t s = std::uint64_t{a} + b.value_or(0);
  return s > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                       : static_cast<std::uint32_t>(s);
}
}  // namespace

std::expected<std::optional<qnl_posture_evidence::CpuInfo>, HostCollectorError> query_cpu_info_wmi(
    qnl_platform::Wmi& wmi) {
  auto session = wmi_connect_cimv2_checked(wmi);
  if (!session) return std::unexpected(std::move(session.error()));
  auto rows = typed_query<Win32_Processor>(*session);
  if (!rows)
    return std::unexpected(HostCollectorError::with_text(HostCollectorError::Kind::Platform,
                                                         "Win32_Processor query failed: " + rows.error().message()));
  if (rows->empty()) {
    TLOG_DEBUG(kTarget, "No Win32_Processor results returned");
    return std::nullopt;
  }
  std::uint32_t physical = 0, logical = 0;
  for (const auto& r : *rows) {
    physical = add(physical, r.NumberOfCores);
    logical = add(logical, r.NumberOfLogicalProcessors);
  }
  std::optional<std::string> name;
  if (rows->front().Name) name = std::string(qnl_wire::trim_unicode_space(*rows->front().Name));
  TLOG_DEBUG(kTarget, "CPU info from WMI (aggregated across all sockets)", log::field("socket_count", rows->size()),
             log::field("name", log::DebugText{qnl_error::diag_optional_text(false, name)}),
             log::field("physical_cores", physical), log::field("logical_cores", logical));
  qnl_posture_evidence::CpuInfo info;
  info.model_name = std::move(name);
  if (physical != 0) info.physical_cores = physical;
  if (logical != 0) info.logical_cores = logical;
  info.collected_at = qnl_wire::utc_now();
  return info;
}

}  // namespace qnl_hostinfo
