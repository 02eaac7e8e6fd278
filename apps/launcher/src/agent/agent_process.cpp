#include <signal.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>

#include "launcher/agent_run.hpp"
#include "qnl_platform/terminal_process.hpp"

namespace launcher {

namespace asio = boost::asio;

struct AgentProcess::Impl {
  // While the agent runs, the interrupts typed in the terminal are the agent's to act on: the
  // launcher swallows SIGINT and SIGQUIT (a set with registrations queues them and nobody reads
  // it) so that it lives on to supervise and clean up. SIGTERM and SIGHUP end the agent as a
  // session termination does. Both sets exist before the agent is started, so no signal sent
  // from the start onwards is missed or handled the default way; a stop signal that arrives
  // before anyone waits is queued for the first wait.
  asio::signal_set interrupts;
  asio::signal_set stops;
  std::optional<qnl_platform::TerminalProcess> child;
  std::optional<asio::posix::stream_descriptor> ended;
  bool reaped = false;

  explicit Impl(const qnl_runtime::Executor& ex) : interrupts(ex, SIGINT, SIGQUIT), stops(ex, SIGTERM, SIGHUP) {}
};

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

int AgentProcess::pid() const { return impl_->child->pid(); }

std::expected<AgentProcess, std::error_code> AgentProcess::start(const AgentCommand& command, qnl_runtime::Executor ex) {
  auto impl = std::make_unique<Impl>(ex);
  qnl_platform::ProcessSpec spec{command.program, command.args,
                                 apply_env_changes(qnl_platform::inherited_environment(), command.env),
                                 command.working_dir};
  auto child = qnl_platform::TerminalProcess::start(spec);
  if (!child) return std::unexpected(child.error());
  impl->child.emplace(std::move(*child));
  impl->ended.emplace(ex, impl->child->take_pidfd().release());
  return AgentProcess(std::move(impl));
}

qnl_runtime::Task<std::expected<int, std::error_code>> AgentProcess::wait() {
  Impl& impl = *impl_;
  if (impl.reaped) co_return std::unexpected(std::make_error_code(std::errc::no_child_process));
  boost::system::error_code ec;
  co_await impl.ended->async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::unexpected(std::error_code(ec.value(), std::system_category()));
  auto status = impl.child->reap();  // the child has ended: this does not block
  if (!status) co_return std::unexpected(status.error());
  impl.reaped = true;
  co_return status->shell_code();
}

qnl_runtime::Task<void> AgentProcess::stop_signal() {
  boost::system::error_code ec;
  co_await impl_->stops.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

std::expected<void, std::error_code> AgentProcess::kill() { return impl_->child->kill(); }

}  // namespace launcher
