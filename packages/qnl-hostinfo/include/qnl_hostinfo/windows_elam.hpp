#pragma once
// The early-launch anti-malware (ELAM) drivers of the running boot: the boot manager measures
// them into the measured-boot log as SIPA events inside EV_EVENT_TAG records on PCR 12 and 13.
// The collector picks out the boot drivers of known anti-malware vendors, checks each driver
// file's Authenticode signature and correlates the drivers with the EarlyLaunch registry key.
//
//   auto elam = co_await collect_elam_info(machine);
//   // an ElamInfo (drivers in log order), nothing when the log names no vendor driver, or
//   // Platform "Hibernate resume detected (winresume.efi in WBCL). ..." after a resume
//
// The pieces (the vendor table, the registry correlation) are plain functions; the SIPA events
// are decoded by qnl_wbcl/sipa.hpp.
// Events under "qnl_hostinfo::provider::windows_elam".

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_protection_records.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wbcl/record_stream.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

// ---------------------------------------------------------------- names and digests
// (The SIPA events of a record are decoded by qnl_wbcl::parse_sipa_entries.)

// The vendor id ("defender", "crowd_strike", ...) of the first table row one of whose driver
// files occurs in the lower-cased name, or equals it with ".sys" added; nothing otherwise.
std::optional<std::string_view> lookup_elam_vendor(std::string_view name);

// The text after the last "\" or "/" (the whole text without either).
std::string file_name_from_path(std::string_view path);

// A record's digests as ("sha256", lower-case hex) pairs, in order.
std::vector<pe::ElamDigest> to_elam_digests(const std::vector<qnl_wbcl::EventDigest>& digests);

// ---------------------------------------------------------------- the EarlyLaunch key
// The subkey names of HKLM\SYSTEM\CurrentControlSet\Control\EarlyLaunch; empty when the key is
// absent or cannot be read. Blocking.
std::vector<std::string> read_elam_registry_entries(qnl_platform::Registry& registry);

// Marks the drivers a registry name confirms (the driver name, with or without ".sys", equal to
// the name without regard to case): registry_only without drivers, wbcl without names,
// wbcl_and_registry otherwise.
pe::ElamDetectionMethod correlate_elam_registry(std::vector<pe::ElamDriver>& drivers,
                                                const std::vector<std::string>& names);

// ---------------------------------------------------------------- the collector
// Whole seconds since the Unix epoch at which the machine started: now less the tick count,
// never below 0.
std::int64_t boot_epoch_seconds(qnl_platform::SystemFacts& system,
                                std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// What the log gives before any file is checked: the vendor drivers in log order (signature not
// yet judged) with the file path each one is checked on, and whether a resume from hibernation
// was seen. Blocking. Platform "WBCL unavailable: ..." / "Failed to stream WBCL: ...".
struct ElamLogScan {
  std::vector<pe::ElamDriver> drivers;
  std::vector<std::string> files;  // resolved driver files, one per driver
  bool hibernation = false;
};
std::expected<ElamLogScan, HostCollectorError> scan_wbcl_for_elam_entries(qnl_platform::Machine& machine,
                                                                         qnl_wire::UtcTimestamp boot_time);

// The drivers with their signatures judged; the hibernation failure when the log held the
// resume marker and no driver.
qnl_runtime::Task<std::expected<std::vector<pe::ElamDriver>, HostCollectorError>> scan_wbcl_for_elam_drivers(
    std::shared_ptr<qnl_platform::Machine> machine, qnl_wire::UtcTimestamp boot_time);

qnl_runtime::Task<std::expected<std::optional<pe::ElamInfo>, HostCollectorError>> collect_elam_info(
    std::shared_ptr<qnl_platform::Machine> machine);

}  // namespace qnl_hostinfo
