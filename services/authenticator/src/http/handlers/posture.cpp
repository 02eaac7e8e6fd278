#include "authenticator/http/posture_routes.hpp"

#include "authenticator/posture/monitor.hpp"
#include "proxy_utils/log.hpp"

namespace authenticator {

namespace pe = qnl_posture_evidence;

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "authenticator::handlers::posture";

std::expected<qnl_net::SseEvent, std::string> posture_event(const pe::PostureData& p) {
  auto json = qnl_wire::encode_json(p);
  if (!json) return qnl_net::named_json_event("posture.updated", std::unexpected(to_string(json.error())));
  return qnl_net::named_json_event("posture.updated", std::move(*json));
}

qnl_runtime::Task<std::optional<qnl_net::SseEvent>> after_lag(std::uint64_t missed) {
  TLOG_WARN(kTarget, "posture event subscriber lagged", log::field("missed", missed));
  co_return std::nullopt;
}

}  // namespace

qnl_net::EventSource posture_event_stream(std::optional<pe::PostureData> newest,
                                          qnl_runtime::BroadcastReceiver<pe::PostureData> updates) {
  std::vector<qnl_net::SseEvent> first;
  if (newest) {
    auto event = posture_event(*newest);
    if (event) {
      first.push_back(std::move(*event));
    } else {
      TLOG_WARN(kTarget, "failed to serialize initial posture event", log::error(event.error()));
    }
  }
  std::function<std::optional<qnl_net::SseEvent>(const pe::PostureData&)> update =
      [](const pe::PostureData& p) -> std::optional<qnl_net::SseEvent> {
    auto event = posture_event(p);
    if (!event) {
      TLOG_WARN(kTarget, "failed to serialize posture update event", log::error(event.error()));
      return std::nullopt;
    }
    return std::move(*event);
  };
  std::function<qnl_runtime::Task<std::optional<qnl_net::SseEvent>>(std::uint64_t)> lagged = after_lag;
  auto live = qnl_net::broadcast_events<pe::PostureData>(std::move(updates), std::move(update), std::move(lagged));
  return qnl_net::chain(qnl_net::events_of(std::move(first)), std::move(live));
}

qnl_net::Task<qnl_net::Response> posture_latest(qnl_net::Request request) {
  (void)request;
  auto newest = co_await latest_posture_snapshot();
  if (!newest) co_return qnl_net::Response::empty(204);
  auto json = qnl_wire::encode_json(*newest);
  if (!json) co_return qnl_net::Response::text(500, to_string(json.error()));
  co_return qnl_net::Response::json(200, std::move(*json));
}

qnl_net::Task<qnl_net::Response> posture_refresh(qnl_net::Request request) {
  (void)request;
  auto fresh = co_await refresh_posture_snapshot();
  if (!fresh) {
    qnl_wire::JsonValue::Object body;
    body.emplace_back("error", fresh.error().message());
    co_return qnl_net::Response::json(500, qnl_wire::to_json(qnl_wire::JsonValue(std::move(body))));
  }
  auto json = qnl_wire::encode_json(*fresh);
  if (!json) co_return qnl_net::Response::text(500, to_string(json.error()));
  co_return qnl_net::Response::json(200, std::move(*json));
}

qnl_net::Task<qnl_net::Response> posture_events(qnl_net::Request request) {
  (void)request;
  // Subscribed before the newest is read: nothing published in between is lost.
  auto updates = co_await subscribe_posture_updates();
  auto newest = co_await latest_posture_snapshot();
  co_return qnl_net::sse_response(posture_event_stream(std::move(newest), std::move(updates)));
}

}  // namespace authenticator
