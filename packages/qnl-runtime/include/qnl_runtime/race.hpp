#pragma once
// The first of two to four awaitables to complete; the others are cancelled (their waits must
// leave their state as it was, as every primitive of this library does).
//
//   auto r = co_await qnl_runtime::race(shutdown.changed(), stream.next_event());
//   if (r.index() == 0) ...   // std::variant of the results, void results as std::monostate
//
// When several are ready at once, the earlier argument wins: callers put the one that must win
// (a shutdown signal) first.

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <variant>

#include "qnl_runtime/runtime.hpp"

namespace qnl_runtime {

template <class... T>
  requires(sizeof...(T) >= 2 && sizeof...(T) <= 4)
auto race(Task<T>... tasks) {
  using namespace asio::experimental::awaitable_operators;
  return (... || std::move(tasks));
}

}  // namespace qnl_runtime
