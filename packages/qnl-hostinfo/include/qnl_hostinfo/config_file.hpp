#pragma once
// One value out of a configuration file on the host (TOML, JSON, INI or dotenv), read through
// the machine with the safety rules first:
//
//   auto v = read_config_file(machine->files(), "/home/u/.config/app/config.toml", "server.port", {});
//   // ConfValue integer 8080; nothing for a missing key or file; an error value for a file that
//   // cannot be read or parsed
//
// Refused without reading (answer: nothing, with a WARN): a path that is not absolute (nothing on
// disk is touched), a canonical file name on the credential denylist (SSH keys, shadow files,
// .env, key stores, *.pem ...). At most 1,048,576 bytes are parsed: a longer file is an error.
// Log target qnl_hostinfo::provider::config_file.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/host_config_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

inline constexpr std::uint64_t kConfigFileCap = 1'048'576;

// By the extension of the path as given (compared exactly): toml, json, ini/cfg/conf, env.
std::optional<pe::ConfFormat> detect_conf_format(std::string_view path);
// The given format, else the detected one.
std::optional<pe::ConfFormat> resolve_conf_format(std::optional<pe::ConfFormat> format, std::string_view path);
// Whether a file name is credential material (names, ssh_host_*_key, the extensions jks, key,
// p12, pfx, pem in any case).
bool denylisted_file_name(std::string_view name);

// The first value of `key` in dotenv text (double quotes around a value removed).
std::optional<std::string> find_env_value(std::string_view text, std::string_view key);
// The first value of "section.name" (or "name" before any section) in INI text, an inline
// comment cut off.
std::optional<std::string> find_ini_value(std::string_view text, std::string_view key);
// The value of `key` (whole, else as a dotted path of object members) in a JSON or TOML text;
// a parse failure is "Failed to parse JSON content" / "Failed to parse TOML content" with the
// parser's error as the cause.
qnl_error::Result<std::optional<pe::ConfValue>> find_json_value(std::string_view text, std::string_view key);
qnl_error::Result<std::optional<pe::ConfValue>> find_toml_value(std::string_view text, std::string_view key);

// The whole query (blocking: file-system calls only).
qnl_error::Result<std::optional<pe::ConfValue>> read_config_file(qnl_platform::Files& files, std::string_view path,
                                                                std::string_view key,
                                                                std::optional<pe::ConfFormat> format);

// read_config_file on the blocking pool; a task that did not complete gives the error
// "spawn_blocking join error for conf_get" with the failure as its cause.
qnl_runtime::Task<qnl_error::Result<std::optional<pe::ConfValue>>> query_config_file(
    std::shared_ptr<qnl_platform::Machine> machine, std::string path, std::string key,
    std::optional<pe::ConfFormat> format);

}  // namespace qnl_hostinfo
