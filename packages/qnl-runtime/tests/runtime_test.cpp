#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime/race.hpp"
#include "qnl_runtime/sync.hpp"
#include "qnl_runtime/watch.hpp"
#include "qnl_runtime/timeout.hpp"

namespace {

using namespace std::chrono_literals;
using qnl_runtime::Runtime;
using qnl_runtime::Task;

TEST(Runtime, BlockOnReturnsTheTaskResultAndRethrows) {
  Runtime rt(2);
  EXPECT_EQ(rt.block_on([]() -> Task<int> { co_return 42; }()), 42);
  EXPECT_THROW(rt.block_on([]() -> Task<int> {
                 throw std::runtime_error("boom");
                 co_return 0;
               }()),
               std::runtime_error);
}

TEST(Runtime, BlockOnTakesResultsWithoutADefaultConstructor) {
  struct NoDefault {
    explicit NoDefault(int v) : value(v) {}
    int value;
  };
  Runtime rt(1);
  EXPECT_EQ(rt.block_on([]() -> Task<NoDefault> { co_return NoDefault(7); }()).value, 7);
}

TEST(Runtime, BlockingWorkRunsOffTheRuntimeThreads) {
  Runtime rt(2);
  struct Seen {
    bool before_on_runtime, inside_on_runtime, inside_on_blocking, after_on_runtime;
  };
  auto seen = rt.block_on([&]() -> Task<Seen> {
    Seen s{};
    s.before_on_runtime = rt.on_runtime_thread();
    auto inside = co_await qnl_runtime::spawn_blocking([&] {
      return std::pair{rt.on_runtime_thread(), qnl_runtime::detail::on_blocking_thread()};
    });
    s.inside_on_runtime = inside.first;
    s.inside_on_blocking = inside.second;
    s.after_on_runtime = rt.on_runtime_thread();
    co_return s;
  }());
  EXPECT_TRUE(seen.before_on_runtime);
  EXPECT_FALSE(seen.inside_on_runtime);
  EXPECT_TRUE(seen.inside_on_blocking);
  EXPECT_TRUE(seen.after_on_runtime);

  // Exceptions cross back to the caller.
  EXPECT_THROW(rt.block_on([]() -> Task<void> {
                 co_await qnl_runtime::spawn_blocking([] { throw std::logic_error("x"); });
               }()),
               std::logic_error);
}

TEST(Oneshot, FulfilledFromAPlainThreadResumesOnTheRuntime) {
  Runtime rt(2);
  auto [tx, rx] = qnl_runtime::oneshot<std::string>();
  std::thread worker([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.send("from worker");
  });
  auto got = rt.block_on([&, rx = std::move(rx)]() mutable -> Task<std::pair<std::string, bool>> {
    auto v = co_await rx.recv();
    co_return std::pair{v.value_or("<none>"), rt.on_runtime_thread()};
  }());
  worker.join();
  EXPECT_EQ(got.first, "from worker");
  EXPECT_TRUE(got.second);
}

TEST(Oneshot, DroppedSenderWakesTheReceiverEmpty) {
  Runtime rt(2);
  auto [tx, rx] = qnl_runtime::oneshot<int>();
  std::thread worker([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(10ms);
    auto gone = std::move(tx);
  });
  auto v = rt.block_on([rx = std::move(rx)]() mutable -> Task<std::optional<int>> {
    co_return co_await rx.recv();
  }());
  worker.join();
  EXPECT_FALSE(v.has_value());

  auto [tx2, rx2] = qnl_runtime::oneshot<int>();
  { auto gone = std::move(rx2); }
  EXPECT_FALSE(tx2.send(1));
}

TEST(Channel, FullBoundedChannelSuspendsSendersAndAdmitsThemInOrder) {
  // One runtime thread: tasks start in the order they were spawned, so arrival order is known.
  Runtime rt(1);
  auto [tx, rx] = qnl_runtime::bounded<int>(2);
  std::atomic<int> completed{0};
  rt.block_on([&]() -> Task<void> {
    co_await tx.send(0);
    co_await tx.send(1);
  }());
  for (int i = 2; i < 7; ++i) {
    // Coroutine lambdas take their state as parameters: captures would die with the lambda.
    rt.spawn([](qnl_runtime::Sender<int> s, int v, std::atomic<int>& done) -> Task<void> {
      co_await s.send(v);
      ++done;
    }(tx, i, completed));
  }
  rt.block_on([]() -> Task<void> { co_return; }());  // runs after every sender has parked
  EXPECT_EQ(completed.load(), 0) << "senders must wait while the channel is full";
  { auto last = std::move(tx); }
  std::vector<int> got = rt.block_on([&]() -> Task<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }());
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(completed.load(), 5);
}

