#include "qnl_platform/terminal_process.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <set>

#include "qnl_platform/env_overlay.hpp"
#include "spawn.hpp"

extern char** environ;

namespace qnl_platform {

struct TerminalProcess::State {
  pid_t pid = -1;
  OwnedFd pidfd;
  bool reaped = false;
};

namespace {
std::error_code last_error(int e = errno) { return {e, std::system_category()}; }
}  // namespace

std::vector<std::string> inherited_environment() {
  std::vector<std::string> out;
  std::set<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    names.insert(entry.substr(0, entry.find('=')));
    out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : env_overlay_entries()) {
    if (names.insert(name).second) out.push_back(name + "=" + value);
  }
  return out;
}

TerminalProcess::TerminalProcess(std::unique_ptr<State> st) : st_(std::move(st)) {}
TerminalProcess::TerminalProcess(TerminalProcess&&) noexcept = default;

TerminalProcess& TerminalProcess::operator=(TerminalProcess&& o) noexcept {
  if (this != &o) {
    release();
    st_ = std::move(o.st_);
  }
  return *this;
}

TerminalProcess::~TerminalProcess() { release(); }

void TerminalProcess::release() {
  if (!st_ || st_->reaped) return;
  ::kill(st_->pid, SIGKILL);
  int status = 0;
  while (::waitpid(st_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  st_->reaped = true;
}

std::expected<TerminalProcess, std::error_code> TerminalProcess::start(const ProcessSpec& spec) {
  std::vector<std::string> argv_text{spec.program};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  detail::CStrings argv(std::move(argv_text));
  detail::CStrings envp(spec.env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.working_dir) posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir->c_str());
  pid_t pid = -1;
  const int rc = detail::spawn(&pid, spec.program, &actions, argv.get(), envp.get());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(last_error(rc));

  auto st = std::make_unique<State>();
  st->pid = pid;
  TerminalProcess child(std::move(st));
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return std::unexpected(last_error());  // the handle's release kills and reaps the child
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  child.st_->pidfd = OwnedFd(fd);
  return child;
}

int TerminalProcess::pid() const { return st_->pid; }

OwnedFd TerminalProcess::take_pidfd() { return std::move(st_->pidfd); }

std::expected<ExitStatus, std::error_code> TerminalProcess::reap() {
  if (st_->reaped) return std::unexpected(std::make_error_code(std::errc::no_child_process));
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(st_->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return std::unexpected(last_error());
  st_->reaped = true;
  return exit_status_of(status);
}

std::expected<void, std::error_code> TerminalProcess::kill() {
  if (st_->reaped) return {};
  if (::kill(st_->pid, SIGKILL) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace qnl_platform
