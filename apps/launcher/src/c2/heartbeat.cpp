#include "launcher/heartbeat.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_runtime/race.hpp"

namespace launcher {

namespace {
constexpr std::string_view kLogTarget = "launcher::c2::lifecycle";
}

HeartbeatSend heartbeat_sender(std::shared_ptr<qv_ai_c2::AgentChannel> channel) {
  return [channel = std::move(channel)](qv_ai_c2::HeartbeatParams params) { return channel->notify(std::move(params)); };
}

qnl_runtime::Task<void> heartbeat_task(HeartbeatSend send, qnl_runtime::WatchReceiver<bool> shutdown, std::string version,
                                       std::chrono::milliseconds period) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  // The first tick is due at once; it only fixes the grid, so the first heartbeat goes out one
  // period after the start.
  Clock::time_point next = started + period;
  for (;;) {
    auto changed = shutdown.changed();
    auto tick = qnl_runtime::sleep(next - Clock::now());
    auto woke = co_await qnl_runtime::race(std::move(changed), std::move(tick));
    if (woke.index() == 0) {
      TLOG_DEBUG(kLogTarget, "Heartbeat task shutting down");
      co_return;
    }
    next += period;
    const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    qv_ai_c2::HeartbeatParams params{static_cast<std::uint64_t>(uptime < 0 ? 0 : uptime), version};
    auto sending = send(std::move(params));
    auto sent = co_await std::move(sending);
    if (sent) {
      TLOG_DEBUG(kLogTarget, "Sent heartbeat to cloud");
    } else {
      TLOG_DEBUG(kLogTarget, "Failed to send heartbeat: " + to_string(sent.error()));
    }
  }
}

}  // namespace launcher
