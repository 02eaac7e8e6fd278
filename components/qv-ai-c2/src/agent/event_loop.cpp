// The receiving half of the channel: one event stream open at a time, each event's data read as
// a message and dispatched before the next is read, reconnection after fixed delays.
#include "proxy_utils/log.hpp"
#include "qnl_runtime/race.hpp"
#include "qv_ai_c2/agent_channel.hpp"
#include "qv_ai_c2/sse_stream.hpp"

namespace qv_ai_c2 {

namespace {
constexpr std::string_view kTarget = "qv_ai_c2::agent::event_loop";
namespace log = proxy_utils::log;
using qnl_runtime::Task;

ChannelError connection_failed(std::string text) {
  return ChannelError(ChannelError::Text{ChannelError::TextKind::ConnectionFailed, std::move(text)});
}

// What ended one stream: shutdown (nullopt), or StreamEnded / ConnectionFailed.
using StreamEnd = std::optional<ChannelError>;
}  // namespace

qnl_runtime::Task<std::expected<void, ChannelError>> AgentChannel::run_sse_loop() {
  using Result = std::expected<void, ChannelError>;
  auto self = shared_from_this();
  qnl_runtime::WatchReceiver<bool> shutdown = shutdown_rx_;
  for (;;) {
    if (shutdown.borrow()) {
      set_connected(false);
      co_return Result{};
    }
    TLOG_INFO(kTarget, "Connecting to SSE stream", log::field("url", events_url_.href()));
    set_connected(false);

    // One connection attempt.
    qnl_net::ClientRequest request;
    request.method = qnl_net::Method::Get;
    request.url = events_url_.href();
    request.headers.add("Accept", "text/event-stream");
    request.headers.add("x-tarnu-credential-id", qnl_wire::format_uuid(credential_id_));
    request.headers.add("x-tarnu-device-id", qnl_wire::format_uuid(address_.device_id));
    request.headers.add("x-tarnu-instance-id", qnl_wire::format_uuid(address_.instance_id));
    request.headers.add("x-tarnu-version", version_);
    auto sending = client_.send(std::move(request));
    auto answer = co_await std::move(sending);

    std::optional<ChannelError> failed;
    std::optional<qnl_net::ClientResponse> response;
    if (!answer) {
      failed = ChannelError(ChannelError::Http{qnl_error::Error::from(std::move(answer.error()))});
    } else if (answer->status() >= 200 && answer->status() <= 299) {
      response.emplace(std::move(*answer));
    } else if (answer->status() == 401 || answer->status() == 403) {
      auto reading = answer->read_all();
      auto body = co_await std::move(reading);
      // A body that cannot be read or is not a refusal reason counts as a plain refusal.
      ChannelDeniedReason reason = ChannelDeniedReason::access_denied();
      if (body) {
        if (auto read = qnl_wire::from_json<ChannelDeniedReason>(*body)) reason = std::move(*read);
      }
      failed = ChannelError(ChannelError::Forbidden{std::move(reason)});
    } else {
      auto reading = answer->text();
      auto text = co_await std::move(reading);
      failed = connection_failed("SSE connect failed: HTTP " + answer->status_line() + ": " + (text ? *text : std::string()));
    }

    if (failed) {
      set_connected(false);
      if (is_retryable(*failed)) {
        TLOG_WARN(kTarget, "Failed to connect to SSE, retrying...", log::error(to_string(*failed)));
        co_await wait(config_.reconnect_after_failure);
        continue;
      }
      if (!failed->get<ChannelError::Forbidden>()) {
        TLOG_ERROR(kTarget, "Fatal SSE connection error, not retrying", log::error(to_string(*failed)));
      }
      co_return Result(std::unexpected(std::move(*failed)));
    }

    TLOG_INFO(kTarget, "Connected to SSE stream");
    set_connected(true);
    StreamEnd ended;
    {
      SseEventStream stream(response_chunks(std::move(*response)), kMaxAnswerBody);
      response.reset();
      for (;;) {
        if (shutdown.has_changed() || shutdown.sender_gone()) {
          TLOG_INFO(kTarget, "Shutdown signal received");
          break;
        }
        auto stop = shutdown.changed();
        auto next = stream.next_event();
        auto first = co_await qnl_runtime::race(std::move(stop), std::move(next));
        // The shutdown signal is looked at first, also when an item came at the same time.
        if (first.index() == 0 || shutdown.has_changed() || shutdown.sender_gone()) {
          TLOG_INFO(kTarget, "Shutdown signal received");
          break;
        }
        SseEventStream::Item item = std::move(std::get<1>(first));
        if (!item) {
          ended = ChannelError(ChannelError::Simple::StreamEnded);
          break;
        }
        if (!*item) {
          const SseError& error = item->error();
          if (const auto* s = std::get_if<SseError::Stream>(&error.value)) {
            ended = connection_failed("SSE stream transport error: " + s->error.message());
            break;
          }
          TLOG_WARN(kTarget, "SSE parse error", log::error(to_string(error)));
          continue;
        }
        SseEvent& event = **item;
        if (event.event) {
          TLOG_TRACE(kTarget, "Received SSE event", log::field("event_type", *event.event));
        } else {
          TLOG_TRACE(kTarget, "Received SSE event");
        }
        auto message = Message::parse(event.data);
        if (!message) {
          TLOG_WARN(kTarget, "Failed to parse SSE event as message", log::error(message.error()),
                    log::field("data", event.data));
          continue;
        }
        auto dispatching = dispatch_message(std::move(*message));
        co_await std::move(dispatching);
      }
    }
    set_connected(false);
    if (!ended) co_return Result{};
    if (ended->get<ChannelError::Simple>()) {
      TLOG_WARN(kTarget, "SSE stream ended, reconnecting...");
    } else {
      TLOG_WARN(kTarget, "SSE error, reconnecting...", log::error(to_string(*ended)));
    }
    co_await wait(config_.reconnect_after_end);
  }
}

namespace {
// The clean-up, held (without ticking) once the shutdown signal stopped it, so that only the
// loop's end ends the race below.
Task<void> cleanup_until_dropped(PendingRequests pending, qnl_runtime::WatchReceiver<bool> shutdown,
                                 std::chrono::nanoseconds period) {
  co_await run_pending_cleanup(std::move(pending), std::move(shutdown), period);
  for (;;) co_await qnl_runtime::sleep(std::chrono::hours(24));
}
}  // namespace

qnl_runtime::Task<std::expected<void, ChannelError>> AgentChannel::run_event_loop() {
  auto self = shared_from_this();
  TLOG_INFO(kTarget, "Starting AgentChannel event loop");
  auto looping = run_sse_loop();
  auto cleaning = cleanup_until_dropped(pending_, shutdown_rx_, config_.cleanup_period);
  auto first = co_await qnl_runtime::race(std::move(looping), std::move(cleaning));
  pending_.fail_all(ChannelError(ChannelError::Simple::Closed));
  if (first.index() == 0) co_return std::move(std::get<0>(first));
  co_return std::expected<void, ChannelError>{};
}

}  // namespace qv_ai_c2
