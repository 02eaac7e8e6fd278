#pragma once
// The one multi-thread runtime of a process: an Asio io_context run by a pool of threads, a
// blocking pool for work that must not hold a runtime thread, timers, time-outs and the shutdown
// signals. Every I/O wait is a coroutine: `Task<T>` is `boost::asio::awaitable<T>`.
//
//   qnl_runtime::Runtime rt;                       // threads = hardware concurrency
//   int code = rt.block_on(run_command(args));     // from main
//   auto n = co_await qnl_runtime::spawn_blocking([] { return hash_file(path); });
//   auto r = co_await qnl_runtime::with_timeout(std::chrono::seconds(30), fetch());
//   if (!r) { /* timed out: fetch() was cancelled */ }

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace qnl_runtime {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

using Executor = asio::any_io_executor;

// Every task starts on a strand of its own, and what it spawns without a strand of its own (the
// branches of a race, a time-out's timer) shares it. Two branches of one race, and the
// cancellation one sends the other, therefore never run at the same time on two threads: with a
// plain multi-threaded context a cancellation could land while its target was still setting up
// its wait, and be lost.
Executor own_strand(const Executor& ex);

class Runtime {
 public:
  // `threads` == 0 means one per hardware thread (at least two).
  explicit Runtime(std::size_t threads = 0);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return ctx_; }
  Executor executor() { return ctx_.get_executor(); }
  std::size_t thread_count() const { return threads_.size(); }

  // Runs `task` on the runtime and waits for it from a thread that is not a runtime thread
  // (typically `main`). Exceptions thrown by the task are rethrown here.
  template <class T>
  T block_on(Task<T> task) {
    // A promise of our own rather than use_future, so results need not be default-constructible.
    std::promise<T> promise;
    auto fut = promise.get_future();
    auto body = [](Task<T> t, std::promise<T>& p) -> Task<void> {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(t);
        p.set_value();
      } else {
        p.set_value(co_await std::move(t));
      }
    };
    asio::co_spawn(asio::make_strand(ctx_), body(std::move(task), promise), [&promise](std::exception_ptr e) {
      if (e) promise.set_exception(e);
    });
    return fut.get();
  }

  // Starts `task` in the background; an exception it lets escape ends the process, since a
  // detached task has nobody to report to.
  void spawn(Task<void> task);

  // True when called from one of this runtime's threads.
  bool on_runtime_thread() const;

  // Stops the threads after the tasks in flight; called by the destructor.
  void shutdown();

 private:
  asio::io_context ctx_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_;
  std::vector<std::thread> threads_;
};

namespace detail {
// The process-wide pool that runs blocking work.
asio::thread_pool& blocking_pool();
// True on a thread of the blocking pool.
bool on_blocking_thread();
}  // namespace detail

// Runs `fn` on the blocking pool and resumes the caller on its own executor with the result.
// Exceptions thrown by `fn` propagate to the caller.
template <class F>
Task<std::invoke_result_t<F>> spawn_blocking(F fn) {
  using R = std::invoke_result_t<F>;
  auto home = co_await asio::this_coro::executor;
  co_await asio::post(asio::bind_executor(detail::blocking_pool().get_executor(), asio::use_awaitable));
  std::exception_ptr failure;
  if constexpr (std::is_void_v<R>) {
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();
    }
    co_await asio::post(home, asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<R> result;
    try {
      result.emplace(fn());
    } catch (...) {
      failure = std::current_exception();
    }
    co_await asio::post(home, asio::use_awaitable);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }
}

// Suspends the caller for `d`.
Task<void> sleep(std::chrono::steady_clock::duration d);

struct Elapsed {
  friend bool operator==(Elapsed, Elapsed) = default;
};
inline const char* to_string(Elapsed) { return "deadline has elapsed"; }

// Runs `task` with a deadline: the result, or `Elapsed` after the task was cancelled.
template <class T>
Task<std::expected<T, Elapsed>> with_timeout(std::chrono::steady_clock::duration d, Task<T> task) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  if constexpr (std::is_void_v<T>) {
    auto r = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::expected<void, Elapsed>{};
    co_return std::unexpected(Elapsed{});
  } else {
    auto r = co_await (std::move(task) || timer.async_wait(asio::use_awaitable));
    if (r.index() == 0) co_return std::move(std::get<0>(r));
    co_return std::unexpected(Elapsed{});
  }
}

// Completes with the number of the first SIGINT or SIGTERM the process receives.
Task<int> shutdown_signal();

}  // namespace qnl_runtime
