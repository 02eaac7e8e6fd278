#include "qnl_platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

namespace qnl_platform {
namespace fs = std::filesystem;

namespace {

class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "private file"; }
  std::string message(int value) const override {
    switch (static_cast<PrivateFileError>(value)) {
      case PrivateFileError::SymbolicLink: return "is a symbolic link";
      case PrivateFileError::ForeignOwner: return "owned by another user";
      case PrivateFileError::NotRegular: return "not a regular file";
      case PrivateFileError::NotDirectory: return "not a folder";
    }
    return "refused";
  }
};

std::error_code sys(int err) { return std::error_code(err, std::generic_category()); }

struct Notices {
  std::mutex mutex;
  std::function<void(const std::string&)> handler;
  std::vector<std::string> pending;
};

Notices& notices() {
  static Notices n;
  return n;
}

void notice(const std::string& text) {
  auto& n = notices();
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(n.mutex);
    if (!n.handler) {
      if (n.pending.size() < 32) n.pending.push_back(text);
      return;
    }
    handler = n.handler;
  }
  handler(text);
}

std::string octal(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0%03o", static_cast<unsigned>(mode & 0777));
  return buf;
}

void tightened(const fs::path& path, mode_t from, mode_t to) {
  notice("tightened permissions of " + path.string() + " from " + octal(from) + " to " + octal(to));
}

// The checks of an opened file or a folder's lstat.
std::error_code check_owner(const struct stat& st) {
  if (st.st_uid != ::geteuid()) return PrivateFileError::ForeignOwner;
  return {};
}

}  // namespace

const std::error_category& private_file_category() {
  static const Category c;
  return c;
}

std::error_code make_error_code(PrivateFileError e) { return {static_cast<int>(e), private_file_category()}; }

std::error_code create_private_dirs(const fs::path& path) {
  if (path.empty()) return {};
  std::error_code ec;
  // Create from the outermost missing folder inwards.
  std::vector<fs::path> missing;
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    if (fs::exists(fs::symlink_status(p, ec)) || p == p.parent_path()) break;
    missing.push_back(p);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return sys(errno);
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return sys(errno);
  if (S_ISLNK(st.st_mode)) return PrivateFileError::SymbolicLink;
  if (!S_ISDIR(st.st_mode)) return PrivateFileError::NotDirectory;
  if (auto bad = check_owner(st)) return bad;
  if ((st.st_mode & 077) != 0) {
    // Tightened through a descriptor of the folder itself, so a swap after the check changes nothing else.
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return sys(errno);
    struct stat again {};
    int err = 0;
    if (::fstat(fd, &again) != 0) {
      err = errno;
    } else if (again.st_dev != st.st_dev || again.st_ino != st.st_ino) {
      err = EAGAIN;
    } else if (::fchmod(fd, 0700) != 0) {
      err = errno;
    }
    ::close(fd);
    if (err != 0) return sys(err);
    tightened(path, st.st_mode, 0700);
  }
  return {};
}

std::expected<int, std::error_code> open_private_file(const fs::path& path, int flags, bool create) {
  const int base = flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
  int fd = -1;
  if (create) {
    fd = ::open(path.c_str(), base | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      return fd;
    }
    if (errno != EEXIST) return std::unexpected(sys(errno));
  }
  fd = ::open(path.c_str(), base);
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      return std::unexpected(make_error_code(PrivateFileError::SymbolicLink));
    }
    return std::unexpected(sys(err));
  }
  auto refuse = [fd](std::error_code ec) {
    ::close(fd);
    return std::unexpected(ec);
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return refuse(sys(errno));
  if (!S_ISREG(st.st_mode)) return refuse(PrivateFileError::NotRegular);
  if (auto bad = check_owner(st)) return refuse(bad);
  if ((st.st_mode & 077) != 0) {
    if (::fchmod(fd, 0600) != 0) return refuse(sys(errno));
    tightened(path, st.st_mode, 0600);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

void set_private_file_notice_handler(std::function<void(const std::string&)> handler) {
  auto& n = notices();
  std::vector<std::string> pending;
  {
    std::lock_guard lock(n.mutex);
    n.handler = handler;
    if (handler) pending.swap(n.pending);
  }
  for (const auto& text : pending) handler(text);
}

}  // namespace qnl_platform
