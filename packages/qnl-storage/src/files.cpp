#include "qnl_storage/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace qnl_storage {

namespace fs = std::filesystem;

std::error_code create_private_dirs(const fs::path& dir) {
  if (dir.empty()) return {};
  std::error_code ec;
  auto st = fs::status(dir, ec);
  if (!ec && fs::exists(st)) {
    if (fs::is_directory(st)) return {};
    return std::make_error_code(std::errc::not_a_directory);
  }
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) {
    if (auto e = create_private_dirs(parent)) return e;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    int err = errno;
    // Another process may have made it in between.
    if (err == EEXIST && fs::is_directory(dir, ec)) return {};
    return std::error_code(err, std::generic_category());
  }
  return {};
}

std::error_code ensure_private_file(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    int err = errno;
    // A symbolic link or a file we may not write: leave it to SQLite to report.
    if (err == ELOOP || err == EACCES || err == EISDIR || err == EROFS) return {};
    return std::error_code(err, std::generic_category());
  }
  ::close(fd);
  return {};
}

std::optional<fs::path> default_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return fs::path(xdg) / "qv-trust";
  }
  if (const char* home = std::getenv("HOME"); home && *home == '/') {
    return fs::path(home) / ".local" / "share" / "qv-trust";
  }
  return std::nullopt;
}

}  // namespace qnl_storage
