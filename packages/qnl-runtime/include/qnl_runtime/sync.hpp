#pragma once
// Synchronisation between tasks, and between tasks and plain threads:
//   oneshot<T>()     a value delivered once; the sender may live on any thread
//   bounded<T>(n)    multi-producer single-consumer channel; a full channel suspends senders,
//                    who then enter in arrival order
//   unbounded<T>()   the same without a limit
//   broadcast<T>(n)  every subscriber sees every message; a slow one is told how many it lost
//   AsyncMutex       a mutex whose lock is awaited, handed over in arrival order
// Every wait can be cancelled (for example by `with_timeout`); a cancelled wait leaves the
// primitive as it was. Receivers see closure once every sender is gone.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "qnl_runtime/runtime.hpp"

namespace qnl_runtime {

namespace detail {

using boost::system::error_code;
using WakeHandler = asio::any_completion_handler<void(error_code)>;

// One suspended coroutine. `done` is set, under the owner's mutex, by whoever completes it first:
// a notifier or its cancellation.
struct WaitNode {
  std::optional<WakeHandler> handler;
  Executor executor;  // where the waiting coroutine resumes
  bool done = false;
};
using WaitNodePtr = std::shared_ptr<WaitNode>;

inline void resume(WaitNodePtr node, error_code ec) {
  auto ex = node->executor;
  asio::post(ex, [node = std::move(node), ec]() mutable { std::move(*node->handler)(ec); });
}

// Takes the first live waiter of `q`, marks it done and returns it (caller resumes it after
// unlocking). Called under the owner's mutex.
inline WaitNodePtr take_first(std::deque<WaitNodePtr>& q) {
  while (!q.empty()) {
    auto n = std::move(q.front());
    q.pop_front();
    if (!n->done) {
      n->done = true;
      return n;
    }
  }
  return nullptr;
}

// Base of every shared state: the mutex that guards it and a condition for plain threads.
struct StateBase {
  std::mutex mutex;
  std::condition_variable cv;
};

// Suspends the calling coroutine. `park(node)` runs under `st->mutex`: it returns true when the
// caller may go on at once, or stores `node` where a notifier will find it and returns false.
// Completes with true when woken, false when the wait was cancelled.
template <class State, class Park>
Task<bool> suspend(std::shared_ptr<State> st, Park park) {
  Executor home = co_await asio::this_coro::executor;
  auto init = [st, &park, &home](auto handler) -> void {
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto node = std::make_shared<WaitNode>();
    node->executor = home;
    node->handler.emplace(std::move(handler));
    std::unique_lock lock(st->mutex);
    if (park(node)) {
      node->done = true;
      lock.unlock();
      resume(std::move(node), {});
      return;
    }
    if (slot.is_connected()) {
      slot.assign([weak = std::weak_ptr<State>(st), node](asio::cancellation_type) {
        auto s = weak.lock();
        if (!s) return;
        std::unique_lock l(s->mutex);
        if (node->done) return;
        node->done = true;
        l.unlock();
        resume(node, asio::error::operation_aborted);
      });
    }
  };
  auto token = asio::as_tuple(asio::use_awaitable);
  auto [ec] = co_await asio::async_initiate<decltype(token), void(error_code)>(init, token);
  co_return !ec;
}

}  // namespace detail

// ---------------------------------------------------------------------------------------------
// Oneshot

namespace detail {
template <class T>
struct OneshotState : StateBase {
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  std::deque<WaitNodePtr> waiter;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~OneshotSender() { release(); }

  // Delivers the value; false when the receiver is gone (the value is dropped).
  bool send(T value) {
    auto st = std::move(st_);
    if (!st) return false;
    detail::WaitNodePtr w;
    {
      std::lock_guard lock(st->mutex);
      st->sender_gone = true;
      if (st->receiver_gone) return false;
      st->value.emplace(std::move(value));
      w = detail::take_first(st->waiter);
    }
    st->cv.notify_all();
    if (w) detail::resume(std::move(w), {});
    return true;
  }

