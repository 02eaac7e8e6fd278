#include "launcher/intercept.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "launcher/credential_reference.hpp"
#include "launcher/relay.hpp"
#include "lib/stderr_text.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_platform/child_process.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_runtime/sync.hpp"

namespace launcher {

namespace {

constexpr std::string_view kLogTarget = "launcher::intercept";

using qnl_runtime::Task;
using qnl_wire::JsonValue;

// Copies one output pipe of the command to one of ours on the blocking pool; the pipe is closed
// when the copy ends, then `done` is told.
Task<void> relay_task(qnl_platform::OwnedFd from, int to, qnl_runtime::OneshotSender<bool> done) {
  const int fd = from.get();
  co_await qnl_runtime::spawn_blocking([fd, to] { relay_lines(fd, to); });
  from = qnl_platform::OwnedFd();
  done.send(true);
}

// The posture: the service's latest, else one collected here.
Task<std::expected<JsonValue, InterceptError>> obtain_posture(const AuthClient& client, PostureCollector collect) {
  auto latest = co_await client.fetch_latest_posture();
  if (latest && *latest) co_return std::move(**latest);
  auto collected = co_await qnl_runtime::spawn_blocking(std::move(collect));
  if (!collected) {
    co_return std::unexpected(InterceptError{InterceptError::Kind::PostureFailed, collected.error().message()});
  }
  co_return std::move(*collected);
}

Task<std::expected<int, InterceptError>> evaluate_and_run(const AuthClient& client, qnl_wire::Uuid credential_id,
                                                          qnl_wire::Uuid instance_id, const std::string& command,
                                                          PostureCollector collect) {
  auto posture = co_await obtain_posture(client, std::move(collect));
  if (!posture) co_return std::unexpected(std::move(posture.error()));
  TLOG_DEBUG(kLogTarget, posture_collected_line(*posture));

  JsonValue extra = JsonValue::object();
  extra.insert("command", command);
  PolicyEvaluation request{qv_ai_c2::PolicyAction::Invoke, qv_ai_c2::ResourceType::Tool, "bash", std::move(*posture),
                           std::move(extra), credential_id, instance_id};
  auto decision = co_await client.policy_evaluate_request(std::move(request));
  if (!decision) {
    co_return std::unexpected(InterceptError{InterceptError::Kind::PolicyFailed, decision.error().message()});
  }
  if (decision->decision != qv_ai_c2::PolicyDecision::Allow) {
    TLOG_WARN(kLogTarget, "command denied by policy", proxy_utils::log::field("command", command));
    co_return std::unexpected(InterceptError{InterceptError::Kind::Blocked, {}});
  }
  TLOG_DEBUG(kLogTarget, "command allowed by policy", proxy_utils::log::field("command", command));
  const int code = co_await run_intercepted_command(command);
  co_return code;
}

std::string variable_error(std::string_view name) {
  return qnl_platform::env_var_present(name) ? "environment variable was not valid unicode"
                                             : "environment variable not found";
}

}  // namespace

std::string InterceptError::rendered() const {
  switch (kind) {
    case Kind::PostureFailed: return "failed to collect device posture: " + text;
    // The client's own status failure already begins with these words: they are said once.
    case Kind::PolicyFailed:
      return text.starts_with("policy evaluation failed: ") ? text : "policy evaluation failed: " + text;
    case Kind::Blocked: return "command blocked by policy";
  }
  return {};
}

int InterceptError::exit_code() const { return kind == Kind::Blocked ? kBlockedExitCode : 1; }

Task<int> run_intercepted_command(std::string command) {
  auto child = qnl_platform::ChildProcess::shell(command);
  if (!child) {
    TLOG_ERROR(kLogTarget, "failed to spawn command: " + child.error().message());
    co_return 1;
  }
  auto executor = co_await boost::asio::this_coro::executor;
  auto [out_done, out_finished] = qnl_runtime::oneshot<bool>();
  auto [err_done, err_finished] = qnl_runtime::oneshot<bool>();
  boost::asio::co_spawn(executor, relay_task(child->take_stdout(), STDOUT_FILENO, std::move(out_done)),
                        boost::asio::detached);
  boost::asio::co_spawn(executor, relay_task(child->take_stderr(), STDERR_FILENO, std::move(err_done)),
                        boost::asio::detached);

  qnl_platform::ChildProcess& process = *child;
  auto status = co_await qnl_runtime::spawn_blocking([&process] { return process.wait(); });
  if (!status) {
    // The relays are left to end with the pipes; releasing the handle kills the command.
    TLOG_ERROR(kLogTarget, "failed to wait for command: " + status.error().message());
    co_return 1;
  }
  co_await out_finished.recv();
  co_await err_finished.recv();
  co_return status->exit_code();
}

Task<int> intercept_command(const AuthClient& client, qnl_wire::Uuid credential_id, qnl_wire::Uuid instance_id,
                            std::string command, bool errors_to_log, PostureCollector collect) {
  TLOG_DEBUG(kLogTarget, "[tarnu] intercepting command", proxy_utils::log::field("command", command));
  auto outcome = co_await evaluate_and_run(client, credential_id, instance_id, command, std::move(collect));
  if (outcome) co_return *outcome;
  const std::string line = "[tarnu] error: " + outcome.error().rendered();
  if (errors_to_log) {
    TLOG_ERROR(kLogTarget, line);
  } else {
    write_stderr(line + "\n");
  }
  co_return outcome.error().exit_code();
}

Task<qnl_error::Result<int>> run_cmd_command(qnl_net::Url authenticator_base_url,
                                             std::optional<std::string> credential_reference, std::string profile,
                                             std::string command, bool errors_to_log) {
  using R = qnl_error::Result<int>;
  if (!credential_reference) {
    co_return R(std::unexpected(qnl_error::Error(
        "no credential-id provided; ensure TARNU_CREDENTIAL_ID is set by the launcher (run 'tarnu enroll' if not "
        "yet enrolled)")));
  }
  auto credential = co_await resolve_credential_reference(std::move(profile), std::move(*credential_reference));
  if (!credential) co_return R(std::unexpected(std::move(credential.error())));

  auto instance_text = qnl_platform::env_var("TARNU_INSTANCE_ID");
  if (!instance_text) {
    co_return R(std::unexpected(qnl_error::Error(variable_error("TARNU_INSTANCE_ID"))
                                    .context("no instance-id provided; ensure TARNU_INSTANCE_ID is set by the launcher")));
  }
  auto instance = qnl_wire::parse_uuid(*instance_text);
  if (!instance) {
    co_return R(std::unexpected(qnl_error::Error(instance.error()).context("invalid TARNU_INSTANCE_ID value")));
  }
  const AuthClient client = AuthClient::create(std::move(authenticator_base_url));
  const int code = co_await intercept_command(client, *credential, *instance, std::move(command), errors_to_log);
  co_return R(code);
}

}  // namespace launcher
