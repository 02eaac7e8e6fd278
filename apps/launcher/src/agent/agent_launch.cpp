#include "launcher/agent_launch.hpp"

#include "launcher/hardening.hpp"
#include "proxy_utils/log.hpp"

namespace launcher {

namespace {
constexpr std::string_view kLogTarget = "launcher";
}

qnl_runtime::Task<qnl_error::Result<int>> run_agent_launch(AgentLaunch launch) {
  // The channel.
  std::unique_ptr<AgentChannel> channel;
  if (launch.connector) {
    ChannelSettings settings{launch.client->base_url(), launch.version, std::chrono::seconds(30),
                             qv_ai_c2::ChannelAddress{launch.tenant_id, qnl_wire::Uuid{}, launch.device_id, launch.instance_id}};
    HandlerContext context{launch.program, *launch.client, launch.termination_sender, launch.credential_id,
                           launch.instance_id};
    auto connecting = launch.connector->connect(*launch.client, std::move(settings), launch.posture, std::move(context));
    auto connected = co_await std::move(connecting);
    if (connected) {
      channel = std::move(*connected);
    } else {
      TLOG_WARN(kLogTarget, "Failed to connect channel: " + connected.error().message());
    }
  }

  // The command.
  std::vector<qv_ai_c2::McpServerConfig> servers;
  auto fetching = launch.client->fetch_mcp_server_configs(launch.credential_id);
  auto fetched = co_await std::move(fetching);
  if (fetched) {
    servers = std::move(fetched->servers);
  } else {
    TLOG_WARN(kLogTarget, "failed to fetch server configs, continuing without them",
              proxy_utils::log::error(fetched.error().alternate()));
  }
  AgentCommandInput input;
  input.program = launch.program;
  input.user_args = launch.user_args;
  input.enrolled_now = launch.enrolled_now;
  input.prepared = launch.prepared ? &*launch.prepared : nullptr;
  input.policy_outputs = launch.policy.outputs;
  input.credential_id = launch.credential_id;
  input.instance_id = launch.instance_id;
  input.mcp_servers = std::move(servers);
  const AgentCommand command = build_agent_command(input);

  // The hardening; a failure releases the channel without the orderly shutdown.
  if (auto hardened = apply_launch_hardening(launch.policy, launch.info_output); !hardened) {
    co_return std::unexpected(std::move(hardened.error()));
  }

  // The start.
  if (launch.termination->borrow()) {
    launch.prepared.reset();
    if (channel) co_await channel->shutdown();
    co_return 1;
  }
  auto ex = co_await boost::asio::this_coro::executor;
  auto agent = start_agent(command, ex);
  if (!agent) co_return std::unexpected(std::move(agent.error()));
  if (launch.report) co_await launch.report();

  // The supervision and the end.
  auto supervised = co_await supervise_agent(*agent, *launch.termination, command.program);
  if (!supervised) co_return supervised;
  launch.prepared.reset();
  if (channel) co_await channel->shutdown();
  co_return supervised;
}

}  // namespace launcher
