#pragma once
// The loaded kernel-mode drivers and the signatures of their files: the load addresses the
// kernel reports, each turned into a base name and a file path (an elevated process only), the
// duplicates removed, the files checked eight at a time, and the drivers sorted into the four
// lists of a DriverSignatureInfo by the outcome.
//
//   auto info = co_await collect_driver_signatures(machine);
//   // nothing (with a WARN) when the drivers cannot be enumerated, an unelevated process included
//
// Events under "qnl_hostinfo::provider::windows_driver_signature"; the enumeration failure is
// reported under "qnl_posture::source".

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_protection_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

// One loaded driver: its base name and, when the kernel gave its file name, the file path.
struct LoadedDriver {
  std::string name;
  std::optional<std::string> path;
  friend bool operator==(const LoadedDriver&, const LoadedDriver&) = default;
};

struct LoadedDrivers {
  std::vector<LoadedDriver> drivers;  // in the kernel's order, one per file
  std::uint64_t raw_count = 0;        // the addresses the kernel reported
};

// The units a name call returned, decoded (unpaired surrogates as U+FFFD): nothing for 0; a
// length past the buffer is cut to it with a warning.
std::optional<std::string> utf16_buffer_to_string(const char16_t* buffer, std::size_t buffer_len,
                                                  std::uint32_t returned_len);

// Blocking. Fails (the text and its causes joined with ": ") when the token cannot be read,
// the process is not elevated ("Driver signature verification requires Administrator
// privileges. ..."), or EnumDeviceDrivers fails.
std::expected<LoadedDrivers, std::string> enumerate_loaded_drivers(qnl_platform::SystemFacts& system);

// The check of one driver's file: no path or a file that cannot be read gives no signature (a
// debug event); a failed verification none either (a warning). Never fails.
qnl_runtime::Task<pe::DriverEntry> verify_driver_signature(std::shared_ptr<qnl_platform::Machine> machine,
                                                           LoadedDriver driver);

// Runs `check` over the drivers in list order, at most `limit` at a time, a new one started as
// soon as one ends; the entries in the order the checks end.
using DriverCheck = std::function<qnl_runtime::Task<pe::DriverEntry>(LoadedDriver)>;
qnl_runtime::Task<std::vector<pe::DriverEntry>> check_drivers_in_completion_order(std::vector<LoadedDriver> drivers,
                                                                                  std::size_t limit, DriverCheck check);

inline constexpr std::size_t kDriverChecksInFlight = 8;

// The record, or nothing when the enumeration fails (WARN "Driver signature verification
// failed: ..." under qnl_posture::source).
qnl_runtime::Task<std::optional<pe::DriverSignatureInfo>> collect_driver_signatures(
    std::shared_ptr<qnl_platform::Machine> machine);

}  // namespace qnl_hostinfo