  bool receiver_closed() const {
    if (!st_) return true;
    std::lock_guard lock(st_->mutex);
    return st_->receiver_gone;
  }

 private:
  void release() {
    if (!st_) return;
    detail::WaitNodePtr w;
    {
      std::lock_guard lock(st_->mutex);
      st_->sender_gone = true;
      w = detail::take_first(st_->waiter);
    }
    st_->cv.notify_all();
    if (w) detail::resume(std::move(w), {});
    st_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> st_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> st) : st_(std::move(st)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() {
    if (!st_) return;
    std::lock_guard lock(st_->mutex);
    st_->receiver_gone = true;
  }

  // The value, or nullopt when the sender went away without sending (or the wait was cancelled).
  Task<std::optional<T>> recv() {
    auto st = st_;
    bool woken = co_await detail::suspend(st, [&](detail::WaitNodePtr n) {
      if (st->value || st->sender_gone) return true;
      st->waiter.push_back(std::move(n));
      return false;
    });
    std::lock_guard lock(st->mutex);
    if (!woken || !st->value) co_return std::nullopt;
    std::optional<T> out = std::move(st->value);
    st->value.reset();
    co_return out;
  }

  // The same for a plain thread; never call it on a runtime thread.
  std::optional<T> blocking_recv() {
    std::unique_lock lock(st_->mutex);
    st_->cv.wait(lock, [&] { return st_->value || st_->sender_gone; });
    std::optional<T> out = std::move(st_->value);
    st_->value.reset();
    return out;
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> st_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto st = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(st), OneshotReceiver<T>(st)};
}

// ---------------------------------------------------------------------------------------------
// Multi-producer single-consumer channels

namespace detail {
template <class T>
struct ChannelState : StateBase {
  std::size_t capacity = 0;  // 0: unbounded
  std::deque<T> items;
  // Senders waiting for room, in arrival order, each with the value it brings.
  std::deque<std::pair<WaitNodePtr, T>> blocked;
  std::deque<WaitNodePtr> receiver;
  std::size_t senders = 1;
  bool receiver_gone = false;

