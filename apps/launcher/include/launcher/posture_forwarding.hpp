#pragma once
// Keeps the cloud informed of the device's posture while the channel is up: the launch's posture
// first, then every "posture.updated" event of the local service's posture stream, each as the
// notification "agent.posture.updated". A posture waits until the channel is connected; nothing
// is queued or sent again. The stream is subscribed again 2 s after it failed, ended or broke,
// for ever, until the launcher's shutdown signal changes (or its sender is gone). Log events on
// target "launcher::c2::lifecycle".
//
//   runtime.spawn(launcher::posture_forwarding_task(client, channel, shutdown_rx, launch_posture));

#include <chrono>
#include <memory>
#include <optional>

#include "launcher/auth_client.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime/watch.hpp"
#include "qv_ai_c2/agent_channel.hpp"

namespace launcher {

inline constexpr std::chrono::milliseconds kResubscribePause{2000};

qnl_runtime::Task<void> posture_forwarding_task(AuthClient client, std::shared_ptr<qv_ai_c2::AgentChannel> channel,
                                                qnl_runtime::WatchReceiver<bool> shutdown,
                                                std::optional<qnl_wire::JsonValue> initial_posture,
                                                std::chrono::milliseconds pause = kResubscribePause);

// True at once when the channel is connected; otherwise whichever comes first: the connection
// (true) or a change of the shutdown signal (false).
qnl_runtime::Task<bool> wait_for_connection(qv_ai_c2::AgentChannel& channel, qnl_runtime::WatchReceiver<bool>& shutdown);

}  // namespace launcher
