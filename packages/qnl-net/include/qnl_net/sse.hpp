#pragma once
// Server-sent events: the framing of one event, the streamed 200 answer with keep-alive comments,
// and a helper that turns a broadcast subscription into an event source.
//
//   auto source = qnl_net::broadcast_events<Snapshot>(std::move(subscription),
//       [](const Snapshot& s) { return qnl_net::named_json_event("posture.updated", write(s)); },
//       [](std::uint64_t missed) -> qnl_runtime::Task<std::optional<qnl_net::SseEvent>> {
//         log_lag(missed);
//         co_return std::nullopt;
//       });
//   co_return qnl_net::sse_response(std::move(source));
//
// One event is "event: <name>" LF, then "data: <text>" LF (one such line per line of the text),
// then an empty line. A keep-alive is the comment ":" + text, LF, LF, sent whenever the interval
// passes without an event; every event restarts the interval. When the client goes away the
// source is cancelled and dropped, which releases its subscription.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "qnl_net/router.hpp"
#include "qnl_runtime/sync.hpp"

namespace qnl_net {

struct SseEvent {
  std::string name;
  std::string data;
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// An event from a fixed name and its data text; refuses an empty name or one holding CR or LF.
std::expected<SseEvent, std::string> named_event(std::string_view name, std::string data);
// The same with data that is a JSON writer's result: its failure is passed back unchanged.
std::expected<SseEvent, std::string> named_json_event(std::string_view name,
                                                      std::expected<std::string, std::string> json);

// The bytes of one event.
std::string encode_event(const SseEvent& event);

struct KeepAlive {
  std::chrono::milliseconds interval{std::chrono::seconds(15)};
  std::string text;  // the comment after ':'
};

// The next event, or nullopt when the stream has ended. It may wait as long as it likes; it is
// cancelled when the client goes away.
using EventSource = std::function<Task<std::optional<SseEvent>>()>;

// 200, `content-type` "text/event-stream", `cache-control` "no-cache", chunked body.
Response sse_response(EventSource source, KeepAlive keep_alive = {});

// Events taken from `first` until it ends, then from `second`.
EventSource chain(EventSource first, EventSource second);
// A source that yields the given events (skipping none) and ends.
EventSource events_of(std::vector<SseEvent> events);

// One step of `broadcast_events`.
template <class T>
Task<std::optional<SseEvent>> next_broadcast_event(
    std::shared_ptr<qnl_runtime::BroadcastReceiver<T>> rx,
    std::function<std::optional<SseEvent>(const T&)> to_event,
    std::function<Task<std::optional<SseEvent>>(std::uint64_t)> on_lag) {
  while (true) {
    auto msg = co_await rx->recv();
    if (msg) {
      if (auto ev = to_event(*msg)) co_return ev;
      continue;
    }
    if (msg.error().kind == qnl_runtime::RecvError::Kind::Closed) co_return std::nullopt;
    if (on_lag) {
      if (auto ev = co_await on_lag(msg.error().skipped)) co_return ev;
    }
  }
}


// Turns a broadcast subscription into events: each message through `to_event` (nullopt: nothing
// sent for it), a lag through `on_lag` with the number of lost messages (it may send something in
// their place), the end of the channel ends the source.
template <class T>
EventSource broadcast_events(
    qnl_runtime::BroadcastReceiver<T> subscription,
    std::function<std::optional<SseEvent>(const T&)> to_event,
    std::function<Task<std::optional<SseEvent>>(std::uint64_t missed)> on_lag = nullptr) {
  auto rx = std::make_shared<qnl_runtime::BroadcastReceiver<T>>(std::move(subscription));
  return [rx, to_event = std::move(to_event), on_lag = std::move(on_lag)]() -> Task<std::optional<SseEvent>> {
    return next_broadcast_event<T>(rx, to_event, on_lag);
  };
}

}  // namespace qnl_net
