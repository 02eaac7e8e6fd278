#pragma once
// An asynchronous reader-writer lock: any number of readers at once, or one writer. Waiters enter
// in arrival order: a writer waits for the readers that hold the lock, and readers that come after
// a waiting writer wait behind it (a writer is never starved).
//
//   qnl_runtime::AsyncRwLock lock;
//   { auto r = co_await lock.read(); ... }      // nullopt only when the wait was cancelled
//   { auto w = co_await lock.write(); ... }

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qnl_runtime/sync.hpp"

namespace qnl_runtime {

namespace detail {
struct RwLockState : StateBase {
  std::size_t readers = 0;  // holding the lock
  bool writer = false;      // holding the lock
  std::deque<std::pair<WaitNodePtr, bool>> waiting;  // (node, is_writer) in arrival order

  // Admits the waiters at the front that may enter now; called under the mutex.
  std::deque<WaitNodePtr> admit() {
    std::deque<WaitNodePtr> out;
    while (!waiting.empty()) {
      auto& [node, is_writer] = waiting.front();
      if (node->done) {
        waiting.pop_front();
        continue;
      }
      if (is_writer) {
        if (writer || readers > 0) break;
        writer = true;
      } else {
        if (writer) break;
        ++readers;
      }
      node->done = true;
      out.push_back(std::move(node));
      waiting.pop_front();
      if (writer) break;
    }
    return out;
  }
  bool queue_live() const {
    for (const auto& [n, w] : waiting)
      if (!n->done) return true;
    return false;
  }
};
}  // namespace detail

class AsyncRwLock {
 public:
  class ReadGuard;
  class WriteGuard;

  AsyncRwLock() : st_(std::make_shared<detail::RwLockState>()) {}

  Task<std::optional<ReadGuard>> read();
  Task<std::optional<WriteGuard>> write();

  // Tasks waiting to enter (for tests and diagnostics).
  std::size_t waiters() const {
    std::lock_guard lock(st_->mutex);
    std::size_t n = 0;
    for (const auto& [node, w] : st_->waiting) n += node->done ? 0 : 1;
    return n;
  }
  // Readers holding the lock now (for tests and diagnostics).
  std::size_t readers() const {
    std::lock_guard lock(st_->mutex);
    return st_->readers;
  }

 private:
  std::shared_ptr<detail::RwLockState> st_;
};

class AsyncRwLock::ReadGuard {
 public:
  explicit ReadGuard(std::shared_ptr<detail::RwLockState> st) : st_(std::move(st)) {}
  ReadGuard(ReadGuard&&) noexcept = default;
  ReadGuard& operator=(ReadGuard&&) = delete;
  ~ReadGuard() { unlock(); }
  void unlock() {
    if (!st_) return;
    std::deque<detail::WaitNodePtr> wake;
    {
      std::lock_guard lock(st_->mutex);
      --st_->readers;
      wake = st_->admit();
    }
    for (auto& n : wake) detail::resume(std::move(n), {});
    st_.reset();
  }

 private:
  std::shared_ptr<detail::RwLockState> st_;
};

class AsyncRwLock::WriteGuard {
 public:
  explicit WriteGuard(std::shared_ptr<detail::RwLockState> st) : st_(std::move(st)) {}
  WriteGuard(WriteGuard&&) noexcept = default;
  WriteGuard& operator=(WriteGuard&&) = delete;
  ~WriteGuard() { unlock(); }
  void unlock() {
    if (!st_) return;
    std::deque<detail::WaitNodePtr> wake;
    {
      std::lock_guard lock(st_->mutex);
      st_->writer = false;
      wake = st_->admit();
    }
    for (auto& n : wake) detail::resume(std::move(n), {});
    st_.reset();
  }

 private:
  std::shared_ptr<detail::RwLockState> st_;
};

inline Task<std::optional<AsyncRwLock::ReadGuard>> AsyncRwLock::read() {
  auto st = st_;
  bool woken = co_await detail::suspend(st, [&](detail::WaitNodePtr n) {
    if (!st->writer && !st->queue_live()) {
      ++st->readers;
      return true;
    }
    st->waiting.emplace_back(std::move(n), false);
    return false;
  });
  if (!woken) {
    // A cancelled waiter may have been the one blocking others behind it.
    std::deque<detail::WaitNodePtr> wake;
    {
      std::lock_guard lock(st->mutex);
      wake = st->admit();
    }
    for (auto& n : wake) detail::resume(std::move(n), {});
    co_return std::nullopt;
  }
  co_return ReadGuard(st);
}

inline Task<std::optional<AsyncRwLock::WriteGuard>> AsyncRwLock::write() {
  auto st = st_;
  bool woken = co_await detail::suspend(st, [&](detail::WaitNodePtr n) {
    if (!st->writer && st->readers == 0 && !st->queue_live()) {
      st->writer = true;
      return true;
    }
    st->waiting.emplace_back(std::move(n), true);
    return false;
  });
  if (!woken) {
    std::deque<detail::WaitNodePtr> wake;
    {
      std::lock_guard lock(st->mutex);
      wake = st->admit();
    }
    for (auto& n : wake) detail::resume(std::move(n), {});
    co_return std::nullopt;
  }
  co_return WriteGuard(st);
}

}  // namespace qnl_runtime
