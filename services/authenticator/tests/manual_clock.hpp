#pragma once
// A clock for the background monitors' tests: a sleep ends when the test says (true), or for good
// when the clock closes (false, which stops the monitor); time moves only when a sleep is ended,
// by that sleep's length.
//
//   ManualClock clock;
//   AgentScanClock c{clock.now_fn(), clock.sleeper()};
//   ... clock.asked().back() == 600s && clock.sleeping() == 1 ...
//   clock.elapse();                       // the monitor's sleep ends; now() is 600 s later

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime/sync.hpp"

namespace authenticator::testing {

class ManualClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  ManualClock() = default;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;
  ~ManualClock() { close(); }

  std::function<TimePoint()> now_fn() {
    return [this] {
      std::lock_guard g(m_);
      return now_;
    };
  }
  std::function<qnl_runtime::Task<bool>(std::chrono::seconds)> sleeper() {
    return [this](std::chrono::seconds d) { return sleep(this, d); };
  }
  // Ends the sleep the monitor is in (the latest), moving time on by its length.
  void elapse() {
    std::optional<qnl_runtime::OneshotSender<bool>> tx;
    {
      std::lock_guard g(m_);
      if (pending_.empty()) return;
      now_ += asked_.back();
      tx.emplace(std::move(pending_.back()));
      pending_.clear();
    }
    tx->send(true);
  }
  void close() {
    std::deque<qnl_runtime::OneshotSender<bool>> all;
    {
      std::lock_guard g(m_);
      closed_ = true;
      all.swap(pending_);
    }
    for (auto& tx : all) tx.send(false);
  }
  // Sleeps in progress (a sleep that lost to a trigger has ended).
  int sleeping() {
    std::lock_guard g(m_);
    return sleeping_;
  }
  // Every sleep's length, in order.
  std::vector<std::chrono::seconds> asked() {
    std::lock_guard g(m_);
    return asked_;
  }

 private:
  struct Leave {
    ManualClock* self;
    ~Leave() {
      std::lock_guard g(self->m_);
      --self->sleeping_;
    }
  };
  static qnl_runtime::Task<bool> sleep(ManualClock* self, std::chrono::seconds d) {
    auto [tx, rx] = qnl_runtime::oneshot<bool>();
    {
      std::lock_guard g(self->m_);
      if (self->closed_) co_return false;
      self->asked_.push_back(d);
      self->pending_.push_back(std::move(tx));
      ++self->sleeping_;
    }
    Leave leave{self};
    auto woken = co_await rx.recv();
    co_return woken && *woken;
  }

  std::mutex m_;
  TimePoint now_{std::chrono::hours(1)};
  bool closed_ = false;
  int sleeping_ = 0;
  std::vector<std::chrono::seconds> asked_;
  std::deque<qnl_runtime::OneshotSender<bool>> pending_;
};

}  // namespace authenticator::testing
