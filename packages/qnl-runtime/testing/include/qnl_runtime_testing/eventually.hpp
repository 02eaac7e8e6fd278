#pragma once
// For tests: waits, polling from a plain thread, until a condition over something that runs on
// its own (a task, a peer) holds; true as soon as it does, false when `limit` passed first.
//
//   ASSERT_TRUE(qnl_runtime_testing::eventually([&] { return channel->is_connected(); }));

#include <chrono>
#include <thread>

namespace qnl_runtime_testing {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

}  // namespace qnl_runtime_testing
