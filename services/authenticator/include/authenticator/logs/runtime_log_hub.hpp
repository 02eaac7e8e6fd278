#pragma once
// The runtime log of the local service: its own events captured while it served a caller (a
// credential and an agent instance), numbered, kept per caller and streamed to live readers.
//
//   auto hub = authenticator::RuntimeLogHub::create();              // 1000 entries per caller
//   authenticator::init_runtime_log_channel(executor, hub);         // starts the recorder
//   authenticator::offer_runtime_log_entry({entry, {cred, inst}});  // from the capture, never waits
//   auto rx = hub->subscribe();                                     // live: (entry, context) pairs
//   auto kept = co_await hub->snapshot(cred, inst, 200);            // newest 200, oldest first
//   authenticator::close_runtime_log_channel();                     // the recorder drains and ends
//
// One recorder per channel numbers every entry (one sequence from 1 for all callers), appends it
// to its caller's ring (oldest dropped past the capacity) and only then broadcasts it, so a reader
// that subscribes before taking its snapshot misses nothing.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "qnl_runtime/sync.hpp"
#include "qnl_wire/codecs.hpp"
#include "qv_ai_c2/local_service_records.hpp"

namespace authenticator {

using RuntimeLogEntry = qv_ai_c2::AuthenticatorRuntimeLogEntry;

// Whose activity an entry belongs to: the credential and the agent instance of the request.
struct RequestContext {
  qnl_wire::Uuid credential_id;
  qnl_wire::Uuid instance_id;
  friend bool operator==(const RequestContext&, const RequestContext&) = default;
};

struct RequestContextHash {
  std::size_t operator()(const RequestContext& c) const noexcept;
};

// One message of the runtime-log channel.
struct RuntimeLogMessage {
  RuntimeLogEntry entry;  // seq 0 until the recorder numbers it
  RequestContext context;
};

inline constexpr std::size_t kRuntimeLogChannelCapacity = 4096;
inline constexpr std::size_t kRuntimeLogRingCapacity = 1000;

class RuntimeLogHub {
 public:
  // A capacity of 0 becomes 1.
  static std::shared_ptr<RuntimeLogHub> create(std::size_t capacity = kRuntimeLogRingCapacity);
  explicit RuntimeLogHub(std::size_t capacity);

  std::size_t capacity() const { return capacity_; }

  // Numbers the entry when it has no number, appends it to its caller's ring (trimmed to the
  // capacity), then broadcasts it (lost when nobody listens).
  qnl_runtime::Task<void> record(RuntimeLogMessage message);

  // The newest min(n, limit) entries of the caller, oldest first.
  qnl_runtime::Task<std::vector<RuntimeLogEntry>> snapshot(qnl_wire::Uuid credential_id, qnl_wire::Uuid instance_id,
                                                          std::size_t limit);

  // Every message recorded from now on (a reader more than 4096 behind is told what it lost).
  qnl_runtime::BroadcastReceiver<RuntimeLogMessage> subscribe() { return live_.subscribe(); }

 private:
  std::size_t capacity_;
  std::atomic<std::uint64_t> next_seq_{1};
  qnl_runtime::BroadcastSender<RuntimeLogMessage> live_;
  qnl_runtime::AsyncMutex mutex_;
  std::unordered_map<RequestContext, std::deque<RuntimeLogEntry>, RequestContextHash> rings_;  // under mutex_
};

class RuntimeLogReceiver;

// The task that drains one channel into the hub; ends once the channel is closed and empty.
qnl_runtime::Task<void> runtime_log_recorder(std::shared_ptr<RuntimeLogReceiver> channel,
                                            std::shared_ptr<RuntimeLogHub> hub);

// Opens a channel of 4096 messages, starts its recorder on `executor`, and installs its sender
// process-wide in place of the previous one (whose recorder then drains what it holds and ends).
void init_runtime_log_channel(qnl_runtime::Executor executor, std::shared_ptr<RuntimeLogHub> hub);
// Removes the installed sender: its channel closes, its recorder drains it and ends.
void close_runtime_log_channel();
// Queues the message on the installed channel without waiting; false when there is no channel or
// it is full (the message is then dropped).
bool offer_runtime_log_entry(RuntimeLogMessage message);

}  // namespace authenticator
