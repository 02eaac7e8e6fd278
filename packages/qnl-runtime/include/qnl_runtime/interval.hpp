#pragma once
// Periodic ticks. The first tick completes at once; later ticks fall on start + k * period. A
// tick that comes late is handled by the missed-tick policy:
//   Skip   the next tick falls on the next multiple of the period after the late one (no burst);
//   Burst  every overdue tick completes at once, one per call, until the schedule has caught up.
//
//   qnl_runtime::Interval every(std::chrono::seconds(10), qnl_runtime::MissedTick::Skip);
//   for (;;) { co_await every.tick(); ... }
//
// `TickSchedule` is the clock-free rule behind it (tests drive it with instants of their own).

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>

#include "qnl_runtime/runtime.hpp"

namespace qnl_runtime {

enum class MissedTick : std::uint8_t { Skip, Burst };

class TickSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  TickSchedule(Clock::time_point start, Clock::duration period, MissedTick policy)
      : start_(start), period_(period.count() > 0 ? period : Clock::duration(1)), policy_(policy), next_(start) {}

  // When the next tick is due.
  Clock::time_point due() const { return next_; }
  // Records the tick taken at `now` (at or after `due()`) and schedules the one after it.
  void taken(Clock::time_point now) {
    if (policy_ == MissedTick::Burst || now < next_ + period_) {
      next_ += period_;
      return;
    }
    // Skip: the first multiple of the period from the start that lies after `now`.
    const auto k = (now - start_) / period_ + 1;
    next_ = start_ + k * period_;
  }

 private:
  Clock::time_point start_;
  Clock::duration period_;
  MissedTick policy_;
  Clock::time_point next_;
};

class Interval {
 public:
  Interval(std::chrono::steady_clock::duration period, MissedTick policy)
      : schedule_(std::chrono::steady_clock::now(), period, policy) {}

  // Completes when the next tick is due (at once for an overdue one). Cancelling the wait leaves
  // the schedule as it was.
  Task<void> tick() {
    asio::steady_timer timer(co_await asio::this_coro::executor, schedule_.due());
    co_await timer.async_wait(asio::use_awaitable);
    schedule_.taken(std::chrono::steady_clock::now());
  }

 private:
  TickSchedule schedule_;
};

}  // namespace qnl_runtime
