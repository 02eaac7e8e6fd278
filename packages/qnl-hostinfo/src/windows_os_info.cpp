#include "qnl_hostinfo/windows_os_info.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_registry.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_os_info";
constexpr std::string_view kCurrentVersion = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::optional<std::uint32_t> parse_build_number(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

pe::WindowsVersion classify_windows_version(std::uint32_t major, std::string_view build, std::string_view product_name) {
  using K = pe::WindowsVersion::Kind;
  if (major != 10) return {K::Other, std::string(product_name)};
  if (auto b = parse_build_number(build); b && *b >= 22000) return {K::Windows11, {}};
  if (contains(product_name, "Server 2025")) return {K::Server2025, {}};
  if (contains(product_name, "Server 2022")) return {K::Server2022, {}};
  if (contains(product_name, "Server 2019")) return {K::Server2019, {}};
  if (contains(product_name, "Server 2016")) return {K::Server2016, {}};
  return {K::Windows10, {}};
}

pe::WindowsEdition classify_windows_edition(std::string_view edition_id, std::string_view product_name) {
  using K = pe::WindowsEdition::Kind;
  // Every name below is ASCII, so ASCII lower-casing decides as full lower-casing would.
  std::string lower(edition_id);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  static constexpr std::pair<std::string_view, K> kIds[] = {
      {"core", K::Home},
      {"professional", K::Pro},
      {"professionalworkstation", K::ProWorkstation},
      {"enterprise", K::Enterprise},
      {"education", K::Education},
      {"serverstandard", K::ServerStandard},
      {"serverdatacenter", K::ServerDatacenter},
      {"iotenterprise", K::IoTEnterprise},
  };
  for (auto [id, kind] : kIds)
    if (lower == id) return {kind, {}};
  static constexpr std::pair<std::string_view, K> kNames[] = {
      {"Server Standard", K::ServerStandard}, {"Server Datacenter", K::ServerDatacenter}, {"Pro", K::Pro},
      {"Enterprise", K::Enterprise},          {"Home", K::Home},
  };
  for (auto [name, kind] : kNames)
    if (contains(product_name, name)) return {kind, {}};
  return {K::Other, std::string(edition_id)};
}

std::expected<pe::WindowsInfo, HostCollectorError> collect_windows_os_info(qnl_platform::Registry& registry) {
  auto opened = open_registry_key(registry, win32::kHkeyLocalMachine, kCurrentVersion);
  if (!opened) return std::unexpected(platform("RegOpenKeyEx failed: " + opened.error().message()));
  if (!*opened) return std::unexpected(platform("Registry key not found: " + std::string(kCurrentVersion)));
  const RegistryKey& key = **opened;  // released on every path below

  auto build = registry_query_string(key, "CurrentBuildNumber");
  if (!build) return std::unexpected(std::move(build.error()));
  auto product = registry_query_string(key, "ProductName");
  if (!product) return std::unexpected(std::move(product.error()));
  auto edition_id = registry_query_string(key, "EditionID");
  if (!edition_id) return std::unexpected(std::move(edition_id.error()));
  std::optional<std::uint32_t> ubr;
  if (auto u = registry_query_dword(key, "UBR")) {
    ubr = *u;
  } else {
    TLOG_DEBUG(kTarget, "UBR registry value not available", log::error(u.error().message()));
  }
  auto major = registry_query_dword(key, "CurrentMajorVersionNumber");
  if (!major) return std::unexpected(std::move(major.error()));
  std::uint32_t minor = 0;
  if (auto m = registry_query_dword(key, "CurrentMinorVersionNumber")) {
    minor = *m;
  } else {
    TLOG_DEBUG(kTarget, "CurrentMinorVersionNumber not available, defaulting to 0", log::error(m.error().message()));
  }

  pe::WindowsInfo info;
  info.version = classify_windows_version(*major, *build, *product);
  info.edition = classify_windows_edition(*edition_id, *product);
  info.kernel_version = std::to_string(*major) + "." + std::to_string(minor) + "." + *build;
  info.build_number = ubr ? *build + "." + std::to_string(*ubr) : *build;
  std::string display = *product;
  if (info.version.kind == pe::WindowsVersion::Kind::Windows11) {
    for (std::size_t at = display.find("Windows 10"); at != std::string::npos; at = display.find("Windows 10", at + 10))
      display.replace(at, 10, "Windows 11");
  }
  info.display_version = display;
  info.update_version = std::move(display);  // a second copy of the corrected product name
  return info;
}

}  // namespace qnl_hostinfo
