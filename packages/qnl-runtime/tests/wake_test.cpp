#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "qnl_runtime/wake.hpp"
#include "qnl_runtime/timeout.hpp"

namespace {

using namespace std::chrono_literals;
using qnl_runtime::Runtime;
using qnl_runtime::Task;
using qnl_runtime::WakeSignal;

TEST(WakeSignal, KeepsOneWakeForTheNextWaitAndNoMore) {
  Runtime rt(2);
  WakeSignal signal;
  // Two wakes before anyone waits: one kept.
  signal.wake();
  signal.wake();
  EXPECT_TRUE(signal.pending());
  EXPECT_TRUE(rt.block_on(signal.wait()));
  EXPECT_FALSE(signal.pending());
  // Nothing more is kept: the next wait times out.
  auto timed = rt.block_on(qnl_runtime::with_timeout(50ms, signal.wait()));
  EXPECT_FALSE(timed.has_value());
  // The cancelled wait consumed nothing and left no waiter behind: a wake is kept again.
  signal.wake();
  EXPECT_TRUE(signal.pending());
}

TEST(WakeSignal, ReleasesAWaitingTaskFromAnotherThread) {
  Runtime rt(2);
  WakeSignal signal;
  std::promise<bool> done;
  auto fut = done.get_future();
  rt.spawn([](WakeSignal& s, std::promise<bool>& p) -> Task<void> { p.set_value(co_await s.wait()); }(signal, done));
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(signal.pending());
  std::thread([&] { signal.wake(); }).join();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(fut.get());
  // The wake went to the waiter, none is left over.
  EXPECT_FALSE(signal.pending());
}

}  // namespace
