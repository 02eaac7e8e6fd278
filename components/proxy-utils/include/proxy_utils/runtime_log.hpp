#pragma once
// The process-wide runtime-log queue: every event that passes the start-up filter is copied here
// for the components that forward logs.

#include <chrono>
#include <cstdint>
#include <string>

#include "qnl_runtime/sync.hpp"

namespace proxy_utils {

struct RuntimeLogEntry {
  std::uint64_t seq = 0;  // from 1, one per captured event
  std::chrono::system_clock::time_point ts;
  std::string level;  // lower-case
  std::string target;
  std::string message;
};

inline constexpr std::size_t kRuntimeLogCapacity = 4096;

// Receives every entry published after the call.
qnl_runtime::BroadcastReceiver<RuntimeLogEntry> subscribe_runtime_logs();

}  // namespace proxy_utils
