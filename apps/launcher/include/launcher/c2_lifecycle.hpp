#pragma once
// The command-and-control channel of one launch. `connect_channel` asks the local service whether
// the flag "agent_c2" is on and only then creates the channel, registers the cloud's methods and
// starts four tasks: the event loop, the heartbeat, posture forwarding and runtime-log forwarding.
// `shutdown_channel` raises the launcher's shutdown signal and the channel's own, and returns at
// once; the tasks end by themselves (none is cancelled or joined). Log events on target
// "launcher::c2::lifecycle".
//
//   auto handle = co_await launcher::connect_channel(client, config, launch_posture, context);
//   if (!handle) ... // "agent_c2 feature flag disabled", or the channel's creation failure
//   ... run the agent ...
//   co_await launcher::shutdown_channel(std::move(*handle));
//
// `LauncherChannelConnector` is the launch's way to the same (agent_launch.hpp).

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "launcher/agent_launch.hpp"
#include "launcher/auth_client.hpp"
#include "launcher/heartbeat.hpp"
#include "launcher/posture_forwarding.hpp"
#include "launcher/runtime_log_forwarding.hpp"
#include "qnl_error/error.hpp"
#include "qnl_runtime/task_handle.hpp"
#include "qnl_runtime/watch.hpp"
#include "qv_ai_c2/agent_channel.hpp"

namespace launcher {

// The periods of the channel's tasks (tests shorten them).
struct ChannelTimings {
  std::chrono::milliseconds heartbeat = kHeartbeatPeriod;
  std::chrono::milliseconds posture_resubscribe = kResubscribePause;
  RuntimeLogTimings logs;
};

// What the launch holds while the channel is up. Releasing it cancels nothing.
struct ChannelHandle {
  std::shared_ptr<qv_ai_c2::AgentChannel> channel;
  qnl_runtime::WatchSender<bool> shutdown_tx;  // the launcher's shutdown signal
  qnl_runtime::TaskHandle event_loop;
  qnl_runtime::TaskHandle heartbeat;
  qnl_runtime::TaskHandle posture_forwarding;
  qnl_runtime::TaskHandle runtime_logs;
};

inline constexpr std::string_view kChannelFlag = "agent_c2";

// Every failure of the flag query counts as the flag off. Without a launch context only
// "posture.query" is answered.
qnl_runtime::Task<qnl_error::Result<ChannelHandle>> connect_channel(
    AuthClient client, qv_ai_c2::AgentChannelConfig config, std::optional<qnl_wire::JsonValue> launch_posture,
    std::shared_ptr<const HandlerContext> launch_context, ChannelTimings timings = {});

// Never waits and never fails; also after the event loop ended by itself.
qnl_runtime::Task<void> shutdown_channel(ChannelHandle handle);

// "posture.query" with its own copy of the client; with a context also "policy.changed" and
// "session.terminate".
qnl_runtime::Task<void> register_handlers(qv_ai_c2::AgentChannel& channel, const AuthClient& client,
                                          std::shared_ptr<const HandlerContext> launch_context);

// The event loop task: runs the channel's event loop and reports how it ended.
qnl_runtime::Task<void> channel_event_loop_task(std::shared_ptr<qv_ai_c2::AgentChannel> channel);

class LauncherChannelConnector final : public ChannelConnector {
 public:
  // `adjust` may change the channel's configuration before each connect (tests shorten delays).
  explicit LauncherChannelConnector(ChannelTimings timings = {},
                                    std::function<void(qv_ai_c2::AgentChannelConfig&)> adjust = {})
      : timings_(timings), adjust_(std::move(adjust)) {}

  // A null posture means none.
  qnl_runtime::Task<qnl_error::Result<std::unique_ptr<AgentChannel>>> connect(const AuthClient& client,
                                                                             ChannelSettings settings,
                                                                             qnl_wire::JsonValue posture,
                                                                             HandlerContext context) override;

 private:
  ChannelTimings timings_;
  std::function<void(qv_ai_c2::AgentChannelConfig&)> adjust_;
};

}  // namespace launcher
