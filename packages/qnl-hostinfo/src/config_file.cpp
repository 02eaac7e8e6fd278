#include "qnl_hostinfo/config_file.hpp"

#include <array>

#include "blocking.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace win32 = qnl_platform::win32;
namespace log = proxy_utils::log;

namespace {

constexpr std::string_view kTarget = "qnl_hostinfo::provider::config_file";

// The last component of a path written with either separator.
std::string_view file_name_of(std::string_view path) {
  auto at = path.find_last_of("/\\");
  return at == std::string_view::npos ? path : path.substr(at + 1);
}

// The text after the last dot of a file name; a name whose only dot leads has none.
std::optional<std::string_view> extension_of(std::string_view name) {
  if (name.empty() || name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

qnl_error::Error caused(std::string cause, std::string context) {
  return qnl_error::Error(std::move(cause)).context(std::move(context));
}

}  // namespace

std::optional<pe::ConfFormat> detect_conf_format(std::string_view path) {
  auto ext = extension_of(file_name_of(path));
  if (!ext || !qnl_wire::valid_utf8(*ext)) return std::nullopt;
  if (*ext == "toml") return pe::ConfFormat::Toml;
  if (*ext == "json") return pe::ConfFormat::Json;
  if (*ext == "ini" || *ext == "cfg" || *ext == "conf") return pe::ConfFormat::Ini;
  if (*ext == "env") return pe::ConfFormat::Env;
  return std::nullopt;
}

std::optional<pe::ConfFormat> resolve_conf_format(std::optional<pe::ConfFormat> format, std::string_view path) {
  return format ? format : detect_conf_format(path);
}

bool denylisted_file_name(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kNames = {
      ".env",     "shadow",   ".netrc",     "id_rsa",     "id_dsa",      "gshadow",     "sudoers", ".pgpass",
      "id_ecdsa", "identity", "id_ed25519", "master.key", "credentials", "master.pass", "",        ""};
  for (auto n : kNames)
    if (!n.empty() && name == n) return true;
  if (name.size() >= 9 && name.starts_with("ssh_host_") && name.ends_with("_key")) return true;
  if (auto ext = extension_of(name); ext && ext->size() == 3)
    for (std::string_view bad : {"jks", "key", "p12", "pfx", "pem"})
      if (iequals_ascii(*ext, bad)) return true;
  return false;
}

qnl_error::Result<std::optional<pe::ConfValue>> read_config_file(qnl_platform::Files& files, std::string_view path,
                                                                std::string_view key,
                                                                std::optional<pe::ConfFormat> format) {
  const std::string p(path);
  if (!files.is_absolute(path)) {
    TLOG_WARN(kTarget, "Refusing to read non-absolute path via conf_get", log::field("path", p));
    return std::nullopt;
  }
  std::string canonical;
  auto rc = files.canonical_path(path, &canonical);
  if (rc == win32::kFileNotFound || rc == win32::kPathNotFound) {
    TLOG_DEBUG(kTarget, "Config file not found", log::field("path", p), log::field("key", key));
    return std::nullopt;
  }
  if (rc == win32::kAccessDenied) {
    TLOG_WARN(kTarget, "Permission denied resolving config file path", log::field("path", p), log::field("key", key));
    return std::nullopt;
  }
  if (rc != win32::kSuccess)
    return std::unexpected(caused(win32::system_error_text(rc), "Failed to canonicalize config file path " + p));

  std::string_view name = file_name_of(canonical);
  if (!name.empty() && qnl_wire::valid_utf8(name) && denylisted_file_name(name)) {
    TLOG_WARN(kTarget, "Refusing to read denylisted path via conf_get", log::field("path", p),
              log::field("canonical", canonical));
    return std::nullopt;
  }

  // Read at most the cap and one byte more; the file is closed before parsing.
  std::string text;
  {
    std::unique_ptr<qnl_platform::FileReader> reader;
    rc = files.open_file(canonical, &reader);
    while (rc == win32::kSuccess && text.size() < kConfigFileCap + 1) {
      char buf[65536];
      std::size_t want = std::min<std::size_t>(sizeof buf, kConfigFileCap + 1 - text.size());
      std::size_t got = 0;
      rc = reader->read(reinterpret_cast<std::uint8_t*>(buf), want, &got);
      if (rc != win32::kSuccess || got == 0) break;
      text.append(buf, got);
    }
  }
  if (rc == win32::kFileNotFound || rc == win32::kPathNotFound) {
    TLOG_DEBUG(kTarget, "Config file not found", log::field("path", p), log::field("key", key));
    return std::nullopt;
  }
  if (rc == win32::kAccessDenied) {
    TLOG_WARN(kTarget, "Permission denied reading config file", log::field("path", p), log::field("key", key));
    return std::nullopt;
  }
  const std::string read_context = "Failed to read config file at " + p;
  if (rc != win32::kSuccess) return std::unexpected(caused(win32::system_error_text(rc), read_context));
  if (!qnl_wire::valid_utf8(text)) return std::unexpected(caused("stream did not contain valid UTF-8", read_context));
  if (text.size() > kConfigFileCap) {
    TLOG_WARN(kTarget, "Config file exceeds size cap; refusing to parse", log::field("path", canonical),
              log::field("cap_bytes", kConfigFileCap));
    return std::unexpected(caused("Config file at " + canonical + " exceeds " + std::to_string(kConfigFileCap) +
                                      " byte cap",
                                  read_context));
  }

  auto chosen = resolve_conf_format(format, path);
  if (!chosen)
    return std::unexpected(qnl_error::Error("Cannot detect format for '" + p + "' \u2014 specify fmt explicitly"));
  auto as_string = [](std::optional<std::string> v) -> std::optional<pe::ConfValue> {
    if (!v) return std::nullopt;
    return pe::ConfValue(std::in_place_index<0>, std::move(*v));
  };
  switch (*chosen) {
    case pe::ConfFormat::Toml: return find_toml_value(text, key);
    case pe::ConfFormat::Json: return find_json_value(text, key);
    case pe::ConfFormat::Ini: return as_string(find_ini_value(text, key));
    case pe::ConfFormat::Env: return as_string(find_env_value(text, key));
  }
  return std::nullopt;
}

qnl_runtime::Task<qnl_error::Result<std::optional<pe::ConfValue>>> query_config_file(
    std::shared_ptr<qnl_platform::Machine> machine, std::string path, std::string key,
    std::optional<pe::ConfFormat> format) {
  auto job = [machine, path, key, format] { return read_config_file(machine->files(), path, key, format); };
  std::string why;
  auto task = detail::run_blocking(std::move(job), &why);
  auto r = co_await std::move(task);
  if (!r) co_return std::unexpected(caused(why, "spawn_blocking join error for conf_get"));
  co_return std::move(*r);
}

}  // namespace qnl_hostinfo
