#pragma once
// The posture routes of the local API, on the process's posture monitor (no credential needed;
// the loopback guard and the same-user check apply as everywhere):
//
//   GET  /posture/latest    200 the newest posture result as JSON; 204 before any
//   POST /posture/refresh   200 a posture collected now (and published); 500 {"error":"<text>"}
//   GET  /posture/events    server-sent "posture.updated" events: the newest result, then each new
//                           one (keep-alive comments every 15 s)
//
// Events (WARN, authenticator::handlers::posture): "failed to serialize initial posture event",
// "failed to serialize posture update event" {error}, "posture event subscriber lagged" {missed}.

#include <optional>

#include "qnl_net/router.hpp"
#include "qnl_net/sse.hpp"
#include "qnl_posture_evidence/posture_records.hpp"
#include "qnl_runtime/sync.hpp"

namespace authenticator {

qnl_net::Task<qnl_net::Response> posture_latest(qnl_net::Request request);
qnl_net::Task<qnl_net::Response> posture_refresh(qnl_net::Request request);
qnl_net::Task<qnl_net::Response> posture_events(qnl_net::Request request);

// The event source of the stream: `newest` first (when there is one), then the subscription's.
qnl_net::EventSource posture_event_stream(std::optional<qnl_posture_evidence::PostureData> newest,
                                          qnl_runtime::BroadcastReceiver<qnl_posture_evidence::PostureData> updates);

}  // namespace authenticator
