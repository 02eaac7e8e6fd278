#include "qnl_hostinfo/windows_registry.hpp"

#include <cstring>

#include "proxy_utils/log.hpp"
#include "qnl_platform/utf16.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
using qnl_platform::utf8_to_utf16;
using qnl_platform::utf16_to_string_lossy;
using Kind = HostCollectorError::Kind;

constexpr std::string_view kTarget = "qnl_hostinfo::windows_utils";

HostCollectorError platform(std::string text) { return HostCollectorError::with_text(Kind::Platform, std::move(text)); }
HostCollectorError invalid(std::string text) { return HostCollectorError::with_text(Kind::InvalidData, std::move(text)); }

template <class T>
std::expected<std::optional<T>, HostCollectorError> get_number(qnl_platform::Registry& registry, win32::Handle root,
                                                               std::string_view path, std::string_view value_name,
                                                               std::uint32_t flags) {
  std::u16string wpath = utf8_to_utf16(path);
  std::u16string wname = utf8_to_utf16(value_name);
  T value{};
  auto size = static_cast<std::uint32_t>(sizeof value);
  win32::Status rc = registry.get_value(root, wpath.c_str(), wname.c_str(), flags, nullptr, &value, &size);
  if (rc == 0) return value;
  if (rc == win32::kFileNotFound || rc == win32::kPathNotFound) return std::nullopt;
  return std::unexpected(platform("RegGetValueW failed for " + std::string(path) + "\\" + std::string(value_name) +
                                  ": error code " + std::to_string(rc)));
}

std::u16string_view units(const std::vector<char16_t>& buf, std::size_t n) { return {buf.data(), n}; }

}  // namespace

namespace guard_detail {

void registry_close_failed(win32::Status code) {
  TLOG_DEBUG(kTarget, "RegCloseKey failed during drop", log::field("error_code", code));
}
void sc_manager_close_failed(win32::Status code) {
  TLOG_DEBUG(kTarget, "CloseServiceHandle(SCManager) failed during drop", log::error(win32::system_error_text(code)));
}
void service_close_failed(win32::Status code) {
  TLOG_DEBUG(kTarget, "CloseServiceHandle(Service) failed during drop", log::error(win32::system_error_text(code)));
}
void handle_close_failed(win32::Status code) {
  TLOG_DEBUG(kTarget, "CloseHandle failed during drop", log::error(win32::system_error_text(code)));
}

}  // namespace guard_detail

std::string registry_type_name(std::uint32_t type) { return "REG_VALUE_TYPE(" + std::to_string(type) + ")"; }

std::expected<std::optional<RegistryKey>, HostCollectorError> open_registry_key(qnl_platform::Registry& registry,
                                                                                win32::Handle root,
                                                                                std::string_view path) {
  std::u16string wpath = utf8_to_utf16(path);
  win32::Handle h = 0;
  win32::Status rc = registry.open_key(root, wpath.c_str(), 0, win32::kKeyRead, &h);
  if (rc == 0) return std::optional<RegistryKey>(std::in_place, registry, h);
  if (rc == win32::kFileNotFound) return std::optional<RegistryKey>();
  return std::unexpected(
      platform("RegOpenKeyExW failed for " + std::string(path) + ": error code " + std::to_string(rc)));
}

std::expected<std::optional<std::uint32_t>, HostCollectorError> registry_get_dword(qnl_platform::Registry& registry,
                                                                                   win32::Handle root,
                                                                                   std::string_view path,
                                                                                   std::string_view value_name) {
  return get_number<std::uint32_t>(registry, root, path, value_name, win32::kRrfRtRegDword);
}

std::expected<std::optional<std::uint64_t>, HostCollectorError> registry_get_qword(qnl_platform::Registry& registry,
                                                                                   win32::Handle root,
                                                                                   std::string_view path,
                                                                                   std::string_view value_name) {
  return get_number<std::uint64_t>(registry, root, path, value_name, win32::kRrfRtRegQword);
}

std::optional<bool> registry_get_bool_flag(qnl_platform::Registry& registry, win32::Handle root, std::string_view path,
                                           std::string_view value_name) {
  auto v = registry_get_dword(registry, root, path, value_name);
  if (!v) {
    TLOG_WARN(kTarget, "Registry query failed for boolean flag", log::error(v.error().message()),
              log::field("key", value_name), log::field("subkey", path));
    return std::nullopt;
  }
  if (!*v) {
    TLOG_DEBUG(kTarget, "Registry value absent", log::field("key", value_name), log::field("subkey", path));
    return std::nullopt;
  }
  if (**v == 0) return false;
  if (**v == 1) return true;
  TLOG_WARN(kTarget, "Unexpected DWORD registry value for boolean flag", log::field("value", **v),
            log::field("key", value_name), log::field("subkey", path));
  return std::nullopt;
}

