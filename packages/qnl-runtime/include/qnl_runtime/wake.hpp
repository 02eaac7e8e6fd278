#pragma once
// A wake-up signal: no data, one pending wake at most.
//
//   qnl_runtime::WakeSignal trigger;
//   trigger.wake();              // releases one waiting task, or is kept for the next wait
//   trigger.wake();              // ... a second wake before that wait adds nothing
//   co_await trigger.wait();     // ends at once on the kept wake, else waits for the next one
//
// Wakes are never lost: a wake sent before anyone waits is kept until a wait consumes it. A wait
// cancelled by a time-out or a race consumes nothing.

#include <deque>
#include <memory>
#include <mutex>

#include "qnl_runtime/sync.hpp"

namespace qnl_runtime {

namespace detail {
struct WakeState : StateBase {
  bool pending = false;
  std::deque<WaitNodePtr> waiting;
};
}  // namespace detail

class WakeSignal {
 public:
  WakeSignal() : st_(std::make_shared<detail::WakeState>()) {}
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Releases one waiting task; with none waiting the wake is kept (once). Safe from any thread.
  void wake() {
    detail::WaitNodePtr node;
    {
      std::lock_guard lock(st_->mutex);
      node = detail::take_first(st_->waiting);
      if (!node) st_->pending = true;
    }
    if (node) detail::resume(std::move(node), {});
  }

  // Whether a wake is kept for the next wait.
  bool pending() const {
    std::lock_guard lock(st_->mutex);
    return st_->pending;
  }

  // Ends when woken (true), at once when a wake was kept; false when the wait was cancelled.
  Task<bool> wait() {
    auto st = st_;
    bool woken = co_await detail::suspend(st, [&](detail::WaitNodePtr n) {
      if (st->pending) {
        st->pending = false;
        return true;
      }
      st->waiting.push_back(std::move(n));
      return false;
    });
    co_return woken;
  }

 private:
  std::shared_ptr<detail::WakeState> st_;
};

}  // namespace qnl_runtime
