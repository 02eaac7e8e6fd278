#pragma once
// Small operations the Windows collectors share beside the registry layer: a WMI connection
// with a uniform failure, the two date forms WMI returns, whether a service runs, the system
// folder, a driver image path as a file path, and the machine's own environment variables.
// Blocking; run them on the blocking pool. Events: "qnl_hostinfo::windows_utils".
//
//   auto wmi = wmi_connect_cimv2_checked(machine.wmi());        // "Failed to connect to WMI: ..."
//   auto running = service_is_running(machine.services(), "WinDefend");
//   resolve_driver_path(machine.system(), "\\SystemRoot\\System32\\drivers\\ntfs.sys");
//     // "C:\\Windows\\System32\\drivers\\ntfs.sys"

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

// An open connection to one WMI namespace; dropping it releases the connection.
struct WmiSession {
  std::unique_ptr<qnl_platform::WmiConnection> connection;
  qnl_platform::WmiConnection* operator->() const { return connection.get(); }
};

// ROOT\CIMV2, or Platform "Failed to connect to WMI: {error}".
std::expected<WmiSession, HostCollectorError> wmi_connect_cimv2_checked(qnl_platform::Wmi& wmi);
// Any namespace, or Platform "Failed to connect to WMI namespace {namespace}: {error}".
std::expected<WmiSession, HostCollectorError> wmi_connect_namespace_checked(qnl_platform::Wmi& wmi,
                                                                            std::string_view name_space);

// yyyymmddHHMMSS.mmmmmmsUUU as UTC whole seconds (the offset is not applied); nothing, with a
// warning, when it is shorter than 14 bytes or not a valid date and time.
std::optional<qnl_wire::UtcTimestamp> parse_wmi_datetime(std::string_view text);
// The first 8 digits as YYYY-MM-DD (no calendar check); nothing when shorter than 8 bytes
// (silently) or when one of them is not a digit (with a warning).
std::optional<std::string> wmi_date_to_iso_date(std::string_view text);

// True exactly when the service's state is SERVICE_RUNNING. Failures: "Failed to open
// SCManager: ...", "Failed to open {name} service: ..." (a service that is not installed
// included), "Failed to query {name} service status: ...".
std::expected<bool, HostCollectorError> service_is_running(qnl_platform::ServiceManager& services,
                                                           std::string_view name);

// The known folder FOLDERID_System (normally C:\Windows\System32).
std::expected<std::string, HostCollectorError> system_directory(qnl_platform::SystemFacts& system);

// A variable of the machine's own environment block (names match without regard to ASCII
// case): its value, or "environment variable not found" / "environment variable was not valid
// unicode: \"...\"".
std::expected<std::string, std::string> machine_env_var(qnl_platform::SystemFacts& system, std::string_view name);

// A driver image path as the kernel reports it, as a file path; `system_root` is the Windows
// folder (the SystemRoot variable) or the variable's error, which falls back to C:\Windows with
// a debug event. Never fails.
std::string resolve_driver_path(std::string_view path, const std::expected<std::string, std::string>& system_root);
// The same with SystemRoot from the machine's environment.
std::string resolve_driver_path(qnl_platform::SystemFacts& system, std::string_view path);

}  // namespace qnl_hostinfo
