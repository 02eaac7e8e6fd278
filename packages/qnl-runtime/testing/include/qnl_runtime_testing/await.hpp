#pragma once
// For tests: one runtime per test program, and a task run to its end on it.
//
//   auto key = qnl_runtime_testing::await(provider.get_key(id));

#include <utility>

#include "qnl_runtime/runtime.hpp"

namespace qnl_runtime_testing {

inline qnl_runtime::Runtime& runtime() {
  static qnl_runtime::Runtime rt(2);
  return rt;
}

template <class T>
T await(qnl_runtime::Task<T> task) {
  return runtime().block_on(std::move(task));
}

}  // namespace qnl_runtime_testing
