#pragma once
// The record of a background service: "local-proxy.json" in the profile's state folder, beside
// the service's output file "authenticator.log".
//
//   auto paths = authenticator::manager::proxy_state_paths("default");
//   auto state = authenticator::manager::read_proxy_state_file(paths->state_file);
//   // none without a file; "failed to parse proxy state at <path>" over the reader's error
//   write_proxy_state_file(paths->state_file, {4242, 1700000000, "127.0.0.1:3334", log});
//
// The file as written (two-space indentation, mode 0600, replaced whole):
//   {
//     "pid": 4242,
//     "started_at": 1700000000,
//     "bind_addr": "127.0.0.1:3334",
//     "log_path": "/home/u/.local/share/quennel/ai/data/authenticator.log"
//   }

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"
#include "qnl_wire/record.hpp"

namespace authenticator::manager {

inline constexpr std::string_view kStateFileName = "local-proxy.json";
inline constexpr std::string_view kServiceLogFileName = "authenticator.log";

struct ProxyStateFile {
  std::uint32_t pid = 0;
  std::uint64_t started_at = 0;  // whole seconds since 1970
  std::string bind_addr;         // not parsed by the reader
  std::string log_path;
  friend bool operator==(const ProxyStateFile&, const ProxyStateFile&) = default;
};

struct ProxyStatePaths {
  std::filesystem::path state_dir;
  std::filesystem::path state_file;
  std::filesystem::path log_file;
};

// The profile's state folder and the two files in it. Fails for an invalid profile name
// ("invalid profile name \"a.b\": must match [a-zA-Z0-9_-]+"). Nothing is created.
qnl_error::Result<ProxyStatePaths> proxy_state_paths(std::string_view profile);

// None when the file's metadata cannot be read (no file). Errors: "failed to read proxy state at
// <path>" over the system's error, "failed to parse proxy state at <path>" over the reader's.
qnl_error::Result<std::optional<ProxyStateFile>> read_proxy_state_file(const std::filesystem::path& path);

// Writes the record beside the file and renames it into place, so a reader sees the old record
// or the new one, never a part. Error: "failed to write proxy state at <path>" over the cause.
qnl_error::Result<void> write_proxy_state_file(const std::filesystem::path& path, const ProxyStateFile& state);

// Removes the file; a failure (no file included) is ignored, as every caller wants.
void remove_proxy_state_file(const std::filesystem::path& path);

}  // namespace authenticator::manager

template <>
inline constexpr auto qnl_wire::schema<authenticator::manager::ProxyStateFile> =
    qnl_wire::record<authenticator::manager::ProxyStateFile>(
        "ProxyStateFile", qnl_wire::field<&authenticator::manager::ProxyStateFile::pid>("pid"),
        qnl_wire::field<&authenticator::manager::ProxyStateFile::started_at>("started_at"),
        qnl_wire::field<&authenticator::manager::ProxyStateFile::bind_addr>("bind_addr"),
        qnl_wire::field<&authenticator::manager::ProxyStateFile::log_path>("log_path"));
