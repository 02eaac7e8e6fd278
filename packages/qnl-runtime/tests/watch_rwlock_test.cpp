#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "qnl_runtime/interval.hpp"
#include "qnl_runtime/race.hpp"
#include "qnl_runtime/rwlock.hpp"
#include "qnl_runtime/watch.hpp"

namespace {

using namespace std::chrono_literals;
using qnl_runtime::Runtime;
using qnl_runtime::Task;

TEST(Watch, WakesEveryReceiverOnChangeAndReportsTheSenderGone) {
  Runtime rt(4);
  auto [tx, rx] = qnl_runtime::watch(0);
  auto rx2 = tx.subscribe();
  EXPECT_FALSE(rx.has_changed());

  // Two receivers waiting on other threads both see the new value.
  auto wait = [](qnl_runtime::WatchReceiver<int> r) -> Task<int> {
    if (!co_await r.changed()) co_return -1;
    co_return r.borrow();
  };
  std::promise<int> a, b;
  auto fa = a.get_future(), fb = b.get_future();
  rt.spawn([](auto wait, qnl_runtime::WatchReceiver<int> r, std::promise<int>& p) -> Task<void> {
    p.set_value(co_await wait(std::move(r)));
  }(wait, rx, a));
  rt.spawn([](auto wait, qnl_runtime::WatchReceiver<int> r, std::promise<int>& p) -> Task<void> {
    p.set_value(co_await wait(std::move(r)));
  }(wait, rx2, b));
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(tx.send(7));
  EXPECT_EQ(fa.get(), 7);
  EXPECT_EQ(fb.get(), 7);

  // An equal value is still a change; a seen value is not.
  EXPECT_TRUE(rx.has_changed());
  EXPECT_EQ(rx.borrow(), 7);
  EXPECT_FALSE(rx.has_changed());
  tx.send(7);
  EXPECT_TRUE(rx.has_changed());

  // A receiver copy keeps what its original had seen; the sender's end wakes a waiter with false.
  auto copy = rx;
  EXPECT_TRUE(copy.has_changed());
  std::promise<int> c;
  auto fc = c.get_future();
  rt.spawn([](qnl_runtime::WatchReceiver<int> r, std::promise<int>& p) -> Task<void> {
    r.borrow();
    p.set_value(co_await r.changed() ? 1 : 0);
  }(std::move(copy), c));
  std::this_thread::sleep_for(20ms);
  { auto gone = std::move(tx); }
  EXPECT_EQ(fc.get(), 0);
  EXPECT_TRUE(rx.sender_gone());
}

TEST(Watch, PublishingWithoutReceiversStoresNothing) {
  auto [tx, rx] = qnl_runtime::watch(std::string("a"));
  { auto dropped = std::move(rx); }
  EXPECT_EQ(tx.receiver_count(), 0u);
  EXPECT_FALSE(tx.send("b"));
  EXPECT_EQ(tx.borrow(), "a");
  auto late = tx.subscribe();
  EXPECT_TRUE(tx.send("c"));
  EXPECT_EQ(late.borrow(), "c");
}

TEST(AsyncRwLock, AWriterWaitsForTheReadersAndLaterReadersWaitBehindIt) {
  Runtime rt(4);
  qnl_runtime::AsyncRwLock lock;
  std::vector<std::string> order;
  std::mutex m;
  auto note = [&](std::string s) {
    std::lock_guard g(m);
    order.push_back(std::move(s));
  };
  auto [release_tx, release_rx] = qnl_runtime::watch(false);

  // Two readers hold the lock until released.
  std::promise<void> r1, r2, w, r3;
  auto reader = [](qnl_runtime::AsyncRwLock& l, qnl_runtime::WatchReceiver<bool> release, std::string name,
                   decltype(note)& note, std::promise<void>& done) -> Task<void> {
    auto g = co_await l.read();
    note(name + " in");
    while (!release.borrow()) co_await release.changed();
    note(name + " out");
    g.reset();
    done.set_value();
  };
  rt.spawn(reader(lock, release_rx, "r1", note, r1));
  rt.spawn(reader(lock, release_rx, "r2", note, r2));
  const auto entered = [&] {
    std::lock_guard g(m);
    return order.size();
  };
  while (entered() < 2) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(lock.readers(), 2u);

  rt.spawn([](qnl_runtime::AsyncRwLock& l, decltype(note)& note, std::promise<void>& done) -> Task<void> {
    auto g = co_await l.write();
    note("w in");
    done.set_value();
  }(lock, note, w));
  while (lock.waiters() < 1) std::this_thread::sleep_for(1ms);
  // A reader arriving after the waiting writer waits behind it.
  rt.spawn([](qnl_runtime::AsyncRwLock& l, decltype(note)& note, std::promise<void>& done) -> Task<void> {
    auto g = co_await l.read();
    note("r3 in");
    done.set_value();
  }(lock, note, r3));
  while (lock.waiters() < 2) std::this_thread::sleep_for(1ms);
  {
    std::lock_guard g(m);
    // Only the two readers are in (in either order): the writer and the later reader wait.
    EXPECT_EQ(order.size(), 2u);
  }
  release_tx.send(true);
  r1.get_future().get();
  r2.get_future().get();
  w.get_future().get();
  r3.get_future().get();
  std::lock_guard g(m);
  ASSERT_EQ(order.size(), 6u);
  EXPECT_EQ(order[4], "w in");
  EXPECT_EQ(order[5], "r3 in");
}

TEST(TickSchedule, SkipsOrBurstsMissedTicksOnAManualClock) {
  using C = std::chrono::steady_clock;
  const C::time_point t0{};
  // The first tick is due at the start; a tick taken 35 s late (at 35 s instead of 10 s).
  qnl_runtime::TickSchedule skip(t0, 10s, qnl_runtime::MissedTick::Skip);
  qnl_runtime::TickSchedule burst(t0, 10s, qnl_runtime::MissedTick::Burst);
  for (auto* s : {&skip, &burst}) {
    EXPECT_EQ(s->due(), t0);
    s->taken(t0);
    EXPECT_EQ(s->due(), t0 + 10s);
    s->taken(t0 + 35s);
  }
  // Skip: the next multiple of the period after 35 s, then on every 10 s.
  EXPECT_EQ(skip.due(), t0 + 40s);
  skip.taken(t0 + 40s);
  EXPECT_EQ(skip.due(), t0 + 50s);
  // Burst: the ticks of 20 s and 30 s are overdue at 35 s and complete at once, then 40 s.
  std::vector<C::duration> due;
  for (auto now = t0 + 35s; burst.due() <= now; burst.taken(now)) due.push_back(burst.due() - t0);
  EXPECT_EQ(due, (std::vector<C::duration>{20s, 30s}));
  EXPECT_EQ(burst.due(), t0 + 40s);
  // A tick taken a little late but before the next one keeps the grid.
  skip.taken(t0 + 52s);
  EXPECT_EQ(skip.due(), t0 + 60s);
}

TEST(Race, TheFirstToCompleteWinsAndTheOtherIsCancelledCleanly) {
  Runtime rt(2);
  auto [tx, rx] = qnl_runtime::watch(false);
  auto [chan_tx, chan_rx] = qnl_runtime::unbounded<int>();
  auto r = rt.block_on([](qnl_runtime::WatchReceiver<bool>& w, qnl_runtime::Receiver<int>& c,
                          qnl_runtime::Sender<int>& s) -> Task<std::size_t> {
    int v = 5;
    s.try_send(v);
    auto first = co_await qnl_runtime::race(w.changed(), c.recv(), qnl_runtime::sleep(10s));
    co_return first.index();
  }(rx, chan_rx, chan_tx));
  EXPECT_EQ(r, 1u);
  // The cancelled watch wait left the receiver as it was: a later change is still seen.
  tx.send(true);
  EXPECT_TRUE(rx.has_changed());
  // Time-out third of three.
  auto t = rt.block_on([](qnl_runtime::WatchReceiver<bool>& w, qnl_runtime::Receiver<int>& c) -> Task<std::size_t> {
    w.borrow();
    auto first = co_await qnl_runtime::race(w.changed(), c.recv(), qnl_runtime::sleep(20ms));
    co_return first.index();
  }(rx, chan_rx));
  EXPECT_EQ(t, 2u);
}

}  // namespace
