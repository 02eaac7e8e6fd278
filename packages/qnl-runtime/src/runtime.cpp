#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime/task_handle.hpp"

#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <csignal>
#include <cstdio>
#include <condition_variable>
#include <exception>
#include <mutex>

namespace qnl_runtime {

namespace {
thread_local const Runtime* current_runtime = nullptr;
}  // namespace

Runtime::Runtime(std::size_t threads) {
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  guard_.emplace(ctx_.get_executor());
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      current_runtime = this;
      ctx_.run();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (threads_.empty()) return;
  guard_.reset();
  ctx_.stop();
  for (auto& t : threads_) {
    if (t.get_id() == std::this_thread::get_id()) {
      t.detach();
    } else {
      t.join();
    }
  }
  threads_.clear();
}

void Runtime::wait_for(Task<void> task) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr failure;
  asio::co_spawn(asio::make_strand(ctx_), std::move(task), [&](std::exception_ptr e) {
    std::lock_guard lock(m);
    failure = e;
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
  if (failure) std::rethrow_exception(failure);
}

void Runtime::spawn(Task<void> task) {
  asio::co_spawn(asio::make_strand(ctx_), std::move(task), detail::end_background_task);
}

Executor own_strand(const Executor& ex) {
  using IoExecutor = asio::io_context::executor_type;
  using PoolExecutor = asio::thread_pool::executor_type;
  // A strand made over another strand would run inside it: start from the plain executor beneath.
  if (const auto* io = ex.target<IoExecutor>()) return asio::make_strand(*io);
  if (const auto* io = ex.target<asio::strand<IoExecutor>>()) return asio::make_strand(io->get_inner_executor());
  if (const auto* pool = ex.target<PoolExecutor>()) return asio::make_strand(*pool);
  if (const auto* pool = ex.target<asio::strand<PoolExecutor>>()) return asio::make_strand(pool->get_inner_executor());
  return asio::make_strand(ex);
}

namespace detail {
void end_background_task(std::exception_ptr e) {
  if (!e) return;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "fatal: background task failed: %s\n", ex.what());
  } catch (...) {
    std::fprintf(stderr, "fatal: background task failed\n");
  }
  std::abort();
}
}  // namespace detail

bool Runtime::on_runtime_thread() const { return current_runtime == this; }

namespace detail {

asio::thread_pool& blocking_pool() {
  // Sized for work that waits (files, databases, key generation), not for CPU parallelism.
  static asio::thread_pool pool(16);
  return pool;
}

bool on_blocking_thread() { return blocking_pool().get_executor().running_in_this_thread(); }

}  // namespace detail

Task<void> sleep(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

Task<int> shutdown_signal() {
  asio::signal_set signals(co_await asio::this_coro::executor, SIGINT, SIGTERM);
  int number = co_await signals.async_wait(asio::use_awaitable);
  co_return number;
}

}  // namespace qnl_runtime
