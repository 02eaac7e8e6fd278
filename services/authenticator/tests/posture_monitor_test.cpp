// The posture monitor with a test clock and a numbered collection: the start and its second call,
// the loop's schedule (one period after the start, missed ticks at once), the history of ten,
// subscribers and their lag, refreshes and failed collections.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "authenticator/posture/monitor.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_runtime_testing/eventually.hpp"

namespace {

using namespace authenticator;
using namespace std::chrono_literals;
namespace pe = qnl_posture_evidence;
using qnl_runtime::Task;
using qnl_runtime_testing::eventually;
using SteadyClock = std::chrono::steady_clock;

// Time moves only when the test says; waits end when their instant is reached, or for good
// (false) when the clock closes.
class TestClock {
 public:
  ~TestClock() { close(); }
  PostureMonitorClock clock() {
    PostureMonitorClock c;
    c.now = [this] { return now(); };
    c.sleep_until = [this](SteadyClock::time_point at) { return sleep_until(this, at); };
    return c;
  }
  SteadyClock::time_point now() {
    std::lock_guard g(m_);
    return now_;
  }
  void advance(SteadyClock::duration d) {
    std::vector<qnl_runtime::OneshotSender<bool>> due;
    {
      std::lock_guard g(m_);
      now_ += d;
      for (auto it = waiters_.begin(); it != waiters_.end();) {
        if (it->first <= now_) {
          due.push_back(std::move(it->second));
          it = waiters_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& tx : due) tx.send(true);
  }
  void close() {
    std::vector<qnl_runtime::OneshotSender<bool>> all;
    {
      std::lock_guard g(m_);
      closed_ = true;
      for (auto& w : waiters_) all.push_back(std::move(w.second));
      waiters_.clear();
    }
    for (auto& tx : all) tx.send(false);
  }
  // The instants the loop waits for now.
  std::vector<SteadyClock::time_point> waits() {
    std::lock_guard g(m_);
    std::vector<SteadyClock::time_point> out;
    for (auto& w : waiters_) out.push_back(w.first);
    return out;
  }
  const SteadyClock::time_point start{std::chrono::hours(1)};

 private:
  static Task<bool> sleep_until(TestClock* self, SteadyClock::time_point at) {
    auto [tx, rx] = qnl_runtime::oneshot<bool>();
    {
      std::lock_guard g(self->m_);
      if (self->closed_) co_return false;
      if (at <= self->now_) co_return true;
      self->waiters_.emplace_back(at, std::move(tx));
    }
    auto woken = co_await rx.recv();
    co_return woken && *woken;
  }
  std::mutex m_;
  SteadyClock::time_point now_ = start;
  bool closed_ = false;
  std::vector<std::pair<SteadyClock::time_point, qnl_runtime::OneshotSender<bool>>> waiters_;
};

// Records numbered by query_count; the numbers listed in `failing` fail instead.
struct Collection {
  std::atomic<int> calls{0};
  std::set<int> failing;
  PostureSnapshotFn fn() {
    return [this]() -> Task<qnl_error::Result<pe::PostureData>> { return collect(this); };
  }
  static Task<qnl_error::Result<pe::PostureData>> collect(Collection* self) {
    const int n = ++self->calls;
    if (self->failing.contains(n)) co_return qnl_error::fail("host unreadable " + std::to_string(n));
    pe::PostureData p;
    p.query_count = static_cast<std::uint64_t>(n);
    co_return p;
  }
};

std::vector<std::uint64_t> numbers(const std::vector<pe::PostureData>& records) {
  std::vector<std::uint64_t> out;
  for (const auto& r : records) out.push_back(r.query_count);
  return out;
}

struct Fixture {
  qnl_runtime::Runtime rt{2};
  TestClock clock;
  Collection collection;
  std::shared_ptr<PostureMonitor> monitor = PostureMonitor::create(collection.fn(), clock.clock());
  ~Fixture() { clock.close(); }
  template <class T>
  T run(Task<T> t) {
    return rt.block_on(std::move(t));
  }
  void run(Task<void> t) { rt.block_on(std::move(t)); }
  std::vector<std::uint64_t> history() { return numbers(run(monitor->history())); }
};

TEST(PostureMonitor, StartCollectsOnceAndTheLoopComesOnePeriodLater) {
  proxy_utils::LogCapture::install("authenticator=debug");
  proxy_utils::LogCapture::clear();
  Fixture f;
  EXPECT_FALSE(f.run(f.monitor->latest()));  // nothing before any collection
  f.run(f.monitor->start());
  f.run(f.monitor->start());  // a second start: no collection, no event, no second task
  EXPECT_EQ(f.collection.calls, 1);
  EXPECT_EQ(proxy_utils::LogCapture::lines("starting posture monitor").size(), 1u);
  EXPECT_NE(proxy_utils::LogCapture::lines("starting posture monitor")[0].find("interval=300s"), std::string::npos);
  EXPECT_EQ(f.history(), (std::vector<std::uint64_t>{1}));

  // The loop's first wait is for one period after its start, not for now.
  ASSERT_TRUE(eventually([&] { return f.clock.waits() == std::vector{f.clock.start + 300s}; }));
  f.clock.advance(299s);
  EXPECT_EQ(f.collection.calls, 1);
  f.clock.advance(1s);
  ASSERT_TRUE(eventually([&] { return f.history() == std::vector<std::uint64_t>{1, 2}; }));
  ASSERT_TRUE(eventually([&] { return f.clock.waits() == std::vector{f.clock.start + 600s}; }));

  // Three periods at once: the missed ticks fire one after another, none skipped.
  f.clock.advance(900s);
  ASSERT_TRUE(eventually([&] { return f.collection.calls == 5; }));
  ASSERT_TRUE(eventually([&] { return f.clock.waits() == std::vector{f.clock.start + 1500s}; }));
  EXPECT_EQ(f.history(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(proxy_utils::LogCapture::lines("posture collected").size(), 4u);
}

TEST(PostureMonitor, AFailedFirstCollectionStillStartsTheLoop) {
  proxy_utils::LogCapture::install("authenticator=debug");
  proxy_utils::LogCapture::clear();
  Fixture f;
  f.collection.failing = {1, 3};
  f.run(f.monitor->start());
  EXPECT_TRUE(f.monitor->running());
  EXPECT_TRUE(f.history().empty());
  EXPECT_TRUE(proxy_utils::LogCapture::lines("posture collection failed").empty());  // the start's failure is silent
  ASSERT_TRUE(eventually([&] { return !f.clock.waits().empty(); }));
  f.clock.advance(300s);
  ASSERT_TRUE(eventually([&] { return f.history() == std::vector<std::uint64_t>{2}; }));
  ASSERT_TRUE(eventually([&] { return f.clock.waits() == std::vector{f.clock.start + 600s}; }));
  f.clock.advance(300s);  // a failed tick changes nothing
  ASSERT_TRUE(eventually([&] { return f.clock.waits() == std::vector{f.clock.start + 900s}; }));
  EXPECT_EQ(f.history(), (std::vector<std::uint64_t>{2}));
  auto warned = proxy_utils::LogCapture::lines("posture collection failed");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("WARN authenticator::posture::monitor: posture collection failed: host unreadable 3"),
            std::string::npos);
}

TEST(PostureMonitor, HistoryKeepsTheTenNewest) {
  Fixture f;
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(f.run(f.monitor->refresh()));
  EXPECT_EQ(f.history(), (std::vector<std::uint64_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
  EXPECT_EQ(f.run(f.monitor->latest())->query_count, 11u);
  EXPECT_FALSE(f.monitor->running());  // refreshes do not start the loop
}

TEST(PostureMonitor, SubscribersSeeLaterRecordsAndLearnWhatTheyLost) {
  Fixture f;
  ASSERT_TRUE(f.run(f.monitor->refresh()));  // record 1, before anyone subscribed
  auto rx = f.run(f.monitor->subscribe());
  ASSERT_TRUE(f.run(f.monitor->refresh()));
  auto next = f.rt.block_on(rx.recv());
  ASSERT_TRUE(next);
  EXPECT_EQ(next->query_count, 2u);

  auto slow = f.run(f.monitor->subscribe());
  for (int i = 0; i < 65; ++i) ASSERT_TRUE(f.run(f.monitor->refresh()));  // records 3 to 67
  auto lagged = f.rt.block_on(slow.recv());
  ASSERT_FALSE(lagged);
  EXPECT_EQ(lagged.error(), (qnl_runtime::RecvError{qnl_runtime::RecvError::Kind::Lagged, 1}));
  auto oldest = f.rt.block_on(slow.recv());
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->query_count, 4u);
}

TEST(PostureMonitor, AFailedRefreshPublishesNothing) {
  Fixture f;
  f.collection.failing = {2};
  ASSERT_TRUE(f.run(f.monitor->refresh()));
  auto failed = f.run(f.monitor->refresh());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "host unreadable 2");
  EXPECT_EQ(f.history(), (std::vector<std::uint64_t>{1}));
}

TEST(PostureMonitor, ConcurrentStartsInstallOneLoop) {
  Fixture f;
  f.rt.block_on([](std::shared_ptr<PostureMonitor> m) -> Task<void> {
    auto ex = co_await qnl_runtime::asio::this_coro::executor;
    auto a = qnl_runtime::spawn_task(ex, m->start());
    auto b = qnl_runtime::spawn_task(ex, m->start());
    co_await a.join();
    co_await b.join();
  }(f.monitor));
  EXPECT_TRUE(f.monitor->running());
  ASSERT_TRUE(eventually([&] { return f.clock.waits().size() == 1; }));
  EXPECT_LE(f.history().size(), 1u);  // the start that lost drops its record
}

}  // namespace
