#include "qnl_platform/child_process.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spawn.hpp"

extern char** environ;

namespace qnl_platform {

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

struct ChildProcess::State {
  pid_t pid = -1;
  OwnedFd out;
  OwnedFd err;
  std::atomic<bool> reaped{false};
  std::atomic<bool> waiting{false};
};

namespace {
std::error_code last_error(int e = errno) { return {e, std::system_category()}; }

std::expected<std::shared_ptr<ChildProcess::State>, std::error_code> start(const std::string& program,
                                                                          const std::vector<std::string>& args) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(last_error());
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const auto e = last_error();
    ::close(out[0]);
    ::close(out[1]);
    return std::unexpected(e);
  }
  OwnedFd out_r(out[0]), out_w(out[1]), err_r(err[0]), err_w(err[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  detail::CStrings argv(std::move(argv_text));
  pid_t pid = -1;
  const int rc = detail::spawn(&pid, program, &actions, argv.get(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(last_error(rc));
  auto st = std::make_shared<ChildProcess::State>();
  st->pid = pid;
  st->out = std::move(out_r);
  st->err = std::move(err_r);
  return st;
}
}  // namespace

std::expected<ChildProcess, std::error_code> ChildProcess::shell(std::string_view command) {
  return spawn("/bin/sh", {"-c", std::string(command)});
}

std::expected<ChildProcess, std::error_code> ChildProcess::spawn(const std::string& program,
                                                                const std::vector<std::string>& args) {
  auto st = start(program, args);
  if (!st) return std::unexpected(st.error());
  return ChildProcess(std::move(*st));
}

ChildProcess::~ChildProcess() {
  if (!st_ || st_->reaped || st_->waiting) return;
  ::kill(st_->pid, SIGKILL);
  int status = 0;
  while (::waitpid(st_->pid, &status, 0) < 0 && errno == EINTR) {
  }
  st_->reaped = true;
}

int ChildProcess::pid() const { return st_->pid; }
OwnedFd ChildProcess::take_stdout() { return std::move(st_->out); }
OwnedFd ChildProcess::take_stderr() { return std::move(st_->err); }

std::expected<ExitStatus, std::error_code> ChildProcess::wait() {
  auto st = st_;
  st->waiting = true;
  int status = 0;
  pid_t r;
  while ((r = ::waitpid(st->pid, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) return std::unexpected(last_error());
  st->reaped = true;
  return exit_status_of(status);
}

ExitStatus exit_status_of(int wait_status) {
  ExitStatus out;
  if (WIFEXITED(wait_status)) out.code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) out.signal = WTERMSIG(wait_status);
  return out;
}

}  // namespace qnl_platform
