#pragma once
// The launch run: `tarnu launch <program> [args]` from start to the agent's end.
//
//   launcher::LaunchRequest request;
//   request.program = "claude";
//   request.args = {"--x"};
//   request.embed_authenticator = true;           // the local service inside this process
//   request.config = launcher_config;             // from the command line's configuration
//   auto code = co_await launcher::run_launch(std::move(request));   // 0-255, or a failure
//
// In order: the local service (embedded, or the configured one), the program argument, the
// enrollment when the cloud proxy has no active credential, the device id, the credential (the
// given one, else the only or the default one, else a question), the sign-in, the instance id,
// the chosen credential's active row, the project check, the agent profile, "Launching", the
// policy gate, then the channel, the agent's command, the hardening, the start, the launch report,
// the supervision and the channel's shutdown (agent_launch.hpp). Lines for the user go to
// standard error; a failure is returned for the dispatcher to report.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/agent_launch.hpp"
#include "launcher/auth_client.hpp"
#include "launcher/config.hpp"
#include "launcher/credentials/enrollment.hpp"
#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/codecs.hpp"

namespace launcher {

struct LaunchRequest {
  std::optional<std::string> program;
  std::vector<std::string> args;  // the agent's own, as given
  bool embed_authenticator = false;
  bool silent = false;    // more -q than -v: no sign-in lines, no project check
  bool detailed = false;  // the posture text and the hardening lines
  bool headless = false;  // no credential question; the enrollment opens no browser
  std::optional<qnl_wire::Uuid> credential_id;
  std::string version;  // handed to the channel
  LauncherConfig config;
};

// What a run may have replaced (tests); the defaults are the real ones.
struct LaunchServices {
  credentials::EnrollmentRunOptions enrollment;
  // The channel's way in; none: the launcher's own.
  std::shared_ptr<ChannelConnector> connector;
};

qnl_runtime::Task<qnl_error::Result<int>> run_launch(LaunchRequest request, LaunchServices services = {});

// The local service in this process on 127.0.0.1 and a port the system chooses: the effective
// configuration (the embedded URL, the given cloud proxy, tenant UI and profile; every other field
// its default) once the service is ready. Failures: "failed to bind embedded authenticator",
// "failed to get embedded authenticator address", "failed to parse embedded authenticator URL",
// "embedded authenticator task exited before signaling ready", "embedded authenticator failed to
// initialize".
qnl_runtime::Task<qnl_error::Result<LauncherConfig>> start_embedded_local_service(const LauncherConfig& config);

// The identity steps.
//
// The enrollment when the cloud proxy of `config` has no active credential: whether it enrolled.
qnl_runtime::Task<qnl_error::Result<bool>> ensure_enrolled(const LauncherConfig& config, bool headless,
                                                           bool show_progress,
                                                           credentials::EnrollmentRunOptions options = {});
// The given credential, else the only active one of the cloud proxy (made the default), else its
// default one, else the user's pick ("multiple credentials found but no default set; ..." when
// headless).
qnl_runtime::Task<qnl_error::Result<qnl_wire::Uuid>> choose_launch_credential(std::optional<qnl_wire::Uuid> given,
                                                                              const LauncherConfig& config,
                                                                              bool headless);
// "● Authenticating..." and "✓ Authenticated" around the session, unless silent.
qnl_runtime::Task<qnl_error::Result<void>> sign_in(const AuthClient& client, qnl_wire::Uuid credential_id,
                                                   bool silent);
// The chosen credential's row when it is active: "No active credential found" otherwise.
qnl_runtime::Task<qnl_error::Result<qv_ai_storage::CredentialRow>> find_active_credential(
    const LauncherConfig& config, qnl_wire::Uuid credential_id);

// The reports to the cloud.
//
// The project check: nothing without a slug or when silent; warnings only, never a failure.
qnl_runtime::Task<void> run_project_check(const AuthClient& client, qnl_wire::Uuid credential_id,
                                          std::optional<std::string> slug, bool silent);
// "program.launched" with {"program": program}; never fails.
qnl_runtime::Task<void> report_launch(const AuthClient& client, qnl_wire::Uuid credential_id, std::string program);

// The policy gate: a fresh posture, its text when detailed, its export, "Evaluating policy...",
// the evaluation of launching `program`. Refused (the denial line printed): nothing; allowed: the
// response and the posture in the local service's form.
struct PolicyAllowance {
  qv_ai_c2::PolicyResponse response;
  qnl_wire::JsonValue posture;
};
qnl_runtime::Task<qnl_error::Result<std::optional<PolicyAllowance>>> run_policy_gate(const AuthClient& client,
                                                                                   std::string program,
                                                                                   qnl_wire::Uuid credential_id,
                                                                                   qnl_wire::Uuid instance_id,
                                                                                   bool detailed);

}  // namespace launcher
