#pragma once
// The one multi-thread runtime of a process: an Asio io_context run by a pool of threads, a
// blocking pool for work that must not hold a runtime thread, timers and the shutdown
// signals. Every I/O wait is a coroutine: `Task<T>` is `boost::asio::awaitable<T>`.
//
//   qnl_runtime::Runtime rt;                       // threads = hardware concurrency
//   int code = rt.block_on(run_command(args));     // from main
//   auto n = co_await qnl_runtime::spawn_blocking([] { return hash_file(path); });
//
// Deadlines (`with_timeout`) are in timeout.hpp.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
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
    if constexpr (std::is_void_v<T>) {
      wait_for(std::move(task));
    } else {
      // Held here rather than in a future, so results need not be default-constructible.
      std::optional<T> result;
      auto body = [](Task<T> t, std::optional<T>& r) -> Task<void> { r.emplace(co_await std::move(t)); };
      wait_for(body(std::move(task), result));
      return std::move(*result);
    }
  }

  // Starts `task` in the background; an exception it lets escape ends the process, since a
  // detached task has nobody to report to.
  void spawn(Task<void> task);

  // True when called from one of this runtime's threads.
  bool on_runtime_thread() const;

  // Stops the threads after the tasks in flight; called by the destructor.
  void shutdown();

 private:
  // Runs `task` on a strand of its own and waits for its end; rethrows what it threw.
  void wait_for(Task<void> task);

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

// Completes with the number of the first SIGINT or SIGTERM the process receives.
Task<int> shutdown_signal();

}  // namespace qnl_runtime
