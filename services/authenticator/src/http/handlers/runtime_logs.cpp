// GET /runtime-logs/events: the caller's runtime log as server-sent events, a snapshot of its
// newest entries first ("runtime.logs.snapshot"), then each new entry of its credential and
// instance ("runtime.log.pushed"); after a lag, a fresh snapshot.

#include "authenticator/http/credential.hpp"
#include "authenticator/http/middleware.hpp"
#include "authenticator/http/router.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_net/extract.hpp"
#include "qnl_net/sse.hpp"

namespace authenticator {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "authenticator::handlers::runtime_logs";
constexpr qnl_net::QueryField kRuntimeLogQuery[] = {{"limit", qnl_net::QueryKind::U64, false}};
constexpr std::uint64_t kDefaultLimit = 200;
constexpr std::uint64_t kMaxLimit = 1000;

template <class T>
std::expected<std::string, std::string> written(const T& record) {
  auto json = qnl_wire::encode_json(record);
  if (!json) return std::unexpected(to_string(json.error()));
  return std::move(*json);
}

std::expected<qnl_net::SseEvent, std::string> snapshot_event(std::vector<RuntimeLogEntry> entries) {
  return qnl_net::named_json_event("runtime.logs.snapshot",
                                   written(qv_ai_c2::AuthenticatorRuntimeLogsSnapshotEvent{std::move(entries)}));
}

struct Caller {
  qnl_wire::Uuid credential_id;
  std::optional<qnl_wire::Uuid> instance_id;
  std::size_t limit = kDefaultLimit;
};

qnl_runtime::Task<std::vector<RuntimeLogEntry>> caller_snapshot(std::shared_ptr<RuntimeLogHub> hub, Caller caller) {
  if (!caller.instance_id) co_return std::vector<RuntimeLogEntry>{};
  auto entries = co_await hub->snapshot(caller.credential_id, *caller.instance_id, caller.limit);
  co_return entries;
}

qnl_runtime::Task<std::optional<qnl_net::SseEvent>> after_lag(std::shared_ptr<RuntimeLogHub> hub, Caller caller,
                                                            std::uint64_t missed) {
  TLOG_WARN(kTarget, "runtime log SSE subscriber lagged; resending snapshot", log::field("missed", missed),
            log::field("credential_id", qnl_wire::format_uuid(caller.credential_id)),
            log::field("instance_id", caller.instance_id ? qnl_wire::format_uuid(*caller.instance_id) : "none"));
  auto entries = co_await caller_snapshot(hub, caller);
  auto event = snapshot_event(std::move(entries));
  if (!event) {
    TLOG_WARN(kTarget, "failed to serialize runtime log snapshot after lag", log::error(event.error()));
    co_return std::nullopt;
  }
  co_return std::move(*event);
}

}  // namespace

qnl_net::Task<qnl_net::Response> runtime_log_events(ServiceState state, qnl_net::Request request) {
  const auto* credential = request.extension<RequestCredential>();
  if (credential == nullptr) co_return qnl_net::missing_extension("RequestCredential");
  auto query = qnl_net::read_query(request.query, kRuntimeLogQuery);
  if (!query) co_return std::move(query.error());

  Caller caller;
  caller.credential_id = credential->id;
  caller.instance_id = instance_id_from_headers(request.headers);
  const std::uint64_t limit = query->u64("limit").value_or(kDefaultLimit);
  caller.limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(limit, 1, kMaxLimit));

  // Subscribed before the snapshot, so nothing published in between is missed.
  auto subscription = state.runtime_logs->subscribe();
  auto entries = co_await caller_snapshot(state.runtime_logs, caller);
  auto first = snapshot_event(std::move(entries));
  if (!first) {
    TLOG_WARN(kTarget, "failed to serialize runtime log snapshot event", log::error(first.error()));
    first = qnl_net::SseEvent{"runtime.logs.snapshot", "{}"};
  }

  std::function<std::optional<qnl_net::SseEvent>(const RuntimeLogMessage&)> pushed =
      [caller](const RuntimeLogMessage& m) -> std::optional<qnl_net::SseEvent> {
    if (!caller.instance_id || m.context.credential_id != caller.credential_id ||
        m.context.instance_id != *caller.instance_id) {
      return std::nullopt;
    }
    auto event = qnl_net::named_json_event("runtime.log.pushed", written(qv_ai_c2::AuthenticatorRuntimeLogPushedEvent{m.entry}));
    if (!event) {
      TLOG_WARN(kTarget, "failed to serialize runtime log pushed event", log::error(event.error()));
      return std::nullopt;
    }
    return std::move(*event);
  };
  std::function<qnl_runtime::Task<std::optional<qnl_net::SseEvent>>(std::uint64_t)> lagged =
      [hub = state.runtime_logs, caller](std::uint64_t missed) { return after_lag(hub, caller, missed); };
  auto live = qnl_net::broadcast_events<RuntimeLogMessage>(std::move(subscription), std::move(pushed), std::move(lagged));
  co_return qnl_net::sse_response(qnl_net::chain(qnl_net::events_of({std::move(*first)}), std::move(live)));
}

}  // namespace authenticator
