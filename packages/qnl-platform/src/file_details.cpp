#include "file_details.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace qnl_platform::detail {

namespace {
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
}

std::uint64_t windows_file_time(std::int64_t seconds, std::uint32_t nanoseconds) {
  if (seconds < -kSecondsFrom1601To1970) return 0;
  auto since_1601 = static_cast<std::uint64_t>(seconds + kSecondsFrom1601To1970);
  return since_1601 * 10'000'000u + nanoseconds / 100u;
}

win32::Status status_from_errno(int e, const std::string& path) {
  switch (e) {
    case ENOENT: {
      std::error_code ec;
      auto parent = std::filesystem::path(path).parent_path();
      return parent.empty() || std::filesystem::is_directory(parent, ec) ? win32::kFileNotFound : win32::kPathNotFound;
    }
    case ENOTDIR: return win32::kPathNotFound;
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case ELOOP: return 1921;        // ERROR_CANT_RESOLVE_FILENAME
    case EIO: return 1117;          // ERROR_IO_DEVICE
    default: return win32::kAccessDenied;
  }
}

win32::Status host_file_details(const std::string& path, bool follow, FileDetails* out) {
  struct statx sx {};
  int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
    return status_from_errno(errno, path);
  FileDetails d;
  if (follow) {
    struct stat own {};
    d.is_link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
  } else {
    d.is_link = S_ISLNK(sx.stx_mode);
  }
  auto mode = sx.stx_mode;
  if (S_ISDIR(mode)) {
    d.attributes = FileDetails::kDirectory;
  } else if (S_ISLNK(mode)) {
    d.attributes = FileDetails::kReparsePoint;
    d.reparse_tag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
  } else if (!S_ISREG(mode)) {
    d.attributes = FileDetails::kDevice;
  } else {
    d.attributes = 0x80;  // FILE_ATTRIBUTE_NORMAL
  }
  d.size = S_ISREG(mode) ? sx.stx_size : 0;
  // Some file systems report a birth time of zero for "not kept".
  bool birth_known = (sx.stx_mask & STATX_BTIME) && (sx.stx_btime.tv_sec != 0 || sx.stx_btime.tv_nsec != 0);
  if (birth_known) d.creation_time = windows_file_time(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
  d.last_access_time = windows_file_time(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  d.last_write_time = windows_file_time(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  *out = d;
  return win32::kSuccess;
}

}  // namespace qnl_platform::detail
