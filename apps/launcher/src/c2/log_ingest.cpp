#include "launcher/runtime_log_forwarding.hpp"

#include "local_streams.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_runtime/race.hpp"
#include "qv_ai_c2/sse_stream.hpp"

namespace launcher {

namespace {

constexpr std::string_view kLogTarget = "launcher::c2::logs";
constexpr std::string_view kSnapshotEvent = "runtime.logs.snapshot";
constexpr std::string_view kPushedEvent = "runtime.log.pushed";

namespace log = proxy_utils::log;
using qnl_runtime::Task;
using EntrySink = qnl_runtime::Sender<qv_ai_c2::RuntimeLogEntry>;

qv_ai_c2::RuntimeLogEntry authenticator_entry(qv_ai_c2::AuthenticatorRuntimeLogEntry e) {
  return qv_ai_c2::RuntimeLogEntry{e.seq,
                                   e.ts,
                                   std::move(e.level),
                                   std::move(e.target),
                                   std::move(e.message),
                                   qv_ai_c2::RuntimeLogSource::Authenticator};
}

// False when the forwarder is gone.
Task<bool> pass_on(const EntrySink& sink, qv_ai_c2::AuthenticatorRuntimeLogEntry e) {
  qv_ai_c2::RuntimeLogEntry entry = authenticator_entry(std::move(e));
  auto sending = sink.send(std::move(entry));
  co_return co_await std::move(sending);
}

enum class StreamEnd : std::uint8_t { Finished, Reconnect };

// Reads one subscription's events until the stream ends or breaks (Reconnect), or the task must
// end (Finished: the shutdown signal changed, or the forwarder is gone).
Task<StreamEnd> read_stream(qv_ai_c2::SseEventStream& events, const EntrySink& sink,
                            qnl_runtime::WatchReceiver<bool>& shutdown) {
  for (;;) {
    auto stepping = c2::next_or_shutdown(shutdown, events);
    c2::StreamStep step = co_await std::move(stepping);
    switch (step.kind) {
      case c2::StreamStep::Kind::Shutdown:
        TLOG_DEBUG(kLogTarget, "Authenticator runtime log ingest task shutting down");
        co_return StreamEnd::Finished;
      case c2::StreamStep::Kind::Ended:
        TLOG_DEBUG(kLogTarget, "Authenticator runtime log stream ended, reconnecting");
        co_return StreamEnd::Reconnect;
      case c2::StreamStep::Kind::Failed:
        TLOG_WARN(kLogTarget, "Authenticator runtime log stream parse error: " + step.error);
        co_return StreamEnd::Reconnect;
      case c2::StreamStep::Kind::Event:
        break;
    }
    const qv_ai_c2::SseEvent& event = *step.event;
    const std::string_view name = event.event ? std::string_view(*event.event) : std::string_view("message");
    std::vector<qv_ai_c2::AuthenticatorRuntimeLogEntry> entries;
    if (name == kSnapshotEvent) {
      auto snapshot = qnl_wire::from_json<qv_ai_c2::AuthenticatorRuntimeLogsSnapshotEvent>(event.data);
      if (!snapshot) {
        TLOG_WARN(kLogTarget, "Failed to decode authenticator runtime log snapshot",
                  log::error(qnl_wire::to_string(snapshot.error())));
        continue;
      }
      entries = std::move(snapshot->entries);
    } else if (name == kPushedEvent) {
      auto pushed = qnl_wire::from_json<qv_ai_c2::AuthenticatorRuntimeLogPushedEvent>(event.data);
      if (!pushed) {
        TLOG_WARN(kLogTarget, "Failed to decode authenticator runtime log pushed event",
                  log::error(qnl_wire::to_string(pushed.error())));
        continue;
      }
      entries.push_back(std::move(pushed->entry));
    } else {
      continue;
    }
    for (auto& e : entries) {
      auto passing = pass_on(sink, std::move(e));
      if (!co_await std::move(passing)) {
        TLOG_DEBUG(kLogTarget, "Authenticator runtime log ingest channel closed");
        co_return StreamEnd::Finished;
      }
    }
  }
}

}  // namespace

Task<void> ingest_authenticator_runtime_logs(AuthClient client, qnl_wire::Uuid credential_id, qnl_wire::Uuid instance_id,
                                             EntrySink sink, qnl_runtime::WatchReceiver<bool> shutdown,
                                             std::chrono::milliseconds pause) {
  for (;;) {
    auto changed = shutdown.changed();
    auto subscribing = subscribe_runtime_log_events(client, credential_id, instance_id);
    auto first = co_await qnl_runtime::race(std::move(changed), std::move(subscribing));
    if (first.index() == 0) {
      TLOG_DEBUG(kLogTarget, "Authenticator runtime log ingest task shutting down");
      co_return;
    }
    auto subscription = std::move(std::get<1>(first));
    if (!subscription) {
      TLOG_WARN(kLogTarget, "Failed to connect to authenticator runtime log stream: " + subscription.error().message());
    } else {
      qnl_net::HttpClient stream_client = std::move(subscription->client);
      qv_ai_c2::SseEventStream events(qv_ai_c2::response_frames(std::move(subscription->response)));
      auto reading = read_stream(events, sink, shutdown);
      if (co_await std::move(reading) == StreamEnd::Finished) co_return;
      // The old connection is closed after the pause.
      auto pausing = c2::sleep_or_shutdown(shutdown, pause);
      if (co_await std::move(pausing)) co_return;
      continue;
    }
    auto pausing = c2::sleep_or_shutdown(shutdown, pause);
    if (co_await std::move(pausing)) co_return;
  }
}

}  // namespace launcher
