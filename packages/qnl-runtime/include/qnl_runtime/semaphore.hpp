#pragma once
// A counting semaphore for tasks: a fixed number of permits, handed out in arrival order.
//
//   qnl_runtime::Semaphore permits(8);
//   auto permit = co_await permits.acquire();   // nullopt only when the wait was cancelled
//   ...                                         // the permit returns when `permit` is dropped
//
// The semaphore is never closed. A cancelled wait (for example by `with_timeout`) leaves it as it
// was; a permit released while others wait goes straight to the first of them.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>

#include "qnl_runtime/sync.hpp"

namespace qnl_runtime {

namespace detail {
struct SemaphoreState : StateBase {
  std::size_t available = 0;
  std::deque<WaitNodePtr> waiting;
};
}  // namespace detail

class Semaphore {
 public:
  class Permit {
   public:
    explicit Permit(std::shared_ptr<detail::SemaphoreState> st) : st_(std::move(st)) {}
    Permit(Permit&& o) noexcept = default;
    Permit& operator=(Permit&&) = delete;
    ~Permit() { release(); }
    // Gives the permit back now rather than when the object goes.
    void release() {
      if (!st_) return;
      detail::WaitNodePtr next;
      {
        std::lock_guard lock(st_->mutex);
        next = detail::take_first(st_->waiting);
        // The permit passes straight to the next waiter; otherwise it is free again.
        if (!next) ++st_->available;
      }
      if (next) detail::resume(std::move(next), {});
      st_.reset();
    }

   private:
    std::shared_ptr<detail::SemaphoreState> st_;
  };

  explicit Semaphore(std::size_t permits) : st_(std::make_shared<detail::SemaphoreState>()) {
    st_->available = permits;
  }

  // One permit, in arrival order; nullopt when the wait was cancelled.
  Task<std::optional<Permit>> acquire() {
    auto st = st_;
    bool woken = co_await detail::suspend(st, [&](detail::WaitNodePtr n) {
      // A free permit means nobody waits: a released permit goes to a waiter first.
      if (st->available > 0) {
        --st->available;
        return true;
      }
      st->waiting.push_back(std::move(n));
      return false;
    });
    if (!woken) co_return std::nullopt;
    co_return Permit(st);
  }

  // The permits free at this moment.
  std::size_t available() const {
    std::lock_guard lock(st_->mutex);
    return st_->available;
  }

 private:
  std::shared_ptr<detail::SemaphoreState> st_;
};

}  // namespace qnl_runtime
