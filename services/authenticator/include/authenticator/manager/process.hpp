#pragma once
// The operating-system side of process control: starting the service as a detached process of
// the program's own executable, asking whether a process id is alive, ending one, and the checks
// that a process is really ours before anything ends it.
//
//   SpawnPlan plan{exe, {"authenticator", "start", "--foreground", "--host", "127.0.0.1", "--port", "3334"},
//                  {{"CLOUD_PROXY_BASE_URL", url}, ...}, addr};
//   auto pid = authenticator::manager::spawn_authenticator(plan, paths.log_file);
//   if (process_exists(*pid) && is_service_process(*pid, state.started_at)) terminate_authenticator_process(*pid);
//   if (owns_listening_socket(reported_pid, target)) ... the process serving the target
//
// The child runs in a session of its own (no controlling terminal, so closing the terminal or
// Ctrl-C there does not reach it), with standard input from /dev/null and standard output and
// error appended to the log file (created 0600). It inherits the environment, with the plan's
// pairs set over it, and no other descriptor of the caller.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_net/socket_addr.hpp"

namespace authenticator::manager {

struct SpawnPlan {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set over the inherited environment
  qnl_net::SocketAddr bind_addr;
};

// The child's process id. Errors: "failed to open proxy log <path>", "failed to clone proxy log
// <path>", "failed to spawn authenticator", each over the system's error.
qnl_error::Result<std::uint32_t> spawn_authenticator(const SpawnPlan& plan, const std::filesystem::path& log_path);

// Whether a process with this id lives. A process of another user counts; a zombie does not
// (and one that is our own child is reaped here).
bool process_exists(std::uint32_t pid);

// SIGTERM, on which the service stops in order. Success when no such process exists. Refuses
// ids that name no single other process (0, 1, this process). Error: "failed to terminate
// authenticator process".
qnl_error::Result<void> terminate_authenticator_process(std::uint32_t pid);

// What /proc tells about a process.
struct ProcessIdentity {
  std::filesystem::path exe;          // the executable ("…/tarnu", " (deleted)" removed)
  std::vector<std::string> cmdline;   // argv, program first
  std::optional<std::uint64_t> started_at;  // whole seconds since 1970
};
std::optional<ProcessIdentity> read_process_identity(std::uint32_t pid, const std::filesystem::path& proc = "/proc");

// Whether `process` is a background service this program started and recorded at
// `recorded_started_at`: its executable has the file name of `own_exe`, its arguments are
// `authenticator start --foreground …`, and it started no later than the record was made (one
// second of rounding allowed). A reused id (after a crash or a reboot) fails the last test.
bool is_service_identity(const ProcessIdentity& process, const std::filesystem::path& own_exe,
                         std::uint64_t recorded_started_at);
// The same for a live process id, against this program's executable.
bool is_service_process(std::uint32_t pid, std::uint64_t recorded_started_at);

// The socket inodes of listeners that take connections to `target` (listening on its address, or
// on the unspecified address of its family, or on :: for an IPv4 target), from the tcp and tcp6
// tables of `proc`/net.
std::vector<std::uint64_t> listening_socket_inodes(const qnl_net::SocketAddr& target,
                                                   const std::filesystem::path& proc = "/proc");
// Whether one of those sockets is among the open descriptors of `pid`.
bool owns_listening_socket(std::uint32_t pid, const qnl_net::SocketAddr& target,
                           const std::filesystem::path& proc = "/proc");

}  // namespace authenticator::manager
