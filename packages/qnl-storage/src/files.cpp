#include "qnl_storage/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "qnl_platform/private_files.hpp"

namespace qnl_storage {

namespace fs = std::filesystem;

std::error_code ensure_private_file(const fs::path& file) {
  auto fd = qnl_platform::open_private_file(file, O_RDWR, true);
  if (!fd) {
    // A file we may only read: leave it to SQLite to report.
    auto ec = fd.error();
    if (ec == std::errc::permission_denied || ec == std::errc::read_only_file_system) return {};
    return ec;
  }
  ::close(*fd);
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
