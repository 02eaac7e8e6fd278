#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "qnl_runtime/semaphore.hpp"
#include "qnl_runtime/timeout.hpp"

namespace {

using namespace std::chrono_literals;
using qnl_runtime::Runtime;
using qnl_runtime::Semaphore;
using qnl_runtime::Task;

// Permits run out, waiters are served in arrival order, and a waiter cancelled by a time-out
// neither takes a permit nor blocks those behind it.
TEST(Semaphore, HandsPermitsOutInArrivalOrderAndSurvivesCancelledWaits) {
  Runtime rt(2);
  Semaphore sem(2);
  auto first = rt.block_on(sem.acquire());
  auto second = rt.block_on(sem.acquire());
  ASSERT_TRUE(first && second);
  EXPECT_EQ(sem.available(), 0u);

  // With no permit free a wait with a time-out gives up and leaves nothing behind.
  auto timed = rt.block_on(qnl_runtime::with_timeout(20ms, sem.acquire()));
  EXPECT_FALSE(timed.has_value());

  std::vector<int> order;
  std::mutex m;
  std::promise<void> a_done, b_done;
  auto waiter = [](Semaphore& s, int id, std::vector<int>& order, std::mutex& m, std::promise<void>& done) -> Task<void> {
    auto p = co_await s.acquire();
    {
      std::lock_guard g(m);
      order.push_back(id);
    }
    if (p) p->release();
    done.set_value();
  };
  rt.spawn(waiter(sem, 1, order, m, a_done));
  std::this_thread::sleep_for(20ms);
  rt.spawn(waiter(sem, 2, order, m, b_done));
  std::this_thread::sleep_for(20ms);
  first->release();
  a_done.get_future().get();
  second.reset();
  b_done.get_future().get();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(sem.available(), 2u);

  // Every permit free: taken at once.
  auto again = rt.block_on(qnl_runtime::with_timeout(1s, sem.acquire()));
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(again->has_value());
}

}  // namespace
