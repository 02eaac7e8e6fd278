#pragma once
// Forwarding of runtime log entries to the cloud as "agent.runtime_logs.pushed": the launcher's
// own log events (those of the channel code and the HTTP stack left out) and the local service's
// runtime-log stream, merged into one pending queue (runtime_log_buffer.hpp) with sequence
// numbers of its own. The queue is pushed every flush period (200 ms) or as soon as 50 entries
// wait, and only while the channel is connected; what a failed push held is pushed again later.
// Both tasks end when the launcher's shutdown signal changes (or its sender is gone); the
// forwarder tries one last push on the way out. Log events on target "launcher::c2::logs".
//
//   runtime.spawn(launcher::forward_runtime_logs(client, channel, shutdown_rx, credential, instance));

#include <chrono>
#include <expected>
#include <memory>

#include "launcher/auth_client.hpp"
#include "launcher/runtime_log_buffer.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime/sync.hpp"
#include "qnl_runtime/watch.hpp"
#include "qv_ai_c2/agent_channel.hpp"

namespace launcher {

struct RuntimeLogTimings {
  std::chrono::milliseconds flush_period{200};
  std::chrono::milliseconds resubscribe_pause{2000};  // of the local service's stream
};

inline constexpr std::size_t kRuntimeLogFlushAt = 50;
inline constexpr std::size_t kRuntimeLogIngestCapacity = 4096;

// The forwarding task: subscribes to the launcher's log events, starts the ingest task beside
// itself and runs until the shutdown signal changes or the log events end.
qnl_runtime::Task<void> forward_runtime_logs(AuthClient client, std::shared_ptr<qv_ai_c2::AgentChannel> channel,
                                             qnl_runtime::WatchReceiver<bool> shutdown, qnl_wire::Uuid credential_id,
                                             qnl_wire::Uuid instance_id, RuntimeLogTimings timings = {});

// Pushes the whole queue in one notification while the channel is connected (nothing to do
// otherwise, and for an empty queue). On success the queue is emptied and entries dropped since
// the last success are reported once (WARN); on failure the queue is left as it was.
qnl_runtime::Task<std::expected<void, qv_ai_c2::ChannelError>> flush_runtime_log_batch(qv_ai_c2::AgentChannel& channel,
                                                                                      PendingRuntimeLogs& pending);

// The ingest task: reads "runtime.logs.snapshot" and "runtime.log.pushed" events of the local
// service's runtime-log stream and sends each entry (source authenticator) into `sink`, waiting
// for room. Ends on the shutdown signal or when the sink's receiver is gone.
qnl_runtime::Task<void> ingest_authenticator_runtime_logs(AuthClient client, qnl_wire::Uuid credential_id,
                                                          qnl_wire::Uuid instance_id,
                                                          qnl_runtime::Sender<qv_ai_c2::RuntimeLogEntry> sink,
                                                          qnl_runtime::WatchReceiver<bool> shutdown,
                                                          std::chrono::milliseconds pause);

}  // namespace launcher
