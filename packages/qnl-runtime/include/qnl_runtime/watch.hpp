#pragma once
// A watched value: one sender publishes, any number of receivers read the latest value and wait
// for changes.
//
//   auto [tx, rx] = qnl_runtime::watch(false);
//   tx.send(true);                       // stored and every waiting receiver woken (false, and
//                                        // nothing stored, when no receiver exists)
//   bool live = co_await rx.changed();   // true: a value newer than the last one seen; false:
//                                        // the sender is gone
//   bool now = rx.borrow();              // the latest value, marks it seen
//
// A receiver copy starts with what its original has seen; `subscribe()` on the sender makes a
// receiver that has seen the current value. A `changed()` cancelled by a time-out or a race
// leaves the receiver as it was.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "qnl_runtime/sync.hpp"

namespace qnl_runtime {

namespace detail {
template <class T>
struct WatchState : StateBase {
  explicit WatchState(T v) : value(std::move(v)) {}
  T value;
  std::uint64_t version = 0;
  std::size_t receivers = 0;
  bool sender_gone = false;
  std::deque<WaitNodePtr> waiting;

  void wake_all() {
    std::deque<WaitNodePtr> wake;
    {
      std::lock_guard lock(mutex);
      while (auto n = take_first(waiting)) wake.push_back(std::move(n));
    }
    for (auto& n : wake) resume(std::move(n), {});
  }
};
}  // namespace detail

template <class T>
class WatchReceiver {
 public:
  WatchReceiver(std::shared_ptr<detail::WatchState<T>> st, std::uint64_t seen) : st_(std::move(st)), seen_(seen) {
    std::lock_guard lock(st_->mutex);
    ++st_->receivers;
  }
  WatchReceiver(const WatchReceiver& o) : WatchReceiver(o.st_, o.seen_) {}
  WatchReceiver(WatchReceiver&& o) noexcept : st_(std::move(o.st_)), seen_(o.seen_) {}
  WatchReceiver& operator=(const WatchReceiver&) = delete;
  WatchReceiver& operator=(WatchReceiver&&) = delete;
  ~WatchReceiver() {
    if (!st_) return;
    std::lock_guard lock(st_->mutex);
    --st_->receivers;
  }

  // The latest value; it counts as seen.
  T borrow() {
    std::lock_guard lock(st_->mutex);
    seen_ = st_->version;
    return st_->value;
  }
  // The latest value, without marking it seen.
  T peek() const {
    std::lock_guard lock(st_->mutex);
    return st_->value;
  }
  // Whether a value newer than the last one seen was published.
  bool has_changed() const {
    std::lock_guard lock(st_->mutex);
    return st_->version != seen_;
  }
  bool sender_gone() const {
    std::lock_guard lock(st_->mutex);
    return st_->sender_gone;
  }

  // Waits for a value newer than the last one seen and marks it seen: true. False when the sender
  // is gone (also when it went away with an unseen value) or the wait was cancelled.
  Task<bool> changed() {
    auto st = st_;
    const std::uint64_t seen = seen_;
    bool woken = co_await detail::suspend(st, [&](detail::WaitNodePtr n) {
      if (st->version != seen || st->sender_gone) return true;
      st->waiting.push_back(std::move(n));
      return false;
    });
    if (!woken) co_return false;
    std::lock_guard lock(st->mutex);
    if (st->sender_gone) co_return false;
    seen_ = st->version;
    co_return true;
  }

 private:
  std::shared_ptr<detail::WatchState<T>> st_;
  std::uint64_t seen_;
};

template <class T>
class WatchSender {
 public:
  explicit WatchSender(std::shared_ptr<detail::WatchState<T>> st) : st_(std::move(st)) {}
  WatchSender(WatchSender&&) noexcept = default;
  WatchSender& operator=(WatchSender&&) = delete;
  WatchSender(const WatchSender&) = delete;
  ~WatchSender() {
    if (!st_) return;
    {
      std::lock_guard lock(st_->mutex);
      st_->sender_gone = true;
    }
    st_->wake_all();
  }

  // Publishes `v` when at least one receiver exists (true); otherwise nothing is stored (false).
  // An equal value counts as a new one: every receiver is woken.
  bool send(T v) {
    {
      std::lock_guard lock(st_->mutex);
      if (st_->receivers == 0) return false;
      st_->value = std::move(v);
      ++st_->version;
    }
    st_->wake_all();
    return true;
  }
  T borrow() const {
    std::lock_guard lock(st_->mutex);
    return st_->value;
  }
  std::size_t receiver_count() const {
    std::lock_guard lock(st_->mutex);
    return st_->receivers;
  }
  WatchReceiver<T> subscribe() const {
    std::uint64_t v;
    {
      std::lock_guard lock(st_->mutex);
      v = st_->version;
    }
    return WatchReceiver<T>(st_, v);
  }

 private:
  std::shared_ptr<detail::WatchState<T>> st_;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> watch(T initial) {
  auto st = std::make_shared<detail::WatchState<T>>(std::move(initial));
  WatchReceiver<T> rx(st, 0);
  return {WatchSender<T>(st), std::move(rx)};
}

}  // namespace qnl_runtime
