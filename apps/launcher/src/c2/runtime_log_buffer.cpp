#include "launcher/runtime_log_buffer.hpp"

#include <functional>
#include <limits>

namespace launcher {

namespace {
constexpr std::string_view kNotForwarded[] = {"qv_ai_c2::", "launcher::c2::lifecycle", "launcher::c2::logs",
                                              // the HTTP stack: client, server and its middleware
                                              "qnl_net::"};

void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
}  // namespace

RuntimeLogKey RuntimeLogKey::of(const qv_ai_c2::RuntimeLogEntry& e) {
  return RuntimeLogKey{e.level, e.target, e.message, e.seq,
                       e.ts.seconds * 1000 + static_cast<std::int64_t>(e.ts.nanos / 1000000), e.source};
}

std::size_t RuntimeLogKeyHash::operator()(const RuntimeLogKey& k) const {
  std::size_t h = std::hash<std::string>{}(k.level);
  mix(h, std::hash<std::string>{}(k.target));
  mix(h, std::hash<std::string>{}(k.message));
  mix(h, std::hash<std::uint64_t>{}(k.seq));
  mix(h, std::hash<std::int64_t>{}(k.ts_millis));
  mix(h, k.source ? static_cast<std::size_t>(*k.source) + 1 : 0);
  return h;
}

bool should_forward_log_target(std::string_view target) {
  for (auto prefix : kNotForwarded) {
    if (target.starts_with(prefix)) return false;
  }
  return true;
}

void enqueue_runtime_log(PendingRuntimeLogs& pending, RecentRuntimeLogKeys& recent, qv_ai_c2::RuntimeLogEntry entry) {
  RuntimeLogKey key = RuntimeLogKey::of(entry);
  if (recent.index.contains(key)) return;
  recent.index.insert(key);
  recent.keys.push_back(std::move(key));
  while (recent.keys.size() > recent.limit) {
    recent.index.erase(recent.keys.front());
    recent.keys.pop_front();
  }
  entry.seq = recent.next_seq;
  if (recent.next_seq != std::numeric_limits<std::uint64_t>::max()) ++recent.next_seq;
  if (pending.entries.size() >= pending.capacity && !pending.entries.empty()) {
    pending.entries.pop_front();
    if (pending.dropped != std::numeric_limits<std::uint64_t>::max()) ++pending.dropped;
  }
  pending.entries.push_back(std::move(entry));
}

void clear_pending_runtime_logs(PendingRuntimeLogs& pending) { pending.entries.clear(); }

}  // namespace launcher
