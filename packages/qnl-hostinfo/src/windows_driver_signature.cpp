#include "qnl_hostinfo/windows_driver_signature.hpp"

#include <set>

#include "blocking.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/authenticode.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_runtime/sync.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace win32 = qnl_platform::win32;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_driver_signature";
constexpr std::size_t kBaseNameUnits = 512;
constexpr std::size_t kFileNameUnits = 1024;

std::string caused(std::string_view what, win32::Status code) {
  return std::string(what) + ": " + win32::system_error_text(code);
}

// One check, its entry sent to the collector; a check that throws still gives an entry.
qnl_runtime::Task<void> run_check(DriverCheck check, LoadedDriver driver, qnl_runtime::Sender<pe::DriverEntry> done) {
  pe::DriverEntry fallback{driver.name, driver.path, std::nullopt};
  std::optional<pe::DriverEntry> entry;
  try {
    auto task = check(std::move(driver));
    entry.emplace(co_await std::move(task));
  } catch (...) {
  }
  pe::DriverEntry out = entry ? std::move(*entry) : std::move(fallback);
  co_await done.send(std::move(out));
}
}  // namespace

std::optional<std::string> utf16_buffer_to_string(const char16_t* buffer, std::size_t buffer_len,
                                                  std::uint32_t returned_len) {
  if (returned_len == 0) return std::nullopt;
  std::size_t n = returned_len;
  if (n > buffer_len) {
    TLOG_WARN(kTarget, "Returned length exceeds buffer size, value will be truncated",
              log::field("returned_len", returned_len), log::field("buffer_len", buffer_len));
    n = buffer_len;
  }
  return qnl_platform::utf16_to_string_lossy(std::u16string_view(buffer, n));
}

std::expected<LoadedDrivers, std::string> enumerate_loaded_drivers(qnl_platform::SystemFacts& system) {
  bool elevated = false;
  if (auto rc = system.token_elevation(&elevated); rc != win32::kSuccess)
    return std::unexpected(caused("Failed to query token elevation", rc));
  if (!elevated)
    return std::unexpected(std::string(
        "Driver signature verification requires Administrator privileges. EnumDeviceDrivers cannot resolve individual "
        "driver names without elevation."));
  std::uint32_t needed = 0;
  if (auto rc = system.enum_device_drivers(nullptr, 0, &needed); rc != win32::kSuccess)
    return std::unexpected(caused("EnumDeviceDrivers size query failed", rc));
  LoadedDrivers out;
  if (needed == 0) return out;
  std::vector<std::uint64_t> bases(needed / 8, 0);
  std::uint32_t returned = 0;
  if (auto rc = system.enum_device_drivers(bases.data(), static_cast<std::uint32_t>(bases.size() * 8), &returned);
      rc != win32::kSuccess)
    return std::unexpected(caused("EnumDeviceDrivers failed", rc));
  // The list may have grown since the size query: only the slots allocated are walked.
  out.raw_count = returned / 8;
  std::size_t walk = std::min<std::size_t>(bases.size(), out.raw_count);
  std::uint64_t skipped_no_name = 0;
  std::set<std::string> seen_paths;
  std::vector<char16_t> name(kBaseNameUnits), file(kFileNameUnits);
  for (std::size_t i = 0; i < walk; ++i) {
    std::fill(name.begin(), name.end(), u'\0');
    auto base = utf16_buffer_to_string(
        name.data(), name.size(), system.device_driver_base_name(bases[i], name.data(), static_cast<std::uint32_t>(name.size())));
    if (!base) {
      ++skipped_no_name;
      continue;
    }
    std::fill(file.begin(), file.end(), u'\0');
    auto file_name = utf16_buffer_to_string(
        file.data(), file.size(), system.device_driver_file_name(bases[i], file.data(), static_cast<std::uint32_t>(file.size())));
    if (!file_name) {
      out.drivers.push_back({std::move(*base), std::nullopt});
      continue;
    }
    std::string path = resolve_driver_path(system, *file_name);
    if (!seen_paths.insert(path).second) continue;
    out.drivers.push_back({std::move(*base), std::move(path)});
  }
  if (skipped_no_name > 0)
    TLOG_WARN(kTarget, "Some driver addresses could not be resolved. Run as Administrator for complete driver enumeration.",
              log::field("skipped", skipped_no_name), log::field("total_addresses", out.raw_count),
              log::field("resolved", out.drivers.size()));
  TLOG_DEBUG(kTarget, "Deduplicated driver entries", log::field("raw_count", out.raw_count),
             log::field("skipped_no_name", skipped_no_name), log::field("unique_count", out.drivers.size()));
  return out;
}

