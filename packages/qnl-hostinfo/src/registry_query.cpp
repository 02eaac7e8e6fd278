#include "qnl_hostinfo/registry_query.hpp"

#include <cstring>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_platform/utf16.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
namespace pe = qnl_posture_evidence;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_registry";

std::u16string le_units(std::string_view data) {
  std::u16string u;
  u.reserve(data.size() / 2);
  for (std::size_t i = 0; i + 1 < data.size(); i += 2)
    u += static_cast<char16_t>(static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8));
  return u;
}

std::string_view hive_name(pe::RegistryHive h) {
  switch (h) {
    case pe::RegistryHive::Hklm: return "hklm";
    case pe::RegistryHive::Hkcu: return "hkcu";
    case pe::RegistryHive::Hkcr: return "hkcr";
    case pe::RegistryHive::Hku: return "hku";
    case pe::RegistryHive::HkCurrentConfig: return "hk_current_config";
  }
  return "hklm";
}

qnl_wire::Bytes bytes(std::string_view d) { return qnl_wire::Bytes(d.begin(), d.end()); }

}  // namespace

win32::Handle hive_root(pe::RegistryHive hive) {
  switch (hive) {
    case pe::RegistryHive::Hklm: return win32::kHkeyLocalMachine;
    case pe::RegistryHive::Hkcu: return win32::kHkeyCurrentUser;
    case pe::RegistryHive::Hkcr: return win32::kHkeyClassesRoot;
    case pe::RegistryHive::Hku: return win32::kHkeyUsers;
    case pe::RegistryHive::HkCurrentConfig: return win32::kHkeyCurrentConfig;
  }
  return win32::kHkeyLocalMachine;
}

pe::RegistryValue decode_registry_value(std::uint32_t type, std::string_view data) {
  using V = pe::RegistryValue;
  switch (type) {
    case win32::kRegSz:
    case win32::kRegExpandSz: {
      std::u16string u = le_units(data);
      while (!u.empty() && u.back() == 0) u.pop_back();
      std::string text = qnl_platform::utf16_to_string_lossy(u);
      if (type == win32::kRegSz) return V(std::in_place_index<0>, std::move(text));
      return V(std::in_place_index<1>, std::move(text));
    }
    case win32::kRegMultiSz: {
      std::u16string u = le_units(data);
      std::vector<std::string> pieces;
      std::size_t start = 0;
      for (std::size_t i = 0; i <= u.size(); ++i) {
        if (i == u.size() || u[i] == 0) {
          if (i > start) pieces.push_back(qnl_platform::utf16_to_string_lossy(std::u16string_view(u).substr(start, i - start)));
          start = i + 1;
        }
      }
      return V(std::in_place_index<2>, std::move(pieces));
    }
    case win32::kRegDword:
      if (data.size() >= 4) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[i]);
        return V(std::in_place_index<3>, v);
      }
      break;
    case win32::kRegQword:
      if (data.size() >= 8) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[i]);
        return V(std::in_place_index<4>, v);
      }
      break;
    case win32::kRegBinary: return V(std::in_place_index<5>, bytes(data));
    default: break;
  }
  TLOG_DEBUG(kTarget, "Unrecognised registry value type; preserving as unknown", log::field("value_type", type));
  return V(std::in_place_index<6>, pe::RegistryUnknownValue{type, bytes(data)});
}

std::expected<pe::RegistryQueryResult, HostCollectorError> query_registry_value(
    qnl_platform::Registry& registry, pe::RegistryHive hive, std::string_view key_path,
    const std::optional<std::string>& value_name, qnl_wire::UtcTimestamp now) {
  pe::RegistryQueryResult result;
  result.hive = hive;
  result.key_path = std::string(key_path);
  result.value_name = value_name;
  result.collected_at = now;
  auto key = open_registry_key(registry, hive_root(hive), key_path);
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) return result;

  const std::string name = value_name.value_or("");
  std::u16string wname = qnl_platform::utf8_to_utf16(name);
  auto failed = [&](std::string text) {
    if (log::enabled(log::Level::Warn, kTarget)) {
      auto e = HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
      if (value_name) {
        TLOG_WARN(kTarget, "Registry value read failed", log::error(e.message()), log::field("hive", hive_name(hive)),
                  log::field("key_path", key_path), log::field("value_name", *value_name));
      } else {
        TLOG_WARN(kTarget, "Registry value read failed", log::error(e.message()), log::field("hive", hive_name(hive)),
                  log::field("key_path", key_path));
      }
    }
    return result;
  };
  std::uint32_t type = 0, size = 0;
  win32::Status rc = (*key)->facility().query_value((*key)->get(), wname.c_str(), &type, nullptr, &size);
  if (rc == win32::kFileNotFound || rc == win32::kPathNotFound) return result;
  if (rc != 0)
    return failed("RegQueryValueExW size query failed for '" + name + "': " + win32::system_error_text(rc));
  std::string data(size, '\0');
  std::uint32_t got = size;
  rc = (*key)->facility().query_value((*key)->get(), wname.c_str(), &type,
                                      size ? reinterpret_cast<std::uint8_t*>(data.data()) : nullptr, &got);
  if (rc != 0) return failed("RegQueryValueExW data read failed for '" + name + "': " + win32::system_error_text(rc));
  data.resize(std::min(size, got));
  result.value = decode_registry_value(type, data);
  result.exists = true;
  return result;
}

}  // namespace qnl_hostinfo
