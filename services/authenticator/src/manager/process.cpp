#include "authenticator/manager/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <system_error>

#include "../tcp_table.hpp"
#include "qnl_platform/private_files.hpp"

extern char** environ;

namespace authenticator::manager {

namespace fs = std::filesystem;

namespace {

std::string os_error(int code) {
  std::error_code ec(code, std::generic_category());
  return ec.message() + " (os error " + std::to_string(code) + ")";
}

qnl_error::Error os_failure(int code, std::string context) {
  return qnl_error::Error(os_error(code)).context(std::move(context));
}

// A process id that names one process: not 0 or negative as a pid_t (which signal groups).
bool addressable(std::uint32_t pid) { return pid > 0 && pid <= static_cast<std::uint32_t>(INT_MAX); }

std::string_view name_of(std::string_view entry) {
  auto eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : pairs) {
      if (name_of(entry) == name) replaced = true;
    }
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [name, value] : pairs) out.push_back(name + "=" + value);
  return out;
}

std::string read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string text;
  char buf[4096];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<std::size_t>(in.gcount()));
    if (text.size() > 1024 * 1024) break;
  }
  return text;
}

// Seconds since 1970 at which the system booted ("btime" of /proc/stat).
std::optional<std::uint64_t> boot_time(const fs::path& proc) {
  std::istringstream in(read_small_file(proc / "stat"));
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      std::uint64_t t = 0;
      if (in >> t) return t;
      return std::nullopt;
    }
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  return std::nullopt;
}

// The start of a process in clock ticks since boot: field 22 of /proc/<pid>/stat, counted after
// the command name (which may hold blanks and parentheses, so the last ')' ends it).
std::optional<std::uint64_t> start_ticks(std::string_view stat) {
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::istringstream rest{std::string(stat.substr(close + 1))};
  std::string field;
  // Fields 3 (state) to 21, then 22.
  for (int i = 3; i <= 21; ++i) {
    if (!(rest >> field)) return std::nullopt;
  }
  std::uint64_t ticks = 0;
  if (!(rest >> ticks)) return std::nullopt;
  return ticks;
}

bool is_zombie(std::uint32_t pid) {
  const std::string stat = read_small_file(fs::path("/proc") / std::to_string(pid) / "stat");
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return false;
  return stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

fs::path without_deleted_suffix(fs::path p) {
  std::string text = p.string();
  constexpr std::string_view suffix = " (deleted)";
  if (text.size() > suffix.size() && text.ends_with(suffix)) text.resize(text.size() - suffix.size());
  return fs::path(text);
}

// The connect address of a target: an unspecified address is reached at its family's loopback.
tcp_table::Endpoint connect_endpoint(const qnl_net::SocketAddr& target) {
  auto e = tcp_table::endpoint_of(target);
  if (tcp_table::is_unspecified(e)) {
    e.addr = {};
    if (e.v6) {
      e.addr[15] = 1;
    } else {
      e.addr[0] = 127;
      e.addr[3] = 1;
    }
  }
  return e;
}

}  // namespace

qnl_error::Result<std::uint32_t> spawn_authenticator(const SpawnPlan& plan, const fs::path& log_path) {
  auto log = qnl_platform::open_private_file(log_path, O_WRONLY | O_APPEND, true);
  if (!log) {
    return std::unexpected(os_failure(log.error().value(), "failed to open proxy log " + log_path.string()));
  }
  const int out_fd = *log;
  const int err_fd = ::fcntl(out_fd, F_DUPFD_CLOEXEC, 3);
  if (err_fd < 0) {
    const int saved = errno;
    ::close(out_fd);
    return std::unexpected(os_failure(saved, "failed to clone proxy log " + log_path.string()));
  }

  std::vector<std::string> argv_text;
  argv_text.push_back(plan.program.string());
  argv_text.insert(argv_text.end(), plan.args.begin(), plan.args.end());
  std::vector<std::string> env_text = child_environment(plan.env);
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
  // Nothing else of this process (connections, stores) goes with the service.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_fd);
  ::close(err_fd);
  if (rc != 0) return std::unexpected(os_failure(rc, "failed to spawn authenticator"));
  return static_cast<std::uint32_t>(pid);
}