  bool full() const { return capacity != 0 && items.size() >= capacity; }
  // Moves the first live blocked sender's value into the queue; returns it for resuming.
  WaitNodePtr admit_blocked() {
    while (!blocked.empty()) {
      auto [node, value] = std::move(blocked.front());
      blocked.pop_front();
      if (node->done) continue;
      node->done = true;
      items.push_back(std::move(value));
      return node;
    }
    return nullptr;
  }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}
  Sender(const Sender& o) : st_(o.st_) {
    if (st_) {
      std::lock_guard lock(st_->mutex);
      ++st_->senders;
    }
  }
  Sender& operator=(const Sender& o) {
    if (this != &o) {
      Sender copy(o);
      *this = std::move(copy);
    }
    return *this;
  }
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& o) noexcept {
    if (this != &o) {
      release();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Sends, waiting for room when the channel is full. False when the receiver is gone or the
  // wait was cancelled; the value is then dropped. Safe to call from several tasks at once.
  //
  // Callers: g++ 12 destroys non-trivial temporaries of a `co_await` full-expression twice, so
  // build the value in a named local and move it in (`Msg m{...}; co_await tx.send(std::move(m));`).
  Task<bool> send(T value) const {
    auto st = st_;
    if (!st) co_return false;
    detail::WaitNodePtr wake;
    bool accepted = false;
    bool woken = co_await detail::suspend(st, [&](detail::WaitNodePtr n) {
      if (st->receiver_gone) return true;
      if (!st->full() && st->blocked.empty()) {
        st->items.push_back(std::move(value));
        accepted = true;
        wake = detail::take_first(st->receiver);
        return true;
      }
      st->blocked.emplace_back(std::move(n), std::move(value));
      return false;
    });
    if (accepted) {
      st->cv.notify_all();
      if (wake) detail::resume(std::move(wake), {});
      co_return true;
    }
    if (!woken) co_return false;
    // Woken: either our value entered the queue, or the receiver went away.
    std::unique_lock lock(st->mutex);
    if (st->receiver_gone) co_return false;
    auto r = detail::take_first(st->receiver);
    lock.unlock();
    st->cv.notify_all();
    if (r) detail::resume(std::move(r), {});
    co_return true;
  }

  // Sends from a plain thread, waiting for room; false when the receiver is gone. Never call it
  // on a runtime thread.
  bool blocking_send(T value) {
    detail::WaitNodePtr wake;
    {
      std::unique_lock lock(st_->mutex);
      st_->cv.wait(lock, [&] {
        return st_->receiver_gone || (!st_->full() && st_->blocked.empty());
      });
      if (st_->receiver_gone) return false;
      st_->items.push_back(std::move(value));
      wake = detail::take_first(st_->receiver);
    }
    st_->cv.notify_all();
    if (wake) detail::resume(std::move(wake), {});
    return true;
  }

  // Sends without waiting; false when full or the receiver is gone (the value stays with the
  // caller).
  bool try_send(T& value) {
    detail::WaitNodePtr wake;
    {
      std::lock_guard lock(st_->mutex);
      if (st_->receiver_gone || st_->full() || !st_->blocked.empty()) return false;
      st_->items.push_back(std::move(value));
      wake = detail::take_first(st_->receiver);
    }
    st_->cv.notify_all();
    if (wake) detail::resume(std::move(wake), {});
    return true;
  }

  bool is_closed() const {
    std::lock_guard lock(st_->mutex);
    return st_->receiver_gone;
  }

 private:
  void release() {
    if (!st_) return;
    detail::WaitNodePtr wake;
    {
      std::lock_guard lock(st_->mutex);
      if (--st_->senders == 0) wake = detail::take_first(st_->receiver);
    }
    st_->cv.notify_all();
    if (wake) detail::resume(std::move(wake), {});
    st_.reset();
  }
  std::shared_ptr<detail::ChannelState<T>> st_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> st) : st_(std::move(st)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      st_ = std::move(o.st_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next value; nullopt once every sender is gone and the queue is empty, or when the wait
  // was cancelled.
  Task<std::optional<T>> recv() {
    auto st = st_;
    while (true) {
      if (auto v = try_take()) co_return v;
      bool woken = co_await detail::suspend(st, [&](detail::WaitNodePtr n) {
        if (!st->items.empty() || st->senders == 0) return true;
        st->receiver.push_back(std::move(n));
        return false;
      });
      if (!woken) co_return std::nullopt;
      std::unique_lock lock(st->mutex);
      if (st->items.empty() && st->senders == 0) co_return std::nullopt;
    }
  }

  // The same for a plain thread; never call it on a runtime thread.
  std::optional<T> blocking_recv() {
    std::optional<T> out;
    detail::WaitNodePtr wake;
    {
      std::unique_lock lock(st_->mutex);
      st_->cv.wait(lock, [&] { return !st_->items.empty() || st_->senders == 0; });
      if (st_->items.empty()) return std::nullopt;
      out.emplace(std::move(st_->items.front()));
      st_->items.pop_front();
      wake = st_->admit_blocked();
    }
    st_->cv.notify_all();
    if (wake) detail::resume(std::move(wake), {});
    return out;
  }

  // Takes a value if one is queued.
  std::optional<T> try_recv() { return try_take(); }

  // Refuses further sends; queued values are dropped and waiting senders told.
  void close() {
    if (!st_) return;
    std::deque<detail::WaitNodePtr> wake;
    std::deque<T> dropped;
    {
      std::lock_guard lock(st_->mutex);
      st_->receiver_gone = true;
      dropped.swap(st_->items);
      while (auto n = st_->admit_blocked()) wake.push_back(std::move(n));
      dropped.insert(dropped.end(), std::make_move_iterator(st_->items.begin()),
                     std::make_move_iterator(st_->items.end()));
      st_->items.clear();
    }
    st_->cv.notify_all();
    for (auto& n : wake) detail::resume(std::move(n), {});
    st_.reset();
  }

  std::size_t size() const {
    std::lock_guard lock(st_->mutex);
    return st_->items.size();
  }

 private:
  std::optional<T> try_take() {
    std::optional<T> out;
    detail::WaitNodePtr wake;
    {
      std::lock_guard lock(st_->mutex);
      if (st_->items.empty()) return std::nullopt;
      out.emplace(std::move(st_->items.front()));
      st_->items.pop_front();
      wake = st_->admit_blocked();
    }
    st_->cv.notify_all();
    if (wake) detail::resume(std::move(wake), {});
    return out;
  }
  std::shared_ptr<detail::ChannelState<T>> st_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> bounded(std::size_t capacity) {
  auto st = std::make_shared<detail::ChannelState<T>>();
  st->capacity = capacity == 0 ? 1 : capacity;
  return {Sender<T>(st), Receiver<T>(st)};
}

template <class T>
std::pair<Sender<T>, Receiver<T>> unbounded() {
  auto st = std::make_shared<detail::ChannelState<T>>();
  st->capacity = 0;
  return {Sender<T>(st), Receiver<T>(st)};
}

// ---------------------------------------------------------------------------------------------
// Broadcast

struct RecvError {
  enum class Kind { Closed, Lagged } kind;
  std::uint64_t skipped = 0;  // for Lagged: how many messages this subscriber lost
  friend bool operator==(const RecvError&, const RecvError&) = default;
};

namespace detail {
template <class T>
struct BroadcastState : StateBase {
  std::size_t capacity = 1;
  std::deque<T> ring;          // the last `capacity` messages
  std::uint64_t next_seq = 0;  // sequence number of the next message sent
  std::size_t senders = 1;
  std::size_t receivers = 0;
  std::deque<WaitNodePtr> waiting;
  std::uint64_t oldest() const { return next_seq - ring.size(); }
};
}  // namespace detail

template <class T>
class BroadcastReceiver {
 public:
  BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> st, std::uint64_t next)
      : st_(std::move(st)), next_(next) {
    std::lock_guard lock(st_->mutex);
    ++st_->receivers;
  }
  BroadcastReceiver(BroadcastReceiver&& o) noexcept : st_(std::move(o.st_)), next_(o.next_) {}
  BroadcastReceiver& operator=(BroadcastReceiver&&) = delete;
  ~BroadcastReceiver() {
    if (!st_) return;
    std::lock_guard lock(st_->mutex);
    --st_->receivers;
  }

  // The next message; Lagged (once, with the count lost) when this subscriber fell behind by
  // more than the capacity; Closed once every sender is gone and everything was seen.
  Task<std::expected<T, RecvError>> recv() {
    auto st = st_;
    while (true) {
      {
        std::lock_guard lock(st->mutex);
        if (auto r = take_locked()) co_return std::move(*r);
      }
      bool woken = co_await detail::suspend(st, [&](detail::WaitNodePtr n) {
        if (next_ < st->next_seq || st->senders == 0) return true;
        st->waiting.push_back(std::move(n));
        return false;
      });
      if (!woken) co_return std::unexpected(RecvError{RecvError::Kind::Closed, 0});
    }
  }

 private:
  std::optional<std::expected<T, RecvError>> take_locked() {
    if (next_ < st_->oldest()) {
      std::uint64_t lost = st_->oldest() - next_;
      next_ = st_->oldest();
      return std::unexpected(RecvError{RecvError::Kind::Lagged, lost});
    }
    if (next_ < st_->next_seq) {
      T v = st_->ring[next_ - st_->oldest()];
      ++next_;
      return v;
    }
    if (st_->senders == 0) return std::unexpected(RecvError{RecvError::Kind::Closed, 0});
    return std::nullopt;
  }
  std::shared_ptr<detail::BroadcastState<T>> st_;
  std::uint64_t next_;
};

template <class T>
class BroadcastSender {
 public:
  explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> st) : st_(std::move(st)) {}
  BroadcastSender(const BroadcastSender& o) : st_(o.st_) {
    std::lock_guard lock(st_->mutex);
    ++st_->senders;
  }
  BroadcastSender(BroadcastSender&&) noexcept = default;
  BroadcastSender& operator=(const BroadcastSender&) = delete;
  BroadcastSender& operator=(BroadcastSender&&) = delete;
  ~BroadcastSender() {
    if (!st_) return;
    std::deque<detail::WaitNodePtr> wake;
    {
      std::lock_guard lock(st_->mutex);
      if (--st_->senders == 0) {
        while (auto n = detail::take_first(st_->waiting)) wake.push_back(std::move(n));
      }
    }
    for (auto& n : wake) detail::resume(std::move(n), {});
  }

  // Publishes `value` to every subscriber; returns how many subscribers there are.
  std::size_t send(T value) {
    std::deque<detail::WaitNodePtr> wake;
    std::size_t receivers;
    {
      std::lock_guard lock(st_->mutex);
      st_->ring.push_back(std::move(value));
      if (st_->ring.size() > st_->capacity) st_->ring.pop_front();
      ++st_->next_seq;
      receivers = st_->receivers;
      while (auto n = detail::take_first(st_->waiting)) wake.push_back(std::move(n));
    }
    for (auto& n : wake) detail::resume(std::move(n), {});
    return receivers;
  }

  // A subscriber that sees the messages sent from now on.
  BroadcastReceiver<T> subscribe() {
    std::uint64_t next;
    {
      std::lock_guard lock(st_->mutex);
      next = st_->next_seq;
    }
    return BroadcastReceiver<T>(st_, next);
  }

 private:
  std::shared_ptr<detail::BroadcastState<T>> st_;
};

template <class T>
BroadcastSender<T> broadcast(std::size_t capacity) {
  auto st = std::make_shared<detail::BroadcastState<T>>();
  st->capacity = capacity == 0 ? 1 : capacity;
  return BroadcastSender<T>(st);
}

// ---------------------------------------------------------------------------------------------
// AsyncMutex

namespace detail {
struct MutexState : StateBase {
  bool locked = false;
  std::deque<WaitNodePtr> waiting;
};
}  // namespace detail

class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(std::shared_ptr<detail::MutexState> st) : st_(std::move(st)) {}
    Guard(Guard&&) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() { unlock(); }
    void unlock() {
      if (!st_) return;
      detail::WaitNodePtr next;
      {
        std::lock_guard lock(st_->mutex);
        next = detail::take_first(st_->waiting);
        // Ownership passes straight to the next waiter; otherwise the mutex is free.
        if (!next) st_->locked = false;
      }
      if (next) detail::resume(std::move(next), {});
      st_.reset();
    }

   private:
    std::shared_ptr<detail::MutexState> st_;
  };

  AsyncMutex() : st_(std::make_shared<detail::MutexState>()) {}

  // The lock, in arrival order; nullopt when the wait was cancelled.
  Task<std::optional<Guard>> lock() {
    auto st = st_;
    bool woken = co_await detail::suspend(st, [&](detail::WaitNodePtr n) {
      if (!st->locked) {
        st->locked = true;
        return true;
      }
      st->waiting.push_back(std::move(n));
      return false;
    });
    if (!woken) co_return std::nullopt;
    co_return Guard(st);
  }

 private:
  std::shared_ptr<detail::MutexState> st_;
};

}  // namespace qnl_runtime
