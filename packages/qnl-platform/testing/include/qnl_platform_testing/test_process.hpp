#pragma once
// Test servers run as child processes (swtpm, pebble, the Python peers): loopback ports, starting
// a program with extra environment and a log file, waiting for it and stopping it.
//
//   auto port = qnl_platform_testing::free_port();
//   pid_t pid = qnl_platform_testing::spawn({"pebble", "-config", cfg}, {"PEBBLE_VA_NOSLEEP=1"}, log, "PEBBLE_");
//   while (!qnl_platform_testing::can_connect(port)) ...
//   qnl_platform_testing::stop(pid);
//
// Failures to set a server up throw std::runtime_error: a test that cannot start its peer fails.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace qnl_platform_testing {

[[noreturn]] inline void fail(const std::string& what) { throw std::runtime_error(what); }

// Whether `port` on 127.0.0.1 can be bound now; with port 0, the port the system chose goes to
// `chosen`.
inline sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

inline bool port_bindable(std::uint16_t port, std::uint16_t* chosen = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr = loopback_address(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok && chosen != nullptr) {
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *chosen = ntohs(addr.sin_port);
  }
  ::close(fd);
  return ok;
}

// A loopback port nobody listens on right now.
inline std::uint16_t free_port() {
  std::uint16_t p = 0;
  if (!port_bindable(0, &p) || p == 0) fail("no free loopback port");
  return p;
}

inline bool can_connect(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr = loopback_address(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Starts `argv` (argv[0] looked up in PATH) with this process's environment, less the variables
// that `env` sets (each "NAME=value") and those whose name starts with `drop_prefix` when one is
// given, plus `env`. Standard input is /dev/null; standard output and error go to `log`.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::filesystem::path& log, std::string_view drop_prefix = {}) {
  auto name_of = [](std::string_view kv) { return kv.substr(0, kv.find('=') + 1); };
  std::vector<std::string> envs;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    bool dropped = !drop_prefix.empty() && kv.starts_with(drop_prefix);
    for (const auto& o : env) {
      if (name_of(kv) == name_of(o)) dropped = true;
    }
    if (!dropped) envs.emplace_back(kv);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) fail("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Waits for the child to end: its exit code, 128 + the signal that ended it, or -1.
inline int wait_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether the child has ended (reaping it if so).
inline bool exited(pid_t pid) {
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

// SIGTERM, up to two seconds to end, then SIGKILL; the child is reaped either way.
inline void stop(pid_t pid) {
  using namespace std::chrono_literals;
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (exited(pid)) return;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

}  // namespace qnl_platform_testing
