#include "qnl_hostinfo/windows_elam.hpp"

#include "blocking.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/authenticode.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_posture_evidence/unicode_lower.hpp"
#include "qnl_wbcl/sipa.hpp"
#include "qnl_wbcl/streaming.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace win32 = qnl_platform::win32;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_elam";
constexpr std::string_view kEarlyLaunchKey = "SYSTEM\\CurrentControlSet\\Control\\EarlyLaunch";
constexpr std::uint32_t kEvEventTag = 0x00000006;
// 9999-12-31T23:59:59Z, the last second an RFC 3339 time can carry.
constexpr std::int64_t kLastWritableSecond = 253402300799;

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

std::string_view status_name(pe::SignatureStatus s) {
  switch (s) {
    case pe::SignatureStatus::Valid: return "Valid";
    case pe::SignatureStatus::Invalid: return "Invalid";
    case pe::SignatureStatus::NotSigned: return "NotSigned";
    default: return "Unknown";
  }
}
}  // namespace

std::vector<std::string> read_elam_registry_entries(qnl_platform::Registry& registry) {
  auto key = open_registry_key(registry, win32::kHkeyLocalMachine, kEarlyLaunchKey);
  if (!key) {
    TLOG_WARN(kTarget, "Failed to open ELAM registry key", log::error(key.error().message()));
    return {};
  }
  if (!*key) {
    TLOG_DEBUG(kTarget, "ELAM registry key not found, skipping registry correlation");
    return {};
  }
  auto names = registry_enum_subkeys(**key);
  if (!names) {
    TLOG_WARN(kTarget, "Failed to enumerate ELAM registry subkeys", log::error(names.error().message()));
    return {};
  }
  TLOG_DEBUG(kTarget, "Found ELAM registry entries", log::field("count", names->size()));
  return std::move(*names);
}

pe::ElamDetectionMethod correlate_elam_registry(std::vector<pe::ElamDriver>& drivers,
                                                const std::vector<std::string>& names) {
  if (drivers.empty()) return pe::ElamDetectionMethod::RegistryOnly;
  if (names.empty()) return pe::ElamDetectionMethod::Wbcl;
  for (auto& d : drivers) {
    std::string full = pe::unicode_lower(d.driver_name);
    std::string stem = full.ends_with(".sys") ? full.substr(0, full.size() - 4) : full;
    for (const auto& name : names) {
      std::string lower = pe::unicode_lower(name);
      if (lower == stem || lower == full) {
        d.registry_confirmed = true;
        TLOG_DEBUG(kTarget, "ELAM driver confirmed in registry", log::field("driver", d.driver_name),
                   log::field("registry_entry", name));
      }
    }
  }
  return pe::ElamDetectionMethod::WbclAndRegistry;
}

std::int64_t boot_epoch_seconds(qnl_platform::SystemFacts& system, std::chrono::system_clock::time_point now) {
  std::int64_t since_epoch_ns = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count());
  std::uint64_t up_ms = system.tick_count64();
  // Uptime beyond the time since the epoch leaves the boot at the epoch.
  std::int64_t up_ns = up_ms > static_cast<std::uint64_t>(since_epoch_ns) / 1'000'000
                           ? since_epoch_ns
                           : static_cast<std::int64_t>(up_ms) * 1'000'000;
  return std::max<std::int64_t>(0, since_epoch_ns - up_ns) / 1'000'000'000;
}

std::expected<ElamLogScan, HostCollectorError> scan_wbcl_for_elam_entries(qnl_platform::Machine& machine,
                                                                         qnl_wire::UtcTimestamp boot_time) {
  auto dir = qnl_wbcl::measured_boot_logs_dir(machine.system());
  if (!dir) return std::unexpected(platform("WBCL unavailable: " + dir.error()));
  auto stream = qnl_wbcl::stream_current_boot_wbcl(machine, *dir);
  if (!stream) return std::unexpected(platform("Failed to stream WBCL: " + stream.error()));
  ElamLogScan scan;
  std::uint32_t tagged_records = 0;
  while (auto item = (*stream)->next()) {
    if (!*item) {
      TLOG_WARN(kTarget, "Failed to parse WBCL record, skipping", log::error(item->error().message()));
      continue;
    }
    const auto* event = std::get_if<qnl_wbcl::WbclEvent>(&**item);
    if (!event || event->event_type.raw != kEvEventTag || (event->pcr_index != 12 && event->pcr_index != 13)) continue;
    ++tagged_records;
    const auto* raw = std::get_if<qnl_wbcl::WbclEventData::Raw>(&event->event_data.value);
    if (!raw) continue;
    for (auto& entry : qnl_wbcl::parse_sipa_entries(raw->bytes)) {
      std::optional<std::string> name = entry.path;
      if (!name && entry.is_elam) name = entry.name;
      if (!name) continue;
      if (pe::unicode_lower(*name).find("winresume.efi") != std::string::npos) scan.hibernation = true;
      auto vendor = lookup_elam_vendor(*name);
      if (!vendor) continue;
      pe::ElamDriver d;
      d.driver_name = entry.is_elam ? *name : file_name_from_path(*name);
      d.driver_path = entry.path.value_or(*name);
      d.vendor = std::string(*vendor);
      TLOG_INFO(kTarget, "ELAM driver detected", log::field("driver_name", d.driver_name),
                log::field("vendor", d.vendor), log::field("driver_path", d.driver_path));
      if (entry.data) d.digests.push_back({"sha256", qnl_wire::hex_encode(*entry.data)});
      for (auto& digest : to_elam_digests(event->digests)) {
        bool seen = false;
        for (const auto& have : d.digests) seen = seen || have.digest_hex == digest.digest_hex;
        if (!seen) d.digests.push_back(std::move(digest));
      }
      d.boot_time = boot_time;
      d.event_index = tagged_records;
      scan.files.push_back(resolve_driver_path(machine.system(), d.driver_path));
      scan.drivers.push_back(std::move(d));
    }
  }
  return scan;
}

