#include "qnl_hostinfo/windows_utils.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_error/diagnostic.hpp"
#include "qnl_hostinfo/handle_guards.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_platform/winpath.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
using qnl_platform::utf8_to_utf16;
constexpr std::string_view kTarget = "qnl_hostinfo::windows_utils";

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number of a fixed field: an optional sign ('-' only where `sign` allows it) and digits.
std::optional<std::int64_t> field_number(std::string_view s, bool sign) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || (sign && s[0] == '-'))) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in(std::int64_t y, std::int64_t m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::expected<WmiSession, HostCollectorError> wmi_connect_cimv2_checked(qnl_platform::Wmi& wmi) {
  WmiSession s;
  win32::HResult hr = wmi.connect(u"ROOT\\CIMV2", &s.connection);
  if (hr < 0 || !s.connection) return std::unexpected(platform("Failed to connect to WMI: " + win32::hresult_text(hr)));
  return s;
}

std::expected<WmiSession, HostCollectorError> wmi_connect_namespace_checked(qnl_platform::Wmi& wmi,
                                                                            std::string_view name_space) {
  WmiSession s;
  std::u16string ns = utf8_to_utf16(name_space);
  win32::HResult hr = wmi.connect(ns, &s.connection);
  if (hr < 0 || !s.connection)
    return std::unexpected(platform("Failed to connect to WMI namespace " + std::string(name_space) + ": " +
                                    win32::hresult_text(hr)));
  return s;
}

std::optional<qnl_wire::UtcTimestamp> parse_wmi_datetime(std::string_view s) {
  if (s.size() < 14) {
    TLOG_WARN(kTarget, "WMI DateTime too short, expected at least 14 chars", log::field("input", s));
    return std::nullopt;
  }
  auto bad = [&]() -> std::optional<qnl_wire::UtcTimestamp> {
    TLOG_WARN(kTarget, "Failed to parse WMI DateTime", log::field("input", s));
    return std::nullopt;
  };
  for (std::size_t i = 0; i < 14; ++i)
    if (static_cast<unsigned char>(s[i]) >= 0x80) return bad();
  auto year = field_number(s.substr(0, 4), true);
  auto month = field_number(s.substr(4, 2), false);
  auto day = field_number(s.substr(6, 2), false);
  auto hour = field_number(s.substr(8, 2), false);
  auto minute = field_number(s.substr(10, 2), false);
  auto second = field_number(s.substr(12, 2), false);
  if (!year || !month || !day || !hour || !minute || !second) return bad();
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in(*year, *month) || *hour > 23 || *minute > 59 ||
      *second > 59)
    return bad();
  return qnl_wire::from_civil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day),
                              static_cast<unsigned>(*hour), static_cast<unsigned>(*minute),
                              static_cast<unsigned>(*second), 0);
}

std::optional<std::string> wmi_date_to_iso_date(std::string_view s) {
  if (s.size() < 8) return std::nullopt;
  for (std::size_t i = 0; i < 8; ++i) {
    if (!is_digit(s[i])) {
      TLOG_WARN(kTarget, "WMI date contains non-numeric characters", log::field("input", s));
      return std::nullopt;
    }
  }
  return std::string(s.substr(0, 4)) + "-" + std::string(s.substr(4, 2)) + "-" + std::string(s.substr(6, 2));
}

std::expected<bool, HostCollectorError> service_is_running(qnl_platform::ServiceManager& services,
                                                           std::string_view name) {
  win32::Handle raw = 0;
  win32::Status rc = services.open_sc_manager(nullptr, nullptr, win32::kScManagerConnect, &raw);
  if (rc != 0) return std::unexpected(platform("Failed to open SCManager: " + win32::system_error_text(rc)));
  ScManagerHandle manager(services, raw);
  std::u16string wname = utf8_to_utf16(name);
  rc = services.open_service(manager.get(), wname.c_str(), win32::kServiceQueryStatus, &raw);
  if (rc != 0)
    return std::unexpected(
        platform("Failed to open " + std::string(name) + " service: " + win32::system_error_text(rc)));
  ServiceHandle service(services, raw);  // released before the manager
  qnl_platform::ServiceStatus status;
  rc = services.query_service_status(service.get(), &status);
  if (rc != 0)
    return std::unexpected(
        platform("Failed to query " + std::string(name) + " service status: " + win32::system_error_text(rc)));
  TLOG_DEBUG(kTarget, "Service state queried", log::field("service", name),
             log::field("dwCurrentState", status.current_state));
  return status.current_state == win32::kServiceRunning;
}

std::expected<std::string, HostCollectorError> system_directory(qnl_platform::SystemFacts& system) {
  std::u16string path;
  win32::HResult hr = system.known_folder_path(qnl_platform::KnownFolder::System, &path);
  if (hr < 0)
    return std::unexpected(platform("SHGetKnownFolderPath(FOLDERID_System) failed: " + win32::hresult_text(hr)));
  auto text = qnl_platform::wide_cstr_to_string(path.c_str());
  if (!text) return std::unexpected(platform("FOLDERID_System path contains invalid UTF-16: " + text.error()));
  return *text;
}

std::expected<std::string, std::string> machine_env_var(qnl_platform::SystemFacts& system, std::string_view name) {
  std::u16string wname = utf8_to_utf16(name);
  auto fold = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
  for (const auto& entry : system.environment_block()) {
    std::size_t eq = entry.find(u'=', 1);  // "=C:=C:\x" entries begin with "="
    if (eq == std::u16string::npos || eq != wname.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < eq && same; ++i) same = fold(entry[i]) == fold(wname[i]);
    if (!same) continue;
    std::u16string_view value = std::u16string_view(entry).substr(eq + 1);
    auto text = qnl_platform::utf16_to_string(value);
    if (!text)
      return std::unexpected("environment variable was not valid unicode: " +
                             qnl_error::diag_quote(qnl_platform::utf16_to_string_lossy(value)));
    return *text;
  }
  return std::unexpected(std::string("environment variable not found"));
}

std::string resolve_driver_path(std::string_view p, const std::expected<std::string, std::string>& system_root) {
  std::string windows;
  if (system_root) {
    windows = *system_root;
  } else {
    windows = "C:\\Windows";
    TLOG_DEBUG(kTarget, "SystemRoot env var unavailable, falling back to \"C:\\Windows\"",
               log::field("graceful_degradation", true), log::error(system_root.error()));
  }
  auto ascii_iequal = [](std::string_view a, std::string_view b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      auto x = static_cast<unsigned char>(a[i]);
      if (x >= 0x80) return false;
      if (std::tolower(x) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
  };
  using qnl_platform::winpath::join;
  if (p.size() >= 12 && p.starts_with("\\SystemRoot\\")) return join(windows, p.substr(12));
  if (p.size() >= 4 && p.starts_with("\\??\\")) return std::string(p.substr(4));
  if (p.size() >= 9 && ascii_iequal(p.substr(0, 9), "\\windows\\")) return join(windows, p.substr(9));
  if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && static_cast<unsigned char>(p[0]) < 0x80 &&
      p[1] == ':')
    return std::string(p);
  return join(join(join(windows, "System32"), "drivers"), p);
}

std::string resolve_driver_path(qnl_platform::SystemFacts& system, std::string_view path) {
  return resolve_driver_path(path, machine_env_var(system, "SystemRoot"));
}

}  // namespace qnl_hostinfo
