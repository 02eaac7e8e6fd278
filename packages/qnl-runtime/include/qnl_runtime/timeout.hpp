#pragma once
// A deadline for a task:
//
//   auto r = co_await qnl_runtime::with_timeout(std::chrono::seconds(30), fetch());
//   if (!r) ...   // Elapsed: the task was cancelled
//
// Kept apart from runtime.hpp: Asio's awaitable operators are heavy to compile and few files need
// them.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <expected>
#include <type_traits>
#include <utility>

#include "qnl_runtime/runtime.hpp"

namespace qnl_runtime {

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

}  // namespace qnl_runtime
