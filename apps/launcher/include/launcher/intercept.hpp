#pragma once
// `tarnu cmd <COMMAND>`: one shell command of a launched agent runs only when the local service's
// policy answers "allow" for it, with the identity of the launch (TARNU_CREDENTIAL_ID,
// TARNU_INSTANCE_ID), and its output is relayed line by line.
//
//   int code = co_await launcher::intercept_command(client, credential, instance, "make test", true);
//   // the command's exit code; 77 when the policy refused it; 1 when no decision was had
//
// The posture comes from the local service's latest one, else from a collection in this process;
// without a posture and an "allow" the command never runs.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "launcher/auth_client.hpp"
#include "launcher/posture_view.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/url.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/value.hpp"

namespace launcher {

inline constexpr int kBlockedExitCode = 77;

struct InterceptError {
  enum class Kind : std::uint8_t { PostureFailed, PolicyFailed, Blocked } kind;
  std::string text;  // the outermost message of the cause (none for Blocked)

  // "failed to collect device posture: <text>", "policy evaluation failed: <text>",
  // "command blocked by policy".
  std::string rendered() const;
  // 77 for Blocked, 1 otherwise.
  int exit_code() const;
};

// Collects a posture in this process (blocking; run on the blocking pool).
using PostureCollector = std::function<qnl_error::Result<qnl_wire::JsonValue>()>;

// Asks for the decision and runs the command when it is allowed. An `InterceptError` is logged
// ("[tarnu] error: ..." on target launcher::intercept) when `errors_to_log`, else written to
// standard error as that line.
qnl_runtime::Task<int> intercept_command(const AuthClient& client, qnl_wire::Uuid credential_id,
                                         qnl_wire::Uuid instance_id, std::string command, bool errors_to_log,
                                         PostureCollector collect = collect_posture_snapshot);

// Runs `/bin/sh -c <command>` (standard input /dev/null; its output and errors relayed to ours,
// line by line, both drained while it runs) and returns its exit code (1 when a signal ended it).
// A start or wait failure is logged and gives 1.
qnl_runtime::Task<int> run_intercepted_command(std::string command);

// The checks of `tarnu cmd` after its base URL: the credential reference (`--credential-id` or
// TARNU_CREDENTIAL_ID) resolved in `profile`, TARNU_INSTANCE_ID read and parsed; then the client
// and the interception. A failed check is the returned error (the caller reports it, exit 1).
qnl_runtime::Task<qnl_error::Result<int>> run_cmd_command(qnl_net::Url authenticator_base_url,
                                                          std::optional<std::string> credential_reference,
                                                          std::string profile, std::string command,
                                                          bool errors_to_log);

}  // namespace launcher
