#pragma once
// The evidence record of one file's file-system facts:
//
//   auto m = file_metadata_from(details, signature);   // FileMetadata, or Platform
//   // "Invalid modified timestamp" / "Invalid accessed timestamp" for a time before 1970
//
// Type: symlink for a reparse point whose tag has the name-surrogate bit, else directory by the
// directory attribute, other for a device (no regular file), else file. Times in milliseconds
// since the Unix epoch; a creation time before it (or none) leaves `created` absent. A pure
// conversion: no I/O, no log.

#include <expected>
#include <optional>

#include "qnl_hostinfo/error.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

std::expected<pe::FileMetadata, HostCollectorError> file_metadata_from(const qnl_platform::FileDetails& details,
                                                                      std::optional<pe::CodeSignature> signature);

// Milliseconds since the Unix epoch of a Windows file time; nothing before the epoch.
std::optional<std::uint64_t> unix_millis_of_file_time(std::uint64_t file_time);

}  // namespace qnl_hostinfo