TEST(Channel, SentValuesAreMovedOnce) {
  // The value is moved in exactly once. (It is built in a named local: g++ 12 destroys
  // non-trivial temporaries of a co_await full-expression twice.)
  struct Msg {
    int id;
    std::shared_ptr<int> payload;
  };
  Runtime rt(1);
  auto shared = std::make_shared<int>(5);
  auto [tx, rx] = qnl_runtime::bounded<Msg>(4);
  auto got = rt.block_on([&]() -> Task<std::optional<Msg>> {
    Msg m{1, shared};
    co_await tx.send(std::move(m));
    co_return co_await rx.recv();
  }());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, 1);
  EXPECT_EQ(shared.use_count(), 2);  // ours and the received one
  got.reset();
  EXPECT_EQ(shared.use_count(), 1);
}

TEST(Channel, PlainThreadReceivesAndClosureIsSeen) {
  Runtime rt(2);
  auto [tx, rx] = qnl_runtime::bounded<int>(1);
  std::vector<int> got;
  std::thread consumer([&, rx = std::move(rx)]() mutable {
    while (auto v = rx.blocking_recv()) got.push_back(*v);
  });
  rt.block_on([tx = std::move(tx)]() mutable -> Task<void> {
    for (int i = 0; i < 50; ++i) co_await tx.send(i);
  }());
  consumer.join();
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);
}

TEST(Channel, PlainThreadSenderWaitsForRoomAndSeesClosure) {
  Runtime rt(1);
  auto [tx, rx] = qnl_runtime::bounded<int>(2);
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(tx.blocking_send(i));
  });
  auto got = rt.block_on([&]() -> Task<std::vector<int>> {
    std::vector<int> out;
    while (auto v = co_await rx.recv()) out.push_back(*v);
    co_return out;
  }());
  producer.join();
  ASSERT_EQ(got.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(got[i], i);

  auto [tx2, rx2] = qnl_runtime::bounded<int>(1);
  EXPECT_TRUE(tx2.blocking_send(1));
  std::thread closer([rx2 = std::move(rx2)]() mutable {
    std::this_thread::sleep_for(10ms);
    rx2.close();
  });
  EXPECT_FALSE(tx2.blocking_send(2));  // waits for room, then learns the receiver is gone
  closer.join();
}

TEST(Channel, ClosedReceiverRefusesAndReleasesWaitingSenders) {
  Runtime rt(1);
  auto [tx, rx] = qnl_runtime::bounded<int>(1);
  auto [result_tx, result_rx] = qnl_runtime::oneshot<bool>();
  EXPECT_TRUE(rt.block_on([&]() -> Task<bool> { co_return co_await tx.send(1); }()));
  rt.spawn([](qnl_runtime::Sender<int> s, qnl_runtime::OneshotSender<bool> out) -> Task<void> {
    out.send(co_await s.send(2));  // parks: the channel is full
  }(tx, std::move(result_tx)));
  rt.block_on([]() -> Task<void> { co_return; }());
  rx.close();
  EXPECT_EQ(result_rx.blocking_recv(), std::optional<bool>(false));
  EXPECT_TRUE(tx.is_closed());
  int value = 3;
  EXPECT_FALSE(tx.try_send(value));
}

TEST(Broadcast, SlowSubscriberIsToldHowManyItLost) {
  Runtime rt(2);
  auto tx = qnl_runtime::broadcast<int>(4);
  auto fast = tx.subscribe();
  auto slow = tx.subscribe();
  auto outcome = rt.block_on([&]() -> Task<std::vector<std::string>> {
    std::vector<std::string> log;
    for (int i = 0; i < 10; ++i) {
      EXPECT_EQ(tx.send(i), 2u);
      auto f = co_await fast.recv();
      EXPECT_TRUE(f.has_value());
      if (f) {
        EXPECT_EQ(*f, i);
      }
    }
    // `slow` read nothing: the first six are gone, the last four are still there.
    auto r = co_await slow.recv();
    if (!r && r.error().kind == qnl_runtime::RecvError::Kind::Lagged)
      log.push_back("lagged " + std::to_string(r.error().skipped));
    for (int i = 0; i < 4; ++i) {
      auto v = co_await slow.recv();
      log.push_back(v ? std::to_string(*v) : "error");
    }
    co_return log;
  }());
  EXPECT_EQ(outcome, (std::vector<std::string>{"lagged 6", "6", "7", "8", "9"}));
}

TEST(Timeout, ElapsedDeadlineCancelsTheWaitAndLeavesTheChannelUsable) {
  Runtime rt(2);
  auto [tx, rx] = qnl_runtime::unbounded<int>();
  auto r = rt.block_on([&]() -> Task<std::expected<std::optional<int>, qnl_runtime::Elapsed>> {
    co_return co_await qnl_runtime::with_timeout(20ms, rx.recv());
  }());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(std::string(to_string(r.error())), "deadline has elapsed");

  // The cancelled wait left nothing behind: the next value reaches the next receive.
  auto later = rt.block_on([&]() -> Task<std::optional<int>> {
    co_await tx.send(7);
    co_return co_await rx.recv();
  }());
  EXPECT_EQ(later, 7);

  auto quick = rt.block_on([]() -> Task<std::expected<int, qnl_runtime::Elapsed>> {
    co_return co_await qnl_runtime::with_timeout(5s, []() -> Task<int> { co_return 3; }());
  }());
  EXPECT_EQ(quick, 3);
}

