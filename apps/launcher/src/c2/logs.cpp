#include "launcher/runtime_log_forwarding.hpp"

#include <utility>
#include <vector>

#include "proxy_utils/log.hpp"
#include "proxy_utils/runtime_log.hpp"
#include "qnl_runtime/interval.hpp"
#include "qnl_runtime/race.hpp"
#include "qnl_runtime/task_handle.hpp"

namespace launcher {

namespace {

constexpr std::string_view kLogTarget = "launcher::c2::logs";

namespace log = proxy_utils::log;
using qnl_runtime::Task;

qnl_wire::UtcTimestamp utc_of(std::chrono::system_clock::time_point tp) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  constexpr std::int64_t kBillion = 1'000'000'000;
  std::int64_t seconds = ns / kBillion;
  std::int64_t rest = ns % kBillion;
  if (rest < 0) {
    rest += kBillion;
    --seconds;
  }
  return qnl_wire::UtcTimestamp{seconds, static_cast<std::uint32_t>(rest)};
}

qv_ai_c2::RuntimeLogEntry launcher_entry(proxy_utils::RuntimeLogEntry record) {
  return qv_ai_c2::RuntimeLogEntry{record.seq,
                                   utc_of(record.ts),
                                   std::move(record.level),
                                   std::move(record.target),
                                   std::move(record.message),
                                   qv_ai_c2::RuntimeLogSource::Launcher};
}

// What the forwarding task takes next.
struct Wake {
  enum class Kind : std::uint8_t { Shutdown, Tick, Record, RecordsLagged, RecordsClosed, Ingested, IngestClosed } kind;
  std::optional<qv_ai_c2::RuntimeLogEntry> entry;
  std::uint64_t missed = 0;
};
using WakeSender = qnl_runtime::Sender<Wake>;

// The four sources (the shutdown signal, the flush timer, the launcher's log events and the
// ingested entries) each feed one queue through a task of their own, so that what one source
// yields is never lost to a wait that another source won; the forwarding loop takes the queue in
// arrival order. Each ends when its source ends or the loop is gone.
Task<void> pass_shutdown(qnl_runtime::WatchReceiver<bool>& shutdown, WakeSender out) {
  co_await shutdown.changed();  // a change, or the sender gone
  Wake wake{Wake::Kind::Shutdown, std::nullopt, 0};
  co_await out.send(std::move(wake));
}

Task<void> pass_ticks(qnl_runtime::Interval& timer, WakeSender out) {
  for (;;) {
    co_await timer.tick();
    Wake wake{Wake::Kind::Tick, std::nullopt, 0};
    if (!co_await out.send(std::move(wake))) co_return;
  }
}

Task<void> pass_records(qnl_runtime::BroadcastReceiver<proxy_utils::RuntimeLogEntry>& records, WakeSender out) {
  for (;;) {
    auto record = co_await records.recv();
    Wake wake;
    if (record) {
      wake = Wake{Wake::Kind::Record, launcher_entry(std::move(*record)), 0};
    } else if (record.error().kind == qnl_runtime::RecvError::Kind::Lagged) {
      wake = Wake{Wake::Kind::RecordsLagged, std::nullopt, record.error().skipped};
    } else {
      wake = Wake{Wake::Kind::RecordsClosed, std::nullopt, 0};
    }
    const bool last = wake.kind == Wake::Kind::RecordsClosed;
    if (!co_await out.send(std::move(wake)) || last) co_return;
  }
}

Task<void> pass_ingested(qnl_runtime::Receiver<qv_ai_c2::RuntimeLogEntry>& ingest, WakeSender out) {
  for (;;) {
    auto entry = co_await ingest.recv();
    const bool last = !entry;
    Wake wake{last ? Wake::Kind::IngestClosed : Wake::Kind::Ingested, std::move(entry), 0};
    if (!co_await out.send(std::move(wake)) || last) co_return;
  }
}

Task<void> pass_all(qnl_runtime::WatchReceiver<bool>& shutdown, qnl_runtime::Interval& timer,
                    qnl_runtime::BroadcastReceiver<proxy_utils::RuntimeLogEntry>& records,
                    qnl_runtime::Receiver<qv_ai_c2::RuntimeLogEntry>& ingest, WakeSender out) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto stopping = pass_shutdown(shutdown, out);
  auto ticking = pass_ticks(timer, out);
  auto logging = pass_records(records, out);
  auto ingesting = pass_ingested(ingest, out);
  auto all = std::move(stopping) && std::move(ticking) && std::move(logging) && std::move(ingesting);
  co_await std::move(all);
}

Task<void> flush_logging(qv_ai_c2::AgentChannel& channel, PendingRuntimeLogs& pending, std::string_view failure) {
  auto flushing = flush_runtime_log_batch(channel, pending);
  auto flushed = co_await std::move(flushing);
  if (!flushed) TLOG_DEBUG(kLogTarget, std::string(failure) + to_string(flushed.error()));
}

}  // namespace