qnl_runtime::Task<std::expected<std::vector<pe::ElamDriver>, HostCollectorError>> scan_wbcl_for_elam_drivers(
    std::shared_ptr<qnl_platform::Machine> machine, qnl_wire::UtcTimestamp boot_time) {
  auto job = [machine, boot_time] { return scan_wbcl_for_elam_entries(*machine, boot_time); };
  std::string join_error;
  auto task = detail::run_blocking(std::move(job), &join_error);
  auto scanned = co_await std::move(task);
  if (!scanned) co_return std::unexpected(platform("Failed to stream WBCL: task join error: " + join_error));
  if (!*scanned) co_return std::unexpected(std::move(scanned->error()));
  ElamLogScan scan = std::move(**scanned);
  // One driver at a time, each check awaited before the next.
  for (std::size_t i = 0; i < scan.drivers.size(); ++i) {
    auto& d = scan.drivers[i];
    std::filesystem::path file = scan.files[i];
    auto check = verify_authenticode(machine, file);
    auto signature = co_await std::move(check);
    if (!signature) {
      TLOG_WARN(kTarget, "ELAM driver signature verification failed, marking as unverified",
                log::field("driver", d.driver_name), log::field("path", scan.files[i]),
                log::error(signature.error().message()));
      d.signature_valid = false;
      continue;
    }
    d.signature_valid = signature->status == pe::SignatureStatus::Valid;
    if (!d.signature_valid)
      TLOG_WARN(kTarget, "ELAM driver signature is not valid", log::field("driver", d.driver_name),
                log::field("path", scan.files[i]), log::field("status", status_name(signature->status)));
  }
  if (scan.drivers.empty() && scan.hibernation)
    co_return std::unexpected(platform(
        "Hibernate resume detected (winresume.efi in WBCL). ELAM drivers are only measured during cold boot."));
  co_return std::move(scan.drivers);
}

qnl_runtime::Task<std::expected<std::optional<pe::ElamInfo>, HostCollectorError>> collect_elam_info(
    std::shared_ptr<qnl_platform::Machine> machine) {
  std::int64_t boot_epoch = boot_epoch_seconds(machine->system());
  qnl_wire::UtcTimestamp boot_time{boot_epoch, 0};
  if (boot_epoch < 0 || boot_epoch > kLastWritableSecond) {
    TLOG_WARN(kTarget, "Failed to parse boot timestamp, falling back to current time",
              log::field("boot_epoch", boot_epoch));
    boot_time = qnl_wire::utc_now();
  }
  auto scan = scan_wbcl_for_elam_drivers(machine, boot_time);
  auto drivers = co_await std::move(scan);
  if (!drivers) co_return std::unexpected(std::move(drivers.error()));
  auto job = [machine] { return read_elam_registry_entries(machine->registry()); };
  std::string join_error;
  auto registry_task = detail::run_blocking(std::move(job), &join_error);
  auto names = co_await std::move(registry_task);
  if (!names) {
    TLOG_WARN(kTarget, "Registry query task failed", log::error(join_error));
    names.emplace();
  }
  pe::ElamDetectionMethod method = correlate_elam_registry(*drivers, *names);
  if (drivers->empty()) co_return std::nullopt;
  pe::ElamInfo info;
  info.all_signatures_valid = true;
  for (const auto& d : *drivers) info.all_signatures_valid = info.all_signatures_valid && d.signature_valid;
  info.drivers = std::move(*drivers);
  info.boot_time = boot_time;
  info.detection_method = method;
  info.collected_at = qnl_wire::utc_now();
  co_return info;
}

}  // namespace qnl_hostinfo
