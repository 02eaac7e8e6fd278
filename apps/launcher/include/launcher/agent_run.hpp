#pragma once
// Running the agent: its command (program, arguments, environment changes, working folder), the
// start, the supervision against the launch's termination signal, and the notice that raises it.
//
//   auto [term_tx, term_rx] = qnl_runtime::watch(false);
//   AgentCommand cmd = build_agent_command({...});
//   auto agent = AgentProcess::start(cmd);             // shares the launcher's terminal
//   int code = co_await supervise_agent(*agent, term_rx, "claude");   // 0..255, 1 on termination
//
//   // from a channel handler:
//   announce_session_termination(term_tx, "Session terminated from tenant UI", false);
//
// The agent inherits the launcher's standard streams and process group, so it keeps the terminal
// and receives the interrupts typed there. It starts with SIGINT and SIGQUIT at their default
// actions even when the launcher ignores them. Its exit code is the low 8 bits of its exit status,
// 128 + the signal number when a signal ended it.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/programs.hpp"
#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime/watch.hpp"
#include "qnl_wire/value.hpp"
#include "qv_ai_c2/mcp_server_config.hpp"

namespace launcher {

// One change of the inherited environment: the name set to `value`, or removed when it has none.
struct EnvChange {
  std::string name;
  std::optional<std::string> value;
  friend bool operator==(const EnvChange&, const EnvChange&) = default;
};

struct AgentCommand {
  std::string program;  // a name without "/" is looked up in PATH
  std::vector<std::string> args;
  std::vector<EnvChange> env;  // applied in order; a later change to a name replaces an earlier one
  std::optional<std::filesystem::path> working_dir;
};

// The environment changes of a launch, in the order they apply: the prepared program's removals,
// its variables, the string members of the policy output "env" (other members, or an "env" that
// is not an object, are passed over), then TARNU_CREDENTIAL_ID and TARNU_INSTANCE_ID, which no
// earlier change can override.
std::vector<EnvChange> agent_env_changes(const PreparedProgram& prepared, const qnl_wire::JsonValue& policy_outputs,
                                         const qnl_wire::Uuid& credential_id, const qnl_wire::Uuid& instance_id);

// `base` (NAME=VALUE entries) with `changes` applied; names compare case-sensitively.
std::vector<std::string> apply_env_changes(std::vector<std::string> base, const std::vector<EnvChange>& changes);

struct AgentCommandInput {
  std::string program;
  std::vector<std::string> user_args;
  bool enrolled_now = false;
  const PreparedProgram* prepared = nullptr;
  qnl_wire::JsonValue policy_outputs;  // null when the policy gave none
  qnl_wire::Uuid credential_id;
  qnl_wire::Uuid instance_id;
  std::vector<qv_ai_c2::McpServerConfig> mcp_servers;  // empty when they could not be fetched
};
AgentCommand build_agent_command(const AgentCommandInput& input);

// A started agent. Releasing a handle whose agent still runs kills and reaps it.
class AgentProcess {
 public:
  // Starts the command on the current runtime's executor. The child gets this process's
  // environment (with the environment overlay's entries) changed by `command.env`.
  static std::expected<AgentProcess, std::error_code> start(const AgentCommand& command, qnl_runtime::Executor ex);

  AgentProcess(AgentProcess&&) noexcept;
  AgentProcess& operator=(AgentProcess&&) noexcept;
  ~AgentProcess();

  int pid() const;
  // Waits (on the runtime, holding no thread) until the agent has ended: its exit code.
  qnl_runtime::Task<std::expected<int, std::error_code>> wait();
  // Ends the agent with SIGKILL (nothing when it has already been reaped).
  std::expected<void, std::error_code> kill();
  // Completes when the launcher receives SIGTERM or SIGHUP (also one received since the start).
  // From the start until the handle is released the launcher swallows SIGINT and SIGQUIT: the
  // terminal delivers them to the agent, which decides.
  qnl_runtime::Task<void> stop_signal();

  struct Impl;

 private:
  explicit AgentProcess(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Waits until the agent exits (its exit code) or the termination signal turns true (the agent is
// killed and reaped: 1). A wake-up that leaves the signal false keeps waiting; when both happen at
// once, the signal wins. Fails with "failed to wait for '<program>'" when the exit status cannot be
// obtained.
qnl_runtime::Task<qnl_error::Result<int>> supervise_agent(AgentProcess& agent, qnl_runtime::WatchReceiver<bool>& termination,
                                                          std::string program);

// Starts the agent; "failed to launch '<program>'" around the system's error.
qnl_error::Result<AgentProcess> start_agent(const AgentCommand& command, qnl_runtime::Executor ex);

// The start and the supervision: when the termination signal is already true the agent is not
// started (1); a start failure is "failed to launch '<program>'" around the system's error; then
// `supervise_agent`.
qnl_runtime::Task<qnl_error::Result<int>> start_and_supervise(const AgentCommand& command,
                                                              qnl_runtime::WatchReceiver<bool>& termination);

// Tells the user on standard error why the session ends ("\n✗ <reason>\n" in red when `denied`,
// "\n● <reason>\n" in yellow otherwise, colour by the terminal's settings), then publishes true on
// the termination signal (nothing is stored when no watcher is left). Never fails.
void announce_session_termination(qnl_runtime::WatchSender<bool>& termination, std::string_view reason, bool denied);
// The notice's text alone.
std::string session_termination_notice(std::string_view reason, bool denied, bool color);

}  // namespace launcher