Task<std::expected<void, qv_ai_c2::ChannelError>> flush_runtime_log_batch(qv_ai_c2::AgentChannel& channel,
                                                                         PendingRuntimeLogs& pending) {
  if (pending.entries.empty() || !channel.is_connected()) co_return std::expected<void, qv_ai_c2::ChannelError>{};
  qv_ai_c2::AgentRuntimeLogsPushedParams params{
      std::vector<qv_ai_c2::RuntimeLogEntry>(pending.entries.begin(), pending.entries.end())};
  auto sending = channel.notify(std::move(params));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  const std::uint64_t dropped = std::exchange(pending.dropped, 0);
  clear_pending_runtime_logs(pending);
  if (dropped > 0) {
    TLOG_WARN(kLogTarget, "Dropped oldest runtime logs while channel was offline to cap memory usage",
              log::field("dropped_count", dropped));
  }
  co_return std::expected<void, qv_ai_c2::ChannelError>{};
}

namespace {

Task<void> forwarding_loop(qv_ai_c2::AgentChannel& channel, qnl_runtime::Receiver<Wake>& wakes) {
  PendingRuntimeLogs pending;
  RecentRuntimeLogKeys recent;
  for (;;) {
    auto next = co_await wakes.recv();
    if (!next) co_return;
    Wake wake = std::move(*next);
    switch (wake.kind) {
      case Wake::Kind::Shutdown: {
        auto flushing = flush_logging(channel, pending, "Failed to flush runtime log batch on shutdown: ");
        co_await std::move(flushing);
        TLOG_DEBUG(kLogTarget, "Runtime log forwarding task shutting down");
        co_return;
      }
      case Wake::Kind::Tick: {
        if (!pending.entries.empty() && !channel.is_connected()) {
          TLOG_TRACE(kLogTarget, "Holding runtime logs while channel is offline",
                     log::field("pending", pending.entries.size()), log::field("dropped", pending.dropped));
        }
        auto flushing = flush_logging(channel, pending, "Failed to forward runtime logs: ");
        co_await std::move(flushing);
        break;
      }
      case Wake::Kind::Record:
        if (!should_forward_log_target(wake.entry->target)) break;
        [[fallthrough]];
      case Wake::Kind::Ingested: {
        enqueue_runtime_log(pending, recent, std::move(*wake.entry));
        if (pending.entries.size() >= kRuntimeLogFlushAt) {
          auto flushing = flush_logging(channel, pending, "Failed to forward runtime logs: ");
          co_await std::move(flushing);
        }
        break;
      }
      case Wake::Kind::RecordsLagged:
        TLOG_DEBUG(kLogTarget, "Runtime log forwarding receiver lagged", log::field("missed", wake.missed));
        break;
      case Wake::Kind::RecordsClosed:
        co_return;
      case Wake::Kind::IngestClosed:
        TLOG_DEBUG(kLogTarget, "Authenticator runtime log ingest stream closed");
        break;
    }
  }
}

}  // namespace

Task<void> forward_runtime_logs(AuthClient client, std::shared_ptr<qv_ai_c2::AgentChannel> channel,
                                qnl_runtime::WatchReceiver<bool> shutdown, qnl_wire::Uuid credential_id,
                                qnl_wire::Uuid instance_id, RuntimeLogTimings timings) {
  auto records = proxy_utils::subscribe_runtime_logs();
  qnl_runtime::Interval timer(timings.flush_period, qnl_runtime::MissedTick::Burst);
  co_await timer.tick();  // the first tick completes at once
  auto [sink, ingest] = qnl_runtime::bounded<qv_ai_c2::RuntimeLogEntry>(kRuntimeLogIngestCapacity);
  auto ingesting = ingest_authenticator_runtime_logs(std::move(client), credential_id, instance_id, std::move(sink),
                                                     shutdown, timings.resubscribe_pause);
  // Held, never cancelled: the ingest task ends on the same signal, or at its next send once the
  // receiving end below is gone.
  const qnl_runtime::TaskHandle ingest_task =
      qnl_runtime::spawn_task(co_await boost::asio::this_coro::executor, std::move(ingesting));
  (void)ingest_task;

  // One waiting place at a time: a busy loop holds the sources back (the ingest channel fills,
  // the log events lag) instead of queueing without bound.
  auto [out, wakes] = qnl_runtime::bounded<Wake>(1);
  auto looping = forwarding_loop(*channel, wakes);
  auto passing = pass_all(shutdown, timer, records, ingest, std::move(out));
  co_await qnl_runtime::race(std::move(looping), std::move(passing));
}

}  // namespace launcher
