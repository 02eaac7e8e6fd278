#pragma once
// A blocking step started on the blocking pool now and joined later, so that several steps of
// one collection run side by side. A step that is never joined runs to its end alone and its
// result is dropped. A step that throws is lost: joining it gives nothing and the loss's text
// ("task panicked with message \"...\"").
//
//   auto ex = co_await boost::asio::this_coro::executor;
//   auto a = start_blocking(ex, [] { return read_a(); });
//   auto b = start_blocking(ex, [] { return read_b(); });
//   std::string lost;
//   auto ra = co_await a.join(&lost);   // std::optional<result of read_a>

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "qnl_error/diagnostic.hpp"
#include "qnl_runtime/task_handle.hpp"

namespace qnl_hostinfo::detail {

template <class R>
class StartedBlocking {
 public:
  struct State {
    std::optional<R> result;
    std::string lost;
  };
  StartedBlocking(std::shared_ptr<State> state, qnl_runtime::TaskHandle handle)
      : state_(std::move(state)), handle_(std::move(handle)) {}

  // Waits for the step's end: its result, or nothing with `*lost` set.
  qnl_runtime::Task<std::optional<R>> join(std::string* lost) {
    co_await handle_.join();
    if (!state_->result) *lost = state_->lost;
    co_return std::move(state_->result);
  }

 private:
  std::shared_ptr<State> state_;
  qnl_runtime::TaskHandle handle_;
};

template <class F>
qnl_runtime::Task<void> run_started_blocking(F fn, std::shared_ptr<typename StartedBlocking<std::invoke_result_t<F>>::State> state) {
  try {
    auto task = qnl_runtime::spawn_blocking(std::move(fn));
    state->result.emplace(co_await std::move(task));
  } catch (const std::exception& e) {
    state->lost = "task panicked with message " + qnl_error::diag_quote(e.what());
  } catch (...) {
    state->lost = "task panicked";
  }
}

template <class F>
StartedBlocking<std::invoke_result_t<F>> start_blocking(qnl_runtime::Executor executor, F fn) {
  using R = std::invoke_result_t<F>;
  auto state = std::make_shared<typename StartedBlocking<R>::State>();
  auto handle = qnl_runtime::spawn_task(executor, run_started_blocking(std::move(fn), state));
  return StartedBlocking<R>(std::move(state), std::move(handle));
}

}  // namespace qnl_hostinfo::detail
