#pragma once
// A blocking step on the runtime's blocking pool, with the step's failure to complete (an
// exception) as a value instead of a throw. The task is built in a named local before it is
// awaited (g++ 12 destroys some temporaries of a co_await expression twice):
//
//   std::string why;
//   auto task = run_blocking(std::move(job), &why);
//   auto r = co_await std::move(task);   // nothing when the step threw; `why` says what

#include <optional>
#include <string>
#include <type_traits>

#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo::detail {

template <class F>
qnl_runtime::Task<std::optional<std::invoke_result_t<F>>> run_blocking(F fn, std::string* why) {
  auto task = qnl_runtime::spawn_blocking(std::move(fn));
  try {
    co_return co_await std::move(task);
  } catch (const std::exception& e) {
    *why = e.what();
  } catch (...) {
    *why = "unknown failure";
  }
  co_return std::nullopt;
}

}  // namespace qnl_hostinfo::detail