TEST(AsyncMutex, HandsTheLockOverInArrivalOrder) {
  Runtime rt(1);
  qnl_runtime::AsyncMutex mutex;
  std::vector<int> order;
  auto first = rt.block_on([&]() -> Task<std::optional<qnl_runtime::AsyncMutex::Guard>> {
    co_return co_await mutex.lock();
  }());
  auto [done_tx, done_rx] = qnl_runtime::bounded<int>(8);
  for (int i = 0; i < 8; ++i) {
    rt.spawn([](qnl_runtime::Sender<int> done, int i, qnl_runtime::AsyncMutex& m,
                std::vector<int>& order) -> Task<void> {
      auto g = co_await m.lock();
      order.push_back(i);
      co_await qnl_runtime::sleep(1ms);  // others queue up while this one holds the lock
      g.reset();
      co_await done.send(i);
    }(done_tx, i, mutex, order));
  }
  rt.block_on([]() -> Task<void> { co_return; }());
  EXPECT_TRUE(order.empty());
  first.reset();
  { auto drop = std::move(done_tx); }
  int n = rt.block_on([&]() -> Task<int> {
    int count = 0;
    while (co_await done_rx.recv()) ++count;
    co_return count;
  }());
  EXPECT_EQ(n, 8);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(AsyncMutex, ExcludesAcrossThreadsAndSuspensions) {
  Runtime rt(4);
  qnl_runtime::AsyncMutex mutex;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  long counter = 0;  // guarded by `mutex` only
  auto [done_tx, done_rx] = qnl_runtime::unbounded<int>();
  for (int i = 0; i < 64; ++i) {
    rt.spawn([](qnl_runtime::Sender<int> done, qnl_runtime::AsyncMutex& m, std::atomic<int>& in,
                std::atomic<bool>& overlap, long& counter) -> Task<void> {
      for (int k = 0; k < 20; ++k) {
        auto g = co_await m.lock();
        if (++in > 1) overlap = true;
        long seen = counter;
        co_await qnl_runtime::sleep(0ms);
        counter = seen + 1;
        --in;
      }
      co_await done.send(1);
    }(done_tx, mutex, inside, overlap, counter));
  }
  { auto drop = std::move(done_tx); }
  rt.block_on([&]() -> Task<void> {
    while (co_await done_rx.recv()) {
    }
  }());
  EXPECT_FALSE(overlap.load());
  EXPECT_EQ(counter, 64 * 20);
}

}  // namespace

// A wait that takes its time to park: the other branch of a race can end meanwhile.
struct SlowToPark : qnl_runtime::detail::StateBase {
  std::deque<qnl_runtime::detail::WaitNodePtr> waiting;
};

Task<bool> wait_forever_slowly(std::shared_ptr<SlowToPark> st) {
  co_return co_await qnl_runtime::detail::suspend(st, [&](qnl_runtime::detail::WaitNodePtr n) {
    std::this_thread::sleep_for(30ms);
    st->waiting.push_back(std::move(n));
    return false;
  });
}

// A race whose first branch ends while the other is still setting up its wait must still cancel
// that other branch; a lost cancellation leaves the race waiting for a branch that never ends.
TEST(Race, TheLoserIsCancelledEvenWhileItIsStillParking) {
  Runtime rt(4);
  auto [ready_tx, ready_rx] = qnl_runtime::watch(0);
  ready_tx.send(1);  // every copy of the receiver sees a change at once
  constexpr int kRaces = 16;
  auto [done_tx, done_rx] = qnl_runtime::unbounded<int>();
  for (int i = 0; i < kRaces; ++i) {
    auto racing = [](qnl_runtime::WatchReceiver<int> ready, qnl_runtime::Sender<int> done) -> Task<void> {
      auto first = co_await qnl_runtime::race(ready.changed(), wait_forever_slowly(std::make_shared<SlowToPark>()));
      co_await done.send(static_cast<int>(first.index()));
    };
    rt.spawn(racing(ready_rx, done_tx));
  }
  auto counting = [](qnl_runtime::Receiver<int>& done) -> Task<int> {
    int winners = 0;
    for (int i = 0; i < kRaces; ++i) {
      auto got = co_await qnl_runtime::with_timeout(std::chrono::seconds(10), done.recv());
      if (!got || !*got) co_return -1;
      if (**got == 0) ++winners;
    }
    co_return winners;
  };
  EXPECT_EQ(rt.block_on(counting(done_rx)), kRaces);
}
