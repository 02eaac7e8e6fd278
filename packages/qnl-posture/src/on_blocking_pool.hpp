#pragma once
// A blocking function run on the blocking pool whose loss (it threw) is handed back as the
// failure text, for callers that report a lost task in words of their own.

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "qnl_posture/machine_collectors.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_posture {

template <class R>
qnl_runtime::Task<std::expected<R, std::string>> on_blocking_pool(std::function<R()> fn) {
  std::exception_ptr lost;
  std::optional<R> out;
  try {
    auto task = qnl_runtime::spawn_blocking(std::move(fn));
    out.emplace(co_await std::move(task));
  } catch (...) {
    lost = std::current_exception();
  }
  if (lost) co_return std::unexpected(lost_task_text(lost));
  co_return std::move(*out);
}

}  // namespace qnl_posture
