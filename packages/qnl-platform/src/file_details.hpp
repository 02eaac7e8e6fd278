#pragma once
// The facts of a host file in the Windows form (attributes, file times), read with statx.

#include <string>

#include "qnl_platform/machine.hpp"

namespace qnl_platform::detail {

// `follow`: links followed (stat) or not (lstat). ENOENT gives ERROR_FILE_NOT_FOUND, or
// ERROR_PATH_NOT_FOUND when a folder on the way is missing.
win32::Status host_file_details(const std::string& path, bool follow, FileDetails* out);

// A Unix time as a Windows file time (100 ns since 1601-01-01 UTC), 0 for any earlier time.
std::uint64_t windows_file_time(std::int64_t seconds, std::uint32_t nanoseconds);

// The Win32 code of an errno from opening or stating `path`.
win32::Status status_from_errno(int e, const std::string& path);

}  // namespace qnl_platform::detail
