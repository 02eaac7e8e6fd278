#pragma once
// What the host's executables say of themselves: their format and architecture from the first
// bytes, their SHA-256 and the version text an ELF or Mach-O image carries. Files are read through
// the machine, by bounded reads (the digest streams the file in pieces):
//
//   auto meta = co_await detect_binary_format(machine, "/usr/bin/ls");   // elf, x86_64, bit64
//   auto hex = co_await hash_binary(machine, "/usr/bin/ls", software_stream_digests());
//   auto v = co_await read_version_info(machine, "/usr/bin/ls");         // "build-..." or none
//
// Each blocking step runs on the runtime's blocking pool; the `_blocking` forms are the steps.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "qnl_hostinfo/error.hpp"
#include "qnl_hostinfo/file_digests.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

// One read of at most 4096 bytes, then the header rules: Io for an open or read failure,
// Platform with the detection's text otherwise ("File too small to identify binary format",
// "Not a recognized binary format", "ELF header too small", "Failed to parse PE DOS header: ...",
// "PE header too small to read COFF machine type").
std::expected<pe::BinaryMetadata, HostCollectorError> detect_binary_format_blocking(qnl_platform::Files& files,
                                                                                   const std::filesystem::path& path);
qnl_runtime::Task<std::expected<pe::BinaryMetadata, HostCollectorError>> detect_binary_format(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path);

// The lower-case hexadecimal SHA-256 of a whole file: Io "Failed to read file for hashing:
// <path>" when it cannot be read, Platform "Digest failed: <provider text>", and for a blocking
// task that did not complete Platform "Hash task failed: <why>".
std::expected<std::string, HostCollectorError> hash_binary_blocking(qnl_platform::Files& files,
                                                                   const std::filesystem::path& path,
                                                                   const StreamDigests& digests);
qnl_runtime::Task<std::expected<std::string, HostCollectorError>> hash_binary(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path,
    std::shared_ptr<const StreamDigests> digests);

// The version an image carries as `VersionInfo.version` (ELF build id or comment, Mach-O version
// commands); nothing for any other file or one that does not parse. Io when the file cannot be
// opened (a blocking task that did not complete: Io "background task failed").
std::expected<std::optional<pe::VersionInfo>, HostCollectorError> read_version_info_blocking(
    qnl_platform::Files& files, const std::filesystem::path& path);
qnl_runtime::Task<std::expected<std::optional<pe::VersionInfo>, HostCollectorError>> read_version_info(
    std::shared_ptr<qnl_platform::Machine> machine, std::filesystem::path path);

}  // namespace qnl_hostinfo
