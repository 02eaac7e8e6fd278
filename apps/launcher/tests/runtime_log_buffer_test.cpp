// The forwarding buffer of runtime log entries: target filter, duplicate window, own sequence
// numbers, bounded queue.
#include <gtest/gtest.h>

#include "launcher/runtime_log_buffer.hpp"

namespace {

using launcher::PendingRuntimeLogs;
using launcher::RecentRuntimeLogKeys;
using qv_ai_c2::RuntimeLogEntry;
using qv_ai_c2::RuntimeLogSource;

RuntimeLogEntry entry(std::string message, std::uint64_t seq = 9, std::uint32_t nanos = 0,
                      std::optional<RuntimeLogSource> source = RuntimeLogSource::Authenticator) {
  return RuntimeLogEntry{seq, qnl_wire::UtcTimestamp{1767225600, nanos}, "info", "authenticator::x",
                         std::move(message), source};
}

std::vector<std::uint64_t> seqs(const PendingRuntimeLogs& p) {
  std::vector<std::uint64_t> out;
  for (const auto& e : p.entries) out.push_back(e.seq);
  return out;
}

TEST(RuntimeLogBuffer, TargetFilter) {
  struct Row {
    const char* target;
    bool forwarded;
  } rows[] = {{"launcher::c2::logs", false},   {"launcher::c2::logs::ingest", false},
              {"launcher::c2::lifecycle", false}, {"qv_ai_c2::agent::channel", false},
              {"qnl_net::client", false},        {"launcher::intercept", true},
              {"launcher::c2::handlers", true},  {"qv_ai_c2", true},
              {"", true},                        {"q", true}};
  for (const Row& r : rows) EXPECT_EQ(launcher::should_forward_log_target(r.target), r.forwarded) << r.target;
}

TEST(RuntimeLogBuffer, DuplicatesAndSequenceNumbers) {
  PendingRuntimeLogs pending;
  RecentRuntimeLogKeys recent;
  launcher::enqueue_runtime_log(pending, recent, entry("a", 40));
  // The same entry again (a snapshot after a reconnection), and one within the same millisecond.
  launcher::enqueue_runtime_log(pending, recent, entry("a", 40));
  launcher::enqueue_runtime_log(pending, recent, entry("a", 40, 999'999));
  // Different: another millisecond, another source, no source, another incoming seq.
  launcher::enqueue_runtime_log(pending, recent, entry("a", 40, 1'000'000));
  launcher::enqueue_runtime_log(pending, recent, entry("a", 40, 0, RuntimeLogSource::Launcher));
  launcher::enqueue_runtime_log(pending, recent, entry("a", 40, 0, std::nullopt));
  launcher::enqueue_runtime_log(pending, recent, entry("a", 41));
  EXPECT_EQ(seqs(pending), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(recent.next_seq, 6u);
  EXPECT_EQ(pending.entries[1].ts.nanos, 1'000'000u);  // the entry is kept as it came, but for seq

  // The window survives a push.
  launcher::clear_pending_runtime_logs(pending);
  launcher::enqueue_runtime_log(pending, recent, entry("a", 40));
  EXPECT_TRUE(pending.entries.empty());
}

TEST(RuntimeLogBuffer, BoundsOfTheQueueAndTheWindow) {
  PendingRuntimeLogs pending;
  RecentRuntimeLogKeys recent;
  for (int i = 0; i < 1000; ++i) launcher::enqueue_runtime_log(pending, recent, entry("m" + std::to_string(i)));
  EXPECT_EQ(pending.dropped, 0u);
  launcher::enqueue_runtime_log(pending, recent, entry("one more"));
  EXPECT_EQ(pending.entries.size(), 1000u);
  EXPECT_EQ(pending.dropped, 1u);
  EXPECT_EQ(pending.entries.front().message, "m1");
  EXPECT_EQ(pending.entries.back().seq, 1001u);

  // 4096 distinct keys later the first one has left the window and is queued again.
  for (int i = 1001; i < 4097; ++i) launcher::enqueue_runtime_log(pending, recent, entry("m" + std::to_string(i)));
  EXPECT_EQ(recent.keys.size(), 4096u);
  EXPECT_EQ(recent.index.size(), 4096u);
  const std::uint64_t before = recent.next_seq;
  launcher::enqueue_runtime_log(pending, recent, entry("m0"));
  EXPECT_EQ(recent.next_seq, before + 1);
  EXPECT_EQ(pending.entries.back().message, "m0");
  launcher::enqueue_runtime_log(pending, recent, entry("m4096"));  // still in the window
  EXPECT_EQ(recent.next_seq, before + 1);

  // The counters stop at their largest value.
  recent.next_seq = UINT64_MAX;
  pending.dropped = UINT64_MAX;
  launcher::enqueue_runtime_log(pending, recent, entry("late"));
  EXPECT_EQ(pending.entries.back().seq, UINT64_MAX);
  EXPECT_EQ(recent.next_seq, UINT64_MAX);
  EXPECT_EQ(pending.dropped, UINT64_MAX);
}

}  // namespace
