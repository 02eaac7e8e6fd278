#include <signal.h>
#include <unistd.h>

#include "term_style/style.hpp"
#include "launcher/agent_args.hpp"
#include "launcher/agent_run.hpp"
#include "lib/stderr_text.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_runtime/race.hpp"

namespace launcher {

namespace {
constexpr std::string_view kLogTarget = "launcher";
}

std::vector<EnvChange> agent_env_changes(const PreparedProgram& prepared, const qnl_wire::JsonValue& policy_outputs,
                                         const qnl_wire::Uuid& credential_id, const qnl_wire::Uuid& instance_id) {
  std::vector<EnvChange> out;
  for (const auto& name : prepared.env_remove) out.push_back({name, std::nullopt});
  for (const auto& [name, value] : prepared.env) out.push_back({name, value});
  if (const auto* env = policy_outputs.find("env"); env && env->is_object()) {
    for (const auto& [name, value] : env->as_object()) {
      if (value.is_string()) out.push_back({name, value.as_string()});
    }
  }
  out.push_back({"TARNU_CREDENTIAL_ID", qnl_wire::format_uuid(credential_id)});
  out.push_back({"TARNU_INSTANCE_ID", qnl_wire::format_uuid(instance_id)});
  return out;
}

AgentCommand build_agent_command(const AgentCommandInput& input) {
  AgentCommand cmd;
  cmd.program = input.program;
  AgentArgsInput args;
  args.program = input.program;
  if (input.prepared) args.profile_args = input.prepared->args;
  args.user_args = input.user_args;
  args.enrolled_this_launch = input.enrolled_now;
  args.managed_servers = input.mcp_servers;
  cmd.args = agent_arguments(args);
  static const PreparedProgram kNone;
  const PreparedProgram& prepared = input.prepared ? *input.prepared : kNone;
  cmd.env = agent_env_changes(prepared, input.policy_outputs, input.credential_id, input.instance_id);
  cmd.working_dir = prepared.working_dir;
  return cmd;
}

qnl_runtime::Task<qnl_error::Result<int>> supervise_agent(AgentProcess& agent, qnl_runtime::WatchReceiver<bool>& termination,
                                                          std::string program) {
  for (;;) {
    // A termination published before the wait began (during the launch report) counts at once.
    bool signalled = termination.has_changed();
    bool stopped = false;
    std::expected<int, std::error_code> exited = std::unexpected(std::error_code{});
    bool have_exit = false;
    if (!signalled) {
      auto changed = termination.changed();
      auto stop = agent.stop_signal();
      auto waited = agent.wait();
      auto r = co_await qnl_runtime::race(std::move(changed), std::move(stop), std::move(waited));
      if (r.index() == 0) {
        // False means the sending side is gone: nobody can terminate any more; keep waiting for
        // the exit or a stop signal.
        if (!std::get<0>(r)) {
          auto stop_only = agent.stop_signal();
          auto waited_only = agent.wait();
          auto r2 = co_await qnl_runtime::race(std::move(stop_only), std::move(waited_only));
          if (r2.index() == 0) {
            stopped = true;
          } else {
            exited = std::get<1>(r2);
            have_exit = true;
          }
        } else {
          signalled = true;
        }
      } else if (r.index() == 1) {
        stopped = true;
      } else {
        exited = std::get<2>(r);
        have_exit = true;
      }
    }
    if (signalled && !stopped && !termination.borrow()) continue;
    if (signalled || stopped) {
      std::error_code failure;
      if (auto k = agent.kill(); !k) failure = k.error();
      if (!failure) {
        if (auto w = co_await agent.wait(); !w) failure = w.error();
      }
      if (failure) {
        std::string text = failure.message() + " (os error " + std::to_string(failure.value()) + ")";
        TLOG_WARN(kLogTarget, "Failed to kill child process: " + text);
      }
      co_return 1;
    }
    if (have_exit) {
      if (!exited) {
        std::error_code e = exited.error();
        co_return std::unexpected(qnl_error::Error(e.message() + " (os error " + std::to_string(e.value()) + ")")
                                      .context("failed to wait for '" + program + "'"));
      }
      co_return *exited & 0xff;
    }
  }
}

qnl_error::Result<AgentProcess> start_agent(const AgentCommand& command, qnl_runtime::Executor ex) {
  auto agent = AgentProcess::start(command, std::move(ex));
  if (!agent) {
    std::error_code e = agent.error();
    return std::unexpected(qnl_error::Error(e.message() + " (os error " + std::to_string(e.value()) + ")")
                               .context("failed to launch '" + command.program + "'"));
  }
  return std::move(*agent);
}

qnl_runtime::Task<qnl_error::Result<int>> start_and_supervise(const AgentCommand& command,
                                                              qnl_runtime::WatchReceiver<bool>& termination) {
  if (termination.borrow()) co_return 1;
  auto ex = co_await boost::asio::this_coro::executor;
  auto agent = start_agent(command, ex);
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  auto result = co_await supervise_agent(*agent, termination, command.program);
  co_return result;
}

std::string session_termination_notice(std::string_view reason, bool denied, bool color) {
  const auto style = denied ? term_style::Style::Red : term_style::Style::Yellow;
  const std::string mark = denied ? "\u2717" : "\u25CF";
  return "\n" + term_style::paint(mark, {style}, color) + " " + term_style::paint(reason, {style}, color) + "\n";
}

void announce_session_termination(qnl_runtime::WatchSender<bool>& termination, std::string_view reason, bool denied) {
  const std::string text = session_termination_notice(reason, denied, term_style::color_enabled());
  write_stderr(text);  // a failed write is ignored; the signal is still raised
  termination.send(true);
}

}  // namespace launcher
