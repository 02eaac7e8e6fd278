// The launch run, step by step.

#include "launcher/launch_run.hpp"

#include "launcher/c2_lifecycle.hpp"
#include "launcher/credentials/enrollment_providers.hpp"
#include "launcher/launcher.hpp"
#include "lib/stderr_text.hpp"
#include "proxy_utils/log.hpp"
#include "term_style/style.hpp"

namespace launcher {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kLogTarget = "launcher";

// "● Launching <program> <args...>": the program and the user's arguments as given, in bold.
void launching_line(const std::string& program, const std::vector<std::string>& args) {
  using term_style::Style;
  std::string what = program + " ";
  for (std::size_t i = 0; i < args.size(); ++i) what += (i ? " " : "") + args[i];
  write_stderr(term_style::paint("\u25CF", {Style::Cyan}) + " " + term_style::paint("Launching", {Style::Dim}) + " " +
               term_style::paint(what, {Style::Bold}) + "\n");
}

}  // namespace

qnl_runtime::Task<qnl_error::Result<int>> run_launch(LaunchRequest request, LaunchServices services) {
  // 1. The local service.
  LauncherConfig config = request.config;
  if (request.embed_authenticator) {
    auto starting = start_embedded_local_service(request.config);
    auto effective = co_await std::move(starting);
    if (!effective) co_return std::unexpected(std::move(effective.error()));
    config = std::move(*effective);
  }

  // 2, 3. The program.
  if (!request.program) co_return qnl_error::fail("program argument required");
  const std::string program = *request.program;
  TLOG_DEBUG(kLogTarget, "starting authentication", log::field("program", program));

  // 4. The enrollment check.
  auto checking = ensure_enrolled(config, request.headless, !request.silent, services.enrollment);
  auto enrolled_now = co_await std::move(checking);
  if (!enrolled_now) co_return std::unexpected(std::move(enrolled_now.error()));

  // 5, 6. The client of the local service; after an enrollment, the agent scan.
  AuthClient client = AuthClient::create(config.authenticator_base_url);
  if (*enrolled_now) {
    auto triggering = client.trigger_enrollment_scan();
    co_await std::move(triggering);
  }

  // 7. The device id.
  auto resolving = credentials::resolve_device_id();
  auto device_id = co_await std::move(resolving);
  if (!device_id) co_return std::unexpected(std::move(device_id.error()).context("Failed to initialize device identity"));

  // 8, 9. The credential and its sign-in.
  auto choosing = choose_launch_credential(request.credential_id, config, request.headless);
  auto credential_id = co_await std::move(choosing);
  if (!credential_id) co_return std::unexpected(std::move(credential_id.error()));
  auto signing = sign_in(client, *credential_id, request.silent);
  auto signed_in = co_await std::move(signing);
  if (!signed_in) co_return std::unexpected(std::move(signed_in.error()));

  // 10. This launch's instance and its termination signal.
  const qnl_wire::Uuid instance_id = qnl_wire::uuid_v4();
  auto [termination_tx, termination_rx] = qnl_runtime::watch(false);
  auto termination_sender = std::make_shared<qnl_runtime::WatchSender<bool>>(std::move(termination_tx));

  // 11. The chosen credential's row: the channel's tenant is that credential's.
  auto finding = find_active_credential(config, *credential_id);
  auto active = co_await std::move(finding);
  if (!active) co_return std::unexpected(std::move(active.error()));

  // 12. The project check.
  auto project_checking = run_project_check(client, *credential_id, config.project, request.silent);
  co_await std::move(project_checking);

  // 13, 14. The agent profile and the "Launching" line.
  auto prepared = program_profile_for(program).prepare(config.authenticator_base_url,
                                                       qv_ai_domain::CredentialId{*credential_id}, instance_id,
                                                       config.project);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()).context("failed to prepare '" + program + "' "));
  // An embedded service is known only to this launch: the agent's own `tarnu cmd` is pointed at it.
  if (request.embed_authenticator) prepared->env.emplace_back("AUTHENTICATOR_BASE_URL", config.authenticator_base_url.href());
  launching_line(program, request.args);

  // 15. The policy gate.
  auto gating = run_policy_gate(client, program, *credential_id, instance_id, request.detailed);
  auto allowance = co_await std::move(gating);
  if (!allowance) co_return std::unexpected(std::move(allowance.error()));
  if (!*allowance) co_return 1;

  // 16-22. The channel, the agent and its end.
  std::shared_ptr<ChannelConnector> connector = services.connector;
  if (!connector) connector = std::make_shared<LauncherChannelConnector>();
  AgentLaunch launch;
  launch.program = program;
  launch.user_args = request.args;
  launch.enrolled_now = *enrolled_now;
  launch.client = client;
  launch.credential_id = *credential_id;
  launch.instance_id = instance_id;
  launch.device_id = *device_id;
  launch.tenant_id = active->tenant_id;
  launch.version = request.version;
  launch.prepared = std::move(*prepared);
  launch.policy = std::move((*allowance)->response);
  launch.posture = std::move((*allowance)->posture);
  launch.info_output = request.detailed;
  launch.termination_sender = termination_sender;
  launch.termination.emplace(std::move(termination_rx));
  launch.connector = connector.get();
  const qnl_wire::Uuid reported_id = *credential_id;
  launch.report = [client, reported_id, program]() -> qnl_runtime::Task<void> {
    return report_launch(client, reported_id, program);
  };
  auto running = run_agent_launch(std::move(launch));
  co_return co_await std::move(running);
}

}  // namespace launcher
