#pragma once
// The identity of the running Windows installation, from the registry key
// HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion. Events:
// "qnl_hostinfo::provider::windows_os_info".
//
//   classify_windows_version(10, "22631", "Windows 10 Pro")   // Windows11: the build decides
//   classify_windows_edition("CoreSingleLanguage", "Windows 11 Home Single Language")  // Home

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/os_hardware_records.hpp"

namespace qnl_hostinfo {

// A build number as the registry stores it: an unsigned 32-bit decimal number with an optional
// '+' and nothing else around it; nothing for any other text.
std::optional<std::uint32_t> parse_build_number(std::string_view build);

// Release family: major other than 10 is Other(product name); a build of 22000 or more is
// Windows 11 whatever the product name says; then "Server 2025" ... "Server 2016" in the product
// name; otherwise Windows 10.
qnl_posture_evidence::WindowsVersion classify_windows_version(std::uint32_t major, std::string_view build,
                                                              std::string_view product_name);
// Edition from the EditionID (ignoring case), then from the product name, else Other(EditionID).
qnl_posture_evidence::WindowsEdition classify_windows_edition(std::string_view edition_id,
                                                              std::string_view product_name);

// The six values of CurrentVersion into one record: build with its update revision, kernel
// version major.minor.build, and the product name with "Windows 10" corrected on Windows 11.
// Failures: "RegOpenKeyEx failed: {error}", "Registry key not found: SOFTWARE\Microsoft\Windows
// NT\CurrentVersion", or the read failure of CurrentBuildNumber, ProductName, EditionID or
// CurrentMajorVersionNumber. A missing UBR or minor number is only a debug event.
std::expected<qnl_posture_evidence::WindowsInfo, HostCollectorError> collect_windows_os_info(
    qnl_platform::Registry& registry);

}  // namespace qnl_hostinfo