bool process_exists(std::uint32_t pid) {
  if (!addressable(pid)) return false;
  const auto p = static_cast<pid_t>(pid);
  // Our own child that has ended: reap it, so it is not mistaken for a live service.
  int status = 0;
  if (::waitpid(p, &status, WNOHANG) == p) return false;
  if (::kill(p, 0) != 0 && errno != EPERM) return false;
  return !is_zombie(pid);
}

qnl_error::Result<void> terminate_authenticator_process(std::uint32_t pid) {
  if (!addressable(pid) || pid == 1 || pid == static_cast<std::uint32_t>(::getpid())) {
    return qnl_error::fail("failed to terminate authenticator process");
  }
  if (!process_exists(pid)) return {};
  if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0 && errno != ESRCH) {
    return qnl_error::fail("failed to terminate authenticator process");
  }
  return {};
}

std::optional<ProcessIdentity> read_process_identity(std::uint32_t pid, const fs::path& proc) {
  if (!addressable(pid)) return std::nullopt;
  const fs::path dir = proc / std::to_string(pid);
  ProcessIdentity out;
  std::error_code ec;
  out.exe = without_deleted_suffix(fs::read_symlink(dir / "exe", ec));
  if (ec) return std::nullopt;
  const std::string cmdline = read_small_file(dir / "cmdline");
  std::size_t start = 0;
  while (start < cmdline.size()) {
    auto end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    out.cmdline.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  const auto ticks = start_ticks(read_small_file(dir / "stat"));
  const auto booted = boot_time(proc);
  const long hz = ::sysconf(_SC_CLK_TCK);
  if (ticks && booted && hz > 0) out.started_at = *booted + *ticks / static_cast<std::uint64_t>(hz);
  return out;
}

bool is_service_identity(const ProcessIdentity& process, const fs::path& own_exe, std::uint64_t recorded_started_at) {
  if (process.exe.filename().empty() || process.exe.filename() != own_exe.filename()) return false;
  static constexpr std::string_view kArgs[] = {"authenticator", "start", "--foreground"};
  if (process.cmdline.size() < 1 + std::size(kArgs)) return false;
  for (std::size_t i = 0; i < std::size(kArgs); ++i) {
    if (process.cmdline[1 + i] != kArgs[i]) return false;
  }
  // The record is written right after the start; its second and the boot time's are both cut.
  return process.started_at && *process.started_at <= recorded_started_at + 1;
}

bool is_service_process(std::uint32_t pid, std::uint64_t recorded_started_at) {
  auto identity = read_process_identity(pid);
  if (!identity) return false;
  std::error_code ec;
  const fs::path own = without_deleted_suffix(fs::read_symlink("/proc/self/exe", ec));
  if (ec) return false;
  return is_service_identity(*identity, own, recorded_started_at);
}

std::vector<std::uint64_t> listening_socket_inodes(const qnl_net::SocketAddr& target, const fs::path& proc) {
  const auto want = connect_endpoint(target);
  std::vector<std::uint64_t> out;
  for (bool v6 : {false, true}) {
    for (const auto& row : tcp_table::read_rows(proc / "net" / (v6 ? "tcp6" : "tcp"), v6)) {
      if (row.state != tcp_table::kListen || row.local.port != want.port) continue;
      const bool takes = tcp_table::same_address(row.local, want) ||
                         (row.local.v6 == want.v6 && tcp_table::is_unspecified(row.local)) ||
                         (row.local.v6 && !want.v6 && tcp_table::is_unspecified(row.local));
      if (takes && row.inode != 0) out.push_back(row.inode);
    }
  }
  return out;
}

bool owns_listening_socket(std::uint32_t pid, const qnl_net::SocketAddr& target, const fs::path& proc) {
  if (!addressable(pid)) return false;
  const auto inodes = listening_socket_inodes(target, proc);
  if (inodes.empty()) return false;
  std::error_code ec;
  fs::directory_iterator it(proc / std::to_string(pid) / "fd", ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    std::error_code link_ec;
    const std::string link = fs::read_symlink(it->path(), link_ec).string();
    if (link_ec || !link.starts_with("socket:[") || !link.ends_with("]")) continue;
    std::uint64_t inode = 0;
    const std::string digits = link.substr(8, link.size() - 9);
    auto [end, parse_ec] = std::from_chars(digits.data(), digits.data() + digits.size(), inode);
    if (parse_ec != std::errc() || end != digits.data() + digits.size()) continue;
    for (auto want : inodes) {
      if (want == inode) return true;
    }
  }
  return false;
}

}  // namespace authenticator::manager
