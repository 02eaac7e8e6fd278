#pragma once
// The state between the producers of runtime log entries (the launcher's own log events and the
// local service's streamed entries) and the push of "agent.runtime_logs.pushed" over the channel:
// a target filter, a duplicate filter over the last 4096 distinct entries, sequence numbers of its
// own (from 1) and a queue of at most 1000 pending entries that drops the oldest.
//
//   launcher::PendingRuntimeLogs pending;
//   launcher::RecentRuntimeLogKeys recent;
//   if (launcher::should_forward_log_target(target)) launcher::enqueue_runtime_log(pending, recent, entry);
//   if (pending.entries.size() >= 50) { push(pending.entries) ... on success:
//     dropped = std::exchange(pending.dropped, 0); launcher::clear_pending_runtime_logs(pending); }
//
// Synchronous; owned and used by the forwarding task alone.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "qv_ai_c2/runtime_log_entry.hpp"

namespace launcher {

// An entry's identity for the duplicate filter: its texts, its incoming seq, its time in whole
// milliseconds since 1970 (finer parts cut off) and its source.
struct RuntimeLogKey {
  std::string level;
  std::string target;
  std::string message;
  std::uint64_t seq = 0;
  std::int64_t ts_millis = 0;
  std::optional<qv_ai_c2::RuntimeLogSource> source;
  friend bool operator==(const RuntimeLogKey&, const RuntimeLogKey&) = default;

  static RuntimeLogKey of(const qv_ai_c2::RuntimeLogEntry& entry);
};

struct RuntimeLogKeyHash {
  std::size_t operator()(const RuntimeLogKey& k) const;
};

struct RecentRuntimeLogKeys {
  std::deque<RuntimeLogKey> keys;  // in the order first seen
  std::unordered_set<RuntimeLogKey, RuntimeLogKeyHash> index;
  std::size_t limit = 4096;
  std::uint64_t next_seq = 1;
};

struct PendingRuntimeLogs {
  std::deque<qv_ai_c2::RuntimeLogEntry> entries;  // oldest first
  std::size_t capacity = 1000;
  std::uint64_t dropped = 0;  // thrown away since the last successful push
};

// False for the channel's own code and the HTTP stack ("qv_ai_c2::", "launcher::c2::lifecycle",
// "launcher::c2::logs", "qnl_net::"), so forwarding never forwards its own chatter.
bool should_forward_log_target(std::string_view target);

// Queues `entry` unless an equal key is in the window: it takes the next sequence number in place
// of its own; a full queue drops its oldest entry and counts it.
void enqueue_runtime_log(PendingRuntimeLogs& pending, RecentRuntimeLogKeys& recent, qv_ai_c2::RuntimeLogEntry entry);

// Empties the queue (after a successful push).
void clear_pending_runtime_logs(PendingRuntimeLogs& pending);

}  // namespace launcher
