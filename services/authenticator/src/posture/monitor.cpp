#include "authenticator/posture/monitor.hpp"

#include "authenticator/posture/query.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_runtime/interval.hpp"

namespace authenticator {

namespace pe = qnl_posture_evidence;
namespace log = proxy_utils::log;
using SteadyClock = std::chrono::steady_clock;

namespace {
constexpr std::string_view kTarget = "authenticator::posture::monitor";
}  // namespace

PostureMonitorClock PostureMonitorClock::system() {
  PostureMonitorClock c;
  c.now = [] { return SteadyClock::now(); };
  c.sleep_until = [](SteadyClock::time_point at) -> qnl_runtime::Task<bool> {
    const auto left = at - SteadyClock::now();
    if (left.count() > 0) co_await qnl_runtime::sleep(std::chrono::duration_cast<std::chrono::milliseconds>(left) +
                                                      std::chrono::milliseconds(1));
    co_return true;
  };
  return c;
}

PostureMonitor::PostureMonitor(PostureSnapshotFn collect, PostureMonitorClock clock)
    : collector_(std::move(collect)),
      clock_(std::move(clock)),
      sender_(qnl_runtime::broadcast<pe::PostureData>(kPostureChannelCapacity)) {}

std::shared_ptr<PostureMonitor> PostureMonitor::create(PostureSnapshotFn collect, PostureMonitorClock clock) {
  if (!collect) collect = collect_posture_snapshot;
  return std::shared_ptr<PostureMonitor>(new PostureMonitor(std::move(collect), std::move(clock)));
}

void PostureMonitor::set_collector(PostureSnapshotFn collect) {
  std::lock_guard g(collector_mutex_);
  collector_ = std::move(collect);
}

qnl_runtime::Task<qnl_error::Result<pe::PostureData>> PostureMonitor::collect() {
  PostureSnapshotFn fn;
  {
    std::lock_guard g(collector_mutex_);
    fn = collector_;
  }
  co_return co_await fn();
}

bool PostureMonitor::running() const { return running_.load(); }

void PostureMonitor::publish(pe::PostureData record) {
  if (history_.size() >= kPostureHistory) history_.pop_front();
  history_.push_back(record);
  (void)sender_.send(std::move(record));
}

qnl_runtime::Task<void> PostureMonitor::start(SteadyClock::duration period) {
  {
    auto r = co_await lock_.read();
    if (task_) co_return;
  }
  TLOG_DEBUG(kTarget, "starting posture monitor",
             log::field("interval", std::to_string(std::chrono::duration_cast<std::chrono::seconds>(period).count()) + "s"));
  auto first = co_await collect();
  auto w = co_await lock_.write();
  if (task_) co_return;
  if (first) publish(std::move(*first));
  auto executor = co_await qnl_runtime::asio::this_coro::executor;
  task_ = qnl_runtime::spawn_task(executor, loop(shared_from_this(), period));
  running_ = true;
}

qnl_runtime::Task<void> PostureMonitor::loop(std::shared_ptr<PostureMonitor> self, SteadyClock::duration period) {
  qnl_runtime::TickSchedule schedule(self->clock_.now(), period, qnl_runtime::MissedTick::Burst);
  // The first tick is due at once; the start has just collected, so it is consumed.
  schedule.taken(self->clock_.now());
  while (true) {
    if (!co_await self->clock_.sleep_until(schedule.due())) co_return;
    schedule.taken(self->clock_.now());
    auto record = co_await self->collect();
    if (!record) {
      TLOG_WARN(kTarget, "posture collection failed: " + record.error().message());
      continue;
    }
    TLOG_DEBUG(kTarget, "posture collected");
    auto w = co_await self->lock_.write();
    self->publish(std::move(*record));
  }
}

qnl_runtime::Task<std::optional<pe::PostureData>> PostureMonitor::latest() {
  auto r = co_await lock_.read();
  if (history_.empty()) co_return std::nullopt;
  co_return history_.back();
}

qnl_runtime::Task<qnl_runtime::BroadcastReceiver<pe::PostureData>> PostureMonitor::subscribe() {
  auto r = co_await lock_.read();
  co_return sender_.subscribe();
}

qnl_runtime::Task<qnl_error::Result<pe::PostureData>> PostureMonitor::refresh() {
  auto record = co_await collect();
  if (!record) co_return record;
  auto w = co_await lock_.write();
  publish(*record);
  co_return record;
}

qnl_runtime::Task<std::vector<pe::PostureData>> PostureMonitor::history() {
  auto r = co_await lock_.read();
  co_return std::vector<pe::PostureData>(history_.begin(), history_.end());
}

const std::shared_ptr<PostureMonitor>& posture_monitor() {
  static const std::shared_ptr<PostureMonitor> monitor = PostureMonitor::create();
  return monitor;
}

qnl_runtime::Task<void> start_posture_monitor() { co_await posture_monitor()->start(); }
qnl_runtime::Task<std::optional<pe::PostureData>> latest_posture_snapshot() { co_return co_await posture_monitor()->latest(); }
qnl_runtime::Task<qnl_runtime::BroadcastReceiver<pe::PostureData>> subscribe_posture_updates() {
  co_return co_await posture_monitor()->subscribe();
}
qnl_runtime::Task<qnl_error::Result<pe::PostureData>> refresh_posture_snapshot() {
  co_return co_await posture_monitor()->refresh();
}

}  // namespace authenticator
