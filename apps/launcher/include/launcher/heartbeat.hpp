#pragma once
// The channel's heartbeat: while the launcher holds a channel, "agent.heartbeat" goes to the cloud
// once a period (60 s) with the task's uptime in whole seconds and the program's version text,
// until the lifecycle's shutdown signal changes (or its sender is gone). The first heartbeat goes
// out one period after the start; ticks missed while a send took long are made up at once, on the
// grid fixed at the start. A failed send is logged (DEBUG) and not repeated.
//
//   runtime.spawn(launcher::heartbeat_task(launcher::heartbeat_sender(channel), shutdown_rx, version));

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime/watch.hpp"
#include "qv_ai_c2/agent_channel.hpp"
#include "qv_ai_c2/error.hpp"
#include "qv_ai_c2/method_params.hpp"

namespace launcher {

using HeartbeatSend =
    std::function<qnl_runtime::Task<std::expected<void, qv_ai_c2::ChannelError>>(qv_ai_c2::HeartbeatParams)>;

// The channel's notification of one heartbeat.
HeartbeatSend heartbeat_sender(std::shared_ptr<qv_ai_c2::AgentChannel> channel);

inline constexpr std::chrono::milliseconds kHeartbeatPeriod{60'000};

// When both the shutdown and a tick are ready at one wake-up, the shutdown wins (a fixed order
// where a random one would do).
qnl_runtime::Task<void> heartbeat_task(HeartbeatSend send, qnl_runtime::WatchReceiver<bool> shutdown, std::string version,
                                       std::chrono::milliseconds period = kHeartbeatPeriod);

}  // namespace launcher
