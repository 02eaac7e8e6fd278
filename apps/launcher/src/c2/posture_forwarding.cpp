#include "launcher/posture_forwarding.hpp"

#include "local_streams.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_runtime/race.hpp"
#include "qv_ai_c2/sse_stream.hpp"

namespace launcher {

namespace {

constexpr std::string_view kLogTarget = "launcher::c2::lifecycle";
constexpr std::string_view kPostureEvent = "posture.updated";

namespace log = proxy_utils::log;
using qnl_runtime::Task;

// An open posture stream with the client it came through.
struct OpenStream {
  qnl_net::HttpClient client;
  qv_ai_c2::SseEventStream events;
};

Task<std::expected<void, qv_ai_c2::ChannelError>> send_posture(qv_ai_c2::AgentChannel& channel,
                                                              qnl_wire::JsonValue posture) {
  qv_ai_c2::AgentPostureUpdatedParams params{std::move(posture)};
  auto sending = channel.notify(std::move(params));
  co_return co_await std::move(sending);
}

// How a read of the stream ended.
enum class StreamEnd : std::uint8_t { Shutdown, Reconnect };

// Forwards the stream's posture updates until it ends or breaks (Reconnect) or the shutdown signal
// changes (Shutdown).
Task<StreamEnd> forward_stream(qv_ai_c2::AgentChannel& channel, qnl_runtime::WatchReceiver<bool>& shutdown,
                               qv_ai_c2::SseEventStream& events) {
  for (;;) {
    auto stepping = c2::next_or_shutdown(shutdown, events);
    c2::StreamStep step = co_await std::move(stepping);
    switch (step.kind) {
      case c2::StreamStep::Kind::Shutdown:
        TLOG_DEBUG(kLogTarget, "Posture forwarding task shutting down");
        co_return StreamEnd::Shutdown;
      case c2::StreamStep::Kind::Ended:
        TLOG_DEBUG(kLogTarget, "Posture stream ended, reconnecting");
        co_return StreamEnd::Reconnect;
      case c2::StreamStep::Kind::Failed:
        TLOG_WARN(kLogTarget, "Posture stream parse error: " + step.error);
        co_return StreamEnd::Reconnect;
      case c2::StreamStep::Kind::Event:
        break;
    }
    const qv_ai_c2::SseEvent& event = *step.event;
    if (!event.event || *event.event != kPostureEvent) continue;
    auto posture = read_posture_data(event.data);
    if (!posture) {
      TLOG_WARN(kLogTarget, "Failed to decode posture SSE payload", log::error(posture.error().alternate()));
      continue;
    }
    // The launcher holds postures in the local service's JSON form, which is also the wire form.
    qnl_wire::JsonValue wire = std::move(*posture);
    auto waiting = wait_for_connection(channel, shutdown);
    if (!co_await std::move(waiting)) {
      TLOG_DEBUG(kLogTarget, "Posture forwarding task shutting down before posture update send");
      co_return StreamEnd::Shutdown;
    }
    auto sending = send_posture(channel, std::move(wire));
    auto sent = co_await std::move(sending);
    if (sent) {
      TLOG_DEBUG(kLogTarget, "Forwarded posture update to cloud");
    } else {
      TLOG_DEBUG(kLogTarget, "Failed to forward posture update: " + to_string(sent.error()));
    }
  }
}

}  // namespace

Task<bool> wait_for_connection(qv_ai_c2::AgentChannel& channel, qnl_runtime::WatchReceiver<bool>& shutdown) {
  if (channel.is_connected()) co_return true;
  auto changed = shutdown.changed();
  auto connected = channel.wait_connected();
  auto first = co_await qnl_runtime::race(std::move(changed), std::move(connected));
  co_return first.index() == 1;
}

Task<void> posture_forwarding_task(AuthClient client, std::shared_ptr<qv_ai_c2::AgentChannel> channel,
                                   qnl_runtime::WatchReceiver<bool> shutdown,
                                   std::optional<qnl_wire::JsonValue> initial_posture, std::chrono::milliseconds pause) {
  if (initial_posture) {
    auto waiting = wait_for_connection(*channel, shutdown);
    if (!co_await std::move(waiting)) {
      TLOG_DEBUG(kLogTarget, "Posture forwarding task shutting down before initial posture send");
      co_return;
    }
    auto sending = send_posture(*channel, std::move(*initial_posture));
    auto sent = co_await std::move(sending);
    if (sent) {
      TLOG_DEBUG(kLogTarget, "Sent initial posture to cloud");
    } else {
      TLOG_DEBUG(kLogTarget, "Failed to send initial posture to cloud: " + to_string(sent.error()));
    }
  }
  for (;;) {
    auto changed = shutdown.changed();
    auto subscribing = subscribe_posture_events(client);
    auto first = co_await qnl_runtime::race(std::move(changed), std::move(subscribing));
    if (first.index() == 0) {
      TLOG_DEBUG(kLogTarget, "Posture forwarding task shutting down");
      co_return;
    }
    auto subscription = std::move(std::get<1>(first));
    if (!subscription) {
      TLOG_WARN(kLogTarget, "Failed to connect to posture event stream: " + subscription.error().message());
      auto pausing = c2::sleep_or_shutdown(shutdown, pause);
      if (co_await std::move(pausing)) co_return;
      continue;
    }
    OpenStream stream{std::move(subscription->client),
                      qv_ai_c2::SseEventStream(qv_ai_c2::response_frames(std::move(subscription->response)))};
    auto forwarding = forward_stream(*channel, shutdown, stream.events);
    if (co_await std::move(forwarding) == StreamEnd::Shutdown) co_return;
    // The old connection stays open during the pause.
    auto pausing = c2::sleep_or_shutdown(shutdown, pause);
    if (co_await std::move(pausing)) co_return;
  }
}

}  // namespace launcher
