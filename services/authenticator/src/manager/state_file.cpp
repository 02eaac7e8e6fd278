#include "authenticator/manager/state_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "cli_config/paths.hpp"
#include "qnl_platform/private_files.hpp"

namespace authenticator::manager {

namespace fs = std::filesystem;

namespace {

// A state file is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxStateFileBytes = 64 * 1024;

std::string os_error(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

qnl_error::Error io_failure(const std::error_code& ec, const std::string& context) {
  return qnl_error::Error(os_error(ec)).context(context);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

qnl_error::Result<ProxyStatePaths> proxy_state_paths(std::string_view profile) {
  if (auto ok = cli_config::check_profile_name(profile); !ok) {
    return qnl_error::fail(cli_config::to_string(ok.error()));
  }
  ProxyStatePaths out;
  out.state_dir = cli_config::profile_state_dir(profile);
  out.state_file = out.state_dir / std::string(kStateFileName);
  out.log_file = out.state_dir / std::string(kServiceLogFileName);
  return out;
}

qnl_error::Result<std::optional<ProxyStateFile>> read_proxy_state_file(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return std::optional<ProxyStateFile>();
  const std::string read_context = "failed to read proxy state at " + path.string();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(io_failure(std::error_code(errno, std::generic_category()), read_context));
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      return std::unexpected(io_failure(std::error_code(saved, std::generic_category()), read_context));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxStateFileBytes) {
      ::close(fd);
      return std::unexpected(qnl_error::Error("file larger than " + std::to_string(kMaxStateFileBytes) + " bytes")
                                 .context(read_context));
    }
  }
  ::close(fd);
  auto record = qnl_wire::from_json<ProxyStateFile>(text);
  if (!record) {
    return std::unexpected(qnl_error::Error(record.error().text()).context("failed to parse proxy state at " + path.string()));
  }
  return std::optional<ProxyStateFile>(std::move(*record));
}

qnl_error::Result<void> write_proxy_state_file(const fs::path& path, const ProxyStateFile& state) {
  const std::string context = "failed to write proxy state at " + path.string();
  const std::string text = qnl_wire::to_json(state, qnl_wire::JsonWriter::Style::Pretty);
  fs::path temp = path;
  temp += ".tmp-" + std::to_string(::getpid());
  std::error_code ec;
  fs::remove(temp, ec);
  auto fd = qnl_platform::open_private_file(temp, O_WRONLY, true);
  if (!fd) return std::unexpected(io_failure(fd.error(), context));
  const bool written = write_all(*fd, text) && ::fsync(*fd) == 0;
  const int saved = errno;
  ::close(*fd);
  if (!written) {
    fs::remove(temp, ec);
    return std::unexpected(io_failure(std::error_code(saved, std::generic_category()), context));
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return std::unexpected(io_failure(ec, context));
  }
  return {};
}

void remove_proxy_state_file(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace authenticator::manager
