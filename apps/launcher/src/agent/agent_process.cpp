#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <cerrno>
#include <cstring>
#include <set>

#include "launcher/agent_run.hpp"
#include "qnl_platform/env_overlay.hpp"

extern char** environ;

namespace launcher {

namespace asio = boost::asio;

struct AgentProcess::Impl {
  pid_t pid = -1;
  bool reaped = false;
  std::optional<asio::posix::stream_descriptor> pidfd;

  ~Impl() {
    if (pid > 0 && !reaped) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
};

namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

std::vector<std::string> inherited_environment() {
  std::vector<std::string> out;
  std::set<std::string> names;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    names.insert(entry.substr(0, entry.find('=')));
    out.push_back(std::move(entry));
  }
  for (const auto& [name, value] : qnl_platform::env_overlay_entries()) {
    if (names.insert(name).second) out.push_back(name + "=" + value);
  }
  return out;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

}  // namespace

std::vector<std::string> apply_env_changes(std::vector<std::string> base, const std::vector<EnvChange>& changes) {
  for (const auto& change : changes) {
    std::erase_if(base, [&](const std::string& entry) {
      return entry.size() > change.name.size() && entry.compare(0, change.name.size(), change.name) == 0 &&
             entry[change.name.size()] == '=';
    });
    if (change.value) base.push_back(change.name + "=" + *change.value);
  }
  return base;
}

AgentProcess::AgentProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AgentProcess::AgentProcess(AgentProcess&&) noexcept = default;
AgentProcess& AgentProcess::operator=(AgentProcess&&) noexcept = default;
AgentProcess::~AgentProcess() = default;

int AgentProcess::pid() const { return impl_->pid; }

std::expected<AgentProcess, std::error_code> AgentProcess::start(const AgentCommand& command, qnl_runtime::Executor ex) {
  std::vector<std::string> env = apply_env_changes(inherited_environment(), command.env);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text;
  argv_text.push_back(command.program);
  argv_text.insert(argv_text.end(), command.args.begin(), command.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The launcher may ignore interrupts while the agent runs; the agent must get them as usual.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGHUP}) sigaddset(&defaults, sig);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (command.working_dir) posix_spawn_file_actions_addchdir_np(&actions, command.working_dir->c_str());

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::error_code(rc, std::system_category()));

  auto impl = std::make_unique<Impl>();
  impl->pid = pid;
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    auto err = last_error();
    return std::unexpected(err);  // the handle's release kills and reaps the child
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  impl->pidfd.emplace(ex, fd);
  return AgentProcess(std::move(impl));
}

qnl_runtime::Task<std::expected<int, std::error_code>> AgentProcess::wait() {
  Impl& impl = *impl_;
  if (impl.reaped) co_return std::unexpected(std::make_error_code(std::errc::no_child_process));
  boost::system::error_code ec;
  co_await impl.pidfd->async_wait(asio::posix::descriptor_base::wait_read,
                                  asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(std::error_code(ec.value(), std::system_category()));
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(impl.pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) co_return std::unexpected(last_error());
  impl.reaped = true;
  co_return exit_code_of(status);
}

std::expected<void, std::error_code> AgentProcess::kill() {
  if (impl_->reaped) return {};
  if (::kill(impl_->pid, SIGKILL) != 0) return std::unexpected(last_error());
  return {};
}

}  // namespace launcher