std::expected<std::uint32_t, HostCollectorError> registry_query_dword(const RegistryKey& key,
                                                                      std::string_view value_name) {
  std::u16string wname = utf8_to_utf16(value_name);
  std::uint32_t type = 0, size = 4;
  std::uint8_t data[4] = {};
  win32::Status rc = key.facility().query_value(key.get(), wname.c_str(), &type, data, &size);
  if (rc != 0)
    return std::unexpected(platform("RegQueryValueEx DWORD query failed for " + std::string(value_name) + ": " +
                                    win32::system_error_text(rc)));
  if (type != win32::kRegDword)
    return std::unexpected(invalid("expected REG_DWORD for " + std::string(value_name) + ", got " +
                                   registry_type_name(type)));
  std::uint32_t v = 0;
  std::memcpy(&v, data, 4);  // little-endian, as the registry stores it
  return v;
}

std::expected<std::string, HostCollectorError> registry_query_string(const RegistryKey& key,
                                                                     std::string_view value_name) {
  std::u16string wname = utf8_to_utf16(value_name);
  std::uint32_t type = 0, size = 0;
  win32::Status rc = key.facility().query_value(key.get(), wname.c_str(), &type, nullptr, &size);
  if (rc != 0)
    return std::unexpected(platform("RegQueryValueEx size query failed for " + std::string(value_name) + ": " +
                                    win32::system_error_text(rc)));
  if (type != win32::kRegSz)
    return std::unexpected(invalid("expected REG_SZ for " + std::string(value_name) + ", got " +
                                   registry_type_name(type)));
  std::vector<char16_t> buf((size + 1) / 2, 0);
  std::uint32_t data_size = size;
  rc = key.facility().query_value(key.get(), wname.c_str(), &type, reinterpret_cast<std::uint8_t*>(buf.data()),
                                  &data_size);
  if (rc != 0)
    return std::unexpected(platform("RegQueryValueEx data query failed for " + std::string(value_name) + ": " +
                                    win32::system_error_text(rc)));
  std::size_t n = 0;
  while (n < buf.size() && buf[n] != 0) ++n;
  auto text = qnl_platform::utf16_to_string(units(buf, n));
  if (!text) return std::unexpected(invalid("invalid UTF-16 in " + std::string(value_name) + ": " + text.error()));
  return *text;
}

std::expected<std::vector<std::string>, HostCollectorError> registry_enum_subkeys(const RegistryKey& key) {
  std::vector<std::string> names;
  std::vector<char16_t> buf(256, 0);
  for (std::uint32_t index = 0;; ++index) {
    auto len = static_cast<std::uint32_t>(buf.size());
    win32::Status rc = key.facility().enum_key(key.get(), index, buf.data(), &len);
    if (rc == win32::kNoMoreItems) return names;
    if (rc != 0)
      return std::unexpected(platform("RegEnumKeyExW failed at index " + std::to_string(index) + ": error code " +
                                      std::to_string(rc)));
    if (len > 0) names.push_back(utf16_to_string_lossy(units(buf, len)));
  }
}

std::vector<std::pair<std::string, std::string>> registry_enum_string_values(const RegistryKey& key) {
  std::vector<std::pair<std::string, std::string>> out;
  std::vector<char16_t> name(16384, 0);
  std::vector<char16_t> data(1024, 0);
  for (std::uint32_t index = 0;;) {
    auto name_len = static_cast<std::uint32_t>(name.size());
    auto data_size = static_cast<std::uint32_t>(data.size() * 2);
    std::uint32_t type = 0;
    win32::Status rc = key.facility().enum_value(key.get(), index, name.data(), &name_len, &type,
                                                 reinterpret_cast<std::uint8_t*>(data.data()), &data_size);
    if (rc == win32::kMoreData) {
      data.resize((data_size + 1) / 2, 0);
      continue;
    }
    if (rc == win32::kNoMoreItems) return out;
    if (rc != 0) {
      TLOG_DEBUG(kTarget, "RegEnumValueW failed, skipping value", log::field("index", index),
                 log::field("error_code", rc));
      ++index;
      continue;
    }
    if (type == win32::kRegSz || type == win32::kRegExpandSz) {
      std::size_t n = data_size / 2;
      if (data_size > 1 && n > 0 && data[n - 1] == 0) --n;
      out.emplace_back(utf16_to_string_lossy(units(name, name_len)), utf16_to_string_lossy(units(data, n)));
    }
    ++index;
  }
}

}  // namespace qnl_hostinfo
