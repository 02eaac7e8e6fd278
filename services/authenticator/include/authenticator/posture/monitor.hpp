#pragma once
// The posture monitor: one per process, whichever way the local service runs in it. Started, it
// collects a posture snapshot, then one every 300 s; it keeps the 10 newest and broadcasts each
// new one to its subscribers (64 held; a subscriber that falls further behind is told how many it
// lost). Collection never runs under the monitor's lock.
//
//   co_await authenticator::start_posture_monitor();            // before serving; once per process
//   auto newest = co_await authenticator::latest_posture_snapshot();
//   auto updates = co_await authenticator::subscribe_posture_updates();   // then latest, not before
//   auto fresh = co_await authenticator::refresh_posture_snapshot();      // collect now, publish
//
// Events (authenticator::posture::monitor): DEBUG "starting posture monitor" {interval}, DEBUG
// "posture collected" after each successful tick, WARN "posture collection failed: <message>".
// A failed first collection at start is dropped silently; the task starts all the same.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_posture_evidence/posture_records.hpp"
#include "qnl_runtime/rwlock.hpp"
#include "qnl_runtime/sync.hpp"
#include "qnl_runtime/task_handle.hpp"

namespace authenticator {

inline constexpr std::chrono::seconds kPostureMonitorPeriod{300};
inline constexpr std::size_t kPostureHistory = 10;
inline constexpr std::size_t kPostureChannelCapacity = 64;

using PostureSnapshotFn = std::function<qnl_runtime::Task<qnl_error::Result<qnl_posture_evidence::PostureData>>()>;

// The monitor's clock: the time now, and a wait until an instant (false: stop waiting for good,
// which only a test clock says).
struct PostureMonitorClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<qnl_runtime::Task<bool>(std::chrono::steady_clock::time_point)> sleep_until;
  // The steady clock and the runtime's timers.
  static PostureMonitorClock system();
};

class PostureMonitor : public std::enable_shared_from_this<PostureMonitor> {
 public:
  // `collect` defaults to collect_posture_snapshot.
  static std::shared_ptr<PostureMonitor> create(PostureSnapshotFn collect = {},
                                                PostureMonitorClock clock = PostureMonitorClock::system());

  // Collects and publishes a first record, then starts the loop; nothing when a loop runs.
  qnl_runtime::Task<void> start(std::chrono::steady_clock::duration period = kPostureMonitorPeriod);
  // A copy of the newest record.
  qnl_runtime::Task<std::optional<qnl_posture_evidence::PostureData>> latest();
  // Receives the records published after this call.
  qnl_runtime::Task<qnl_runtime::BroadcastReceiver<qnl_posture_evidence::PostureData>> subscribe();
  // Collects now; publishes and returns the record, or returns the collection's error.
  qnl_runtime::Task<qnl_error::Result<qnl_posture_evidence::PostureData>> refresh();
  // The history, oldest first (a copy).
  qnl_runtime::Task<std::vector<qnl_posture_evidence::PostureData>> history();
  bool running() const;

  // Replaces the collection (tests of the service).
  void set_collector(PostureSnapshotFn collect);

 private:
  PostureMonitor(PostureSnapshotFn collect, PostureMonitorClock clock);
  qnl_runtime::Task<qnl_error::Result<qnl_posture_evidence::PostureData>> collect();
  // Under the write lock: the record into the history, then onto the channel.
  void publish(qnl_posture_evidence::PostureData record);
  static qnl_runtime::Task<void> loop(std::shared_ptr<PostureMonitor> self, std::chrono::steady_clock::duration period);

  mutable std::mutex collector_mutex_;
  PostureSnapshotFn collector_;
  PostureMonitorClock clock_;
  qnl_runtime::AsyncRwLock lock_;
  std::deque<qnl_posture_evidence::PostureData> history_;
  qnl_runtime::BroadcastSender<qnl_posture_evidence::PostureData> sender_;
  std::optional<qnl_runtime::TaskHandle> task_;
  std::atomic<bool> running_{false};
};

// The process's monitor, made on first use (empty, not started).
const std::shared_ptr<PostureMonitor>& posture_monitor();

qnl_runtime::Task<void> start_posture_monitor();
qnl_runtime::Task<std::optional<qnl_posture_evidence::PostureData>> latest_posture_snapshot();
qnl_runtime::Task<qnl_runtime::BroadcastReceiver<qnl_posture_evidence::PostureData>> subscribe_posture_updates();
qnl_runtime::Task<qnl_error::Result<qnl_posture_evidence::PostureData>> refresh_posture_snapshot();

}  // namespace authenticator
