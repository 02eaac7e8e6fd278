// The runtime log: numbering, the per-caller rings, the snapshot, the live feed and the channel
// that feeds the hub.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "authenticator/logs/runtime_log_hub.hpp"

namespace {

using namespace authenticator;
using namespace std::chrono_literals;
using qnl_runtime::Runtime;

qnl_wire::Uuid uuid(std::uint8_t n) {
  qnl_wire::Uuid u;
  u.bytes.fill(n);
  return u;
}

RuntimeLogMessage message(std::string text, RequestContext ctx) {
  RuntimeLogMessage m;
  m.entry.level = "info";
  m.entry.target = "authenticator::test";
  m.entry.message = std::move(text);
  m.context = ctx;
  return m;
}

std::vector<std::string> texts(const std::vector<RuntimeLogEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(std::to_string(e.seq) + ":" + e.message);
  return out;
}

TEST(RuntimeLogHub, RingsKeepTheNewestEntriesOfEachCallerUnderOneSequence) {
  Runtime rt(2);
  auto hub = RuntimeLogHub::create();
  const RequestContext a{uuid(1), uuid(2)}, b{uuid(1), uuid(3)};
  // Two callers alternate: one sequence across both.
  for (int i = 0; i < 3; ++i) {
    rt.block_on(hub->record(message("a" + std::to_string(i), a)));
    rt.block_on(hub->record(message("b" + std::to_string(i), b)));
  }
  EXPECT_EQ(texts(rt.block_on(hub->snapshot(uuid(1), uuid(2), 200))), (std::vector<std::string>{"1:a0", "3:a1", "5:a2"}));
  EXPECT_EQ(texts(rt.block_on(hub->snapshot(uuid(1), uuid(3), 2))), (std::vector<std::string>{"4:b1", "6:b2"}));
  // Another instance of the same credential, and a limit of 0: nothing.
  EXPECT_TRUE(rt.block_on(hub->snapshot(uuid(1), uuid(9), 200)).empty());
  EXPECT_TRUE(rt.block_on(hub->snapshot(uuid(1), uuid(2), 0)).empty());

  // The 1001st entry of a caller pushes its oldest out; the other caller's ring is untouched.
  for (int i = 3; i < 1001; ++i) rt.block_on(hub->record(message("a" + std::to_string(i), a)));
  auto all = rt.block_on(hub->snapshot(uuid(1), uuid(2), 1000));
  ASSERT_EQ(all.size(), 1000u);
  EXPECT_EQ(all.front().message, "a1");
  EXPECT_EQ(all.back().message, "a1000");
  EXPECT_EQ(texts(rt.block_on(hub->snapshot(uuid(1), uuid(2), 1))), (std::vector<std::string>{"1004:a1000"}));
  EXPECT_EQ(rt.block_on(hub->snapshot(uuid(1), uuid(3), 1000)).size(), 3u);
  // An entry that comes numbered keeps its number.
  auto numbered = message("n", b);
  numbered.entry.seq = 77;
  rt.block_on(hub->record(numbered));
  EXPECT_EQ(rt.block_on(hub->snapshot(uuid(1), uuid(3), 1)).front().seq, 77u);
  EXPECT_EQ(RuntimeLogHub(0).capacity(), 1u);
}

TEST(RuntimeLogHub, AnEntryIsInItsRingBeforeItIsBroadcast) {
  Runtime rt(2);
  auto hub = RuntimeLogHub::create();
  const RequestContext a{uuid(4), uuid(5)};
  auto live = hub->subscribe();
  rt.block_on(hub->record(message("first", a)));
  auto got = rt.block_on(live.recv());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->entry.seq, 1u);
  EXPECT_EQ(got->context, a);
  // A reader that subscribed first and snapshots now sees the broadcast entry there too.
  EXPECT_EQ(rt.block_on(hub->snapshot(uuid(4), uuid(5), 10)).size(), 1u);
}

// Polls until `n` entries of the caller are kept (the recorder runs on the runtime).
std::size_t wait_for(Runtime& rt, RuntimeLogHub& hub, const RequestContext& c, std::size_t n) {
  std::size_t got = 0;
  for (int i = 0; i < 500 && got < n; ++i) {
    got = rt.block_on(hub.snapshot(c.credential_id, c.instance_id, 5000)).size();
    if (got < n) std::this_thread::sleep_for(5ms);
  }
  return got;
}

TEST(RuntimeLogChannel, ASecondChannelReplacesTheFirstAfterItDrains) {
  Runtime rt(2);
  const RequestContext a{uuid(6), uuid(7)};
  // Nothing installed: offers are dropped, closing does nothing.
  close_runtime_log_channel();
  EXPECT_FALSE(offer_runtime_log_entry(message("lost", a)));

  auto first = RuntimeLogHub::create();
  init_runtime_log_channel(rt.executor(), first);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(offer_runtime_log_entry(message("one" + std::to_string(i), a)));
  auto second = RuntimeLogHub::create();
  init_runtime_log_channel(rt.executor(), second);
  EXPECT_TRUE(offer_runtime_log_entry(message("two", a)));
  // The first recorder stored everything queued before the switch, the second only what came after.
  EXPECT_EQ(wait_for(rt, *first, a, 50), 50u);
  EXPECT_EQ(wait_for(rt, *second, a, 1), 1u);
  EXPECT_EQ(texts(rt.block_on(second->snapshot(uuid(6), uuid(7), 10))), (std::vector<std::string>{"1:two"}));

  close_runtime_log_channel();
  EXPECT_FALSE(offer_runtime_log_entry(message("after close", a)));
  EXPECT_EQ(rt.block_on(second->snapshot(uuid(6), uuid(7), 10)).size(), 1u);
}

TEST(RuntimeLogChannel, AFullChannelDropsWithoutWaiting) {
  Runtime rt(1);
  auto hub = RuntimeLogHub::create(10000);
  const RequestContext a{uuid(8), uuid(9)};
  // The one runtime thread is held busy, so the recorder cannot drain while the channel fills.
  std::promise<void> release;
  auto hold = release.get_future().share();
  rt.spawn([](std::shared_future<void> h) -> qnl_runtime::Task<void> {
    h.wait();
    co_return;
  }(hold));
  std::this_thread::sleep_for(20ms);
  init_runtime_log_channel(rt.executor(), hub);
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < kRuntimeLogChannelCapacity + 10; ++i) accepted += offer_runtime_log_entry(message("m", a));
  EXPECT_EQ(accepted, kRuntimeLogChannelCapacity);
  release.set_value();
  EXPECT_EQ(wait_for(rt, *hub, a, kRuntimeLogChannelCapacity), kRuntimeLogChannelCapacity);
  close_runtime_log_channel();
}

}  // namespace
