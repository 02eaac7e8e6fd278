#pragma once
// The steps of a launch that run the agent, after the policy gate allowed it: connect the
// command-and-control channel, assemble the agent's command (with the cloud's MCP servers), apply
// the hardening, start the agent, report the launch, supervise it and end in order.
//
//   launcher::AgentLaunch launch{...};        // program, arguments, ids, prepared program, policy
//   int code = co_await launcher::run_agent_launch(std::move(launch));   // or a failure
//
// The channel is reached through `ChannelConnector` so that the launch does not depend on the
// channel's implementation (tests use a recording fake).

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/agent_run.hpp"
#include "launcher/auth_client.hpp"
#include "qv_ai_c2/event_target.hpp"

namespace launcher {

struct ChannelSettings {
  qnl_net::Url base_url;  // the local service's
  std::string version;
  std::chrono::seconds timeout{30};
  qv_ai_c2::ChannelAddress address;
};

// What the channel's request handlers need of the launch.
struct HandlerContext {
  std::string program;
  AuthClient client;
  std::shared_ptr<qnl_runtime::WatchSender<bool>> termination;
  qnl_wire::Uuid credential_id;
  qnl_wire::Uuid instance_id;
};

class AgentChannel {
 public:
  virtual ~AgentChannel() = default;
  // Stops the channel in order; never fails.
  virtual qnl_runtime::Task<void> shutdown() = 0;
};

class ChannelConnector {
 public:
  virtual ~ChannelConnector() = default;
  // Fails with "agent_c2 feature flag disabled" when the local service has the flag off.
  virtual qnl_runtime::Task<qnl_error::Result<std::unique_ptr<AgentChannel>>> connect(const AuthClient& client,
                                                                                     ChannelSettings settings,
                                                                                     qnl_wire::JsonValue posture,
                                                                                     HandlerContext context) = 0;
};

struct AgentLaunch {
  std::string program;
  std::vector<std::string> user_args;
  bool enrolled_now = false;
  std::optional<AuthClient> client;
  qnl_wire::Uuid credential_id;
  qnl_wire::Uuid instance_id;
  qnl_wire::Uuid device_id;
  qnl_wire::Uuid tenant_id;  // of the credential this launch chose
  std::string version;
  std::optional<PreparedProgram> prepared;  // released once the agent has ended
  qv_ai_c2::PolicyResponse policy;
  qnl_wire::JsonValue posture;  // the local service's form
  bool info_output = false;
  std::shared_ptr<qnl_runtime::WatchSender<bool>> termination_sender;
  std::optional<qnl_runtime::WatchReceiver<bool>> termination;
  ChannelConnector* connector = nullptr;  // none: no channel
  std::function<qnl_runtime::Task<void>()> report;  // the launch report, sent once the agent runs
};

// The exit code (0-255; 1 after a termination), or a failure of the hardening, the start
// ("failed to launch '<program>'") or the wait. The channel user id is always nil.
qnl_runtime::Task<qnl_error::Result<int>> run_agent_launch(AgentLaunch launch);

}  // namespace launcher