qnl_runtime::Task<pe::DriverEntry> verify_driver_signature(std::shared_ptr<qnl_platform::Machine> machine,
                                                           LoadedDriver driver) {
  pe::DriverEntry entry{std::move(driver.name), driver.path, std::nullopt};
  if (!driver.path) {
    TLOG_DEBUG(kTarget, "No file path resolved for driver, skipping signature verification",
               log::field("driver", entry.name));
    co_return entry;
  }
  qnl_platform::FileDetails details;
  if (machine->files().file_details(*driver.path, &details) != win32::kSuccess) {
    TLOG_DEBUG(kTarget, "Driver file not found on disk, skipping signature verification",
               log::field("driver", entry.name), log::field("path", *driver.path));
    co_return entry;
  }
  std::filesystem::path file = *driver.path;
  auto check = verify_authenticode(machine, file);
  auto signature = co_await std::move(check);
  if (!signature) {
    TLOG_WARN(kTarget, "Signature verification failed for driver", log::field("driver", entry.name),
              log::field("path", *driver.path), log::error(signature.error().message()));
    co_return entry;
  }
  entry.signature = std::move(*signature);
  co_return entry;
}

qnl_runtime::Task<std::vector<pe::DriverEntry>> check_drivers_in_completion_order(std::vector<LoadedDriver> drivers,
                                                                                  std::size_t limit, DriverCheck check) {
  std::vector<pe::DriverEntry> out;
  out.reserve(drivers.size());
  auto executor = co_await qnl_runtime::asio::this_coro::executor;
  auto [tx, rx] = qnl_runtime::unbounded<pe::DriverEntry>();
  std::size_t next = 0, running = 0;
  auto start = [&] {
    while (running < std::max<std::size_t>(limit, 1) && next < drivers.size()) {
      qnl_runtime::asio::co_spawn(executor, run_check(check, std::move(drivers[next++]), tx), qnl_runtime::asio::detached);
      ++running;
    }
  };
  start();
  while (running > 0) {
    auto done = co_await rx.recv();
    if (!done) break;
    --running;
    out.push_back(std::move(*done));
    start();
  }
  co_return out;
}

qnl_runtime::Task<std::optional<pe::DriverSignatureInfo>> collect_driver_signatures(
    std::shared_ptr<qnl_platform::Machine> machine) {
  TLOG_DEBUG(kTarget, "Starting loaded driver enumeration and signature verification");
  auto job = [machine] { return enumerate_loaded_drivers(machine->system()); };
  std::string join_error;
  auto task = detail::run_blocking(std::move(job), &join_error);
  auto listed = co_await std::move(task);
  std::expected<LoadedDrivers, std::string> drivers =
      listed ? std::move(*listed)
             : std::expected<LoadedDrivers, std::string>(
                   std::unexpect, "Task join error during driver enumeration: " + join_error);
  if (!drivers) {
    TLOG_WARN("qnl_posture::source", "Driver signature verification failed: Failed to enumerate loaded kernel-mode "
                                     "drivers: " + drivers.error());
    co_return std::nullopt;
  }
  TLOG_INFO(kTarget, "Enumerated loaded kernel-mode drivers", log::field("driver_count", drivers->drivers.size()),
            log::field("raw_address_count", drivers->raw_count));
  DriverCheck check = [machine](LoadedDriver d) { return verify_driver_signature(machine, std::move(d)); };
  auto checks = check_drivers_in_completion_order(std::move(drivers->drivers), kDriverChecksInFlight, std::move(check));
  auto entries = co_await std::move(checks);
  auto info = pe::DriverSignatureInfo::from_entries(std::move(entries), qnl_wire::utc_now());
  TLOG_INFO(kTarget, "Driver signature verification complete", log::field("total_count", info.total_count),
            log::field("valid_count", info.valid_drivers.size()), log::field("invalid_count", info.invalid_drivers.size()),
            log::field("unsigned_count", info.unsigned_drivers.size()),
            log::field("unknown_count", info.unknown_drivers.size()));
  co_return info;
}

}  // namespace qnl_hostinfo
