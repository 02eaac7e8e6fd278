#pragma once
// The command-and-control channel relay (log target authenticator::handlers::channel):
//
//   GET  /channel/events     the cloud's event stream for the caller's credential, its bytes
//                            passed on unchanged as they arrive (200, text/event-stream)
//   POST /channel/messages   one JSON message posted to the cloud; the cloud's status and JSON
//                            answer (or no body) come back
//
// The caller names its credential in `x-tarnu-credential-id` (or, only when that header is
// absent, `x-tarnu-device-id`); 400 {"error":"missing credential-id header"} or
// {"error":"invalid credential-id"} otherwise. A readable `x-tarnu-instance-id` makes the relay's
// log events reach that instance's runtime log. Each cloud call carries the credential's bearer
// token and a DPoP proof for its method and URL, the caller's credential, instance and version
// headers, and the service's own device id. Nothing is retried: the cloud's status, 401
// included, goes back as it came.

#include <expected>
#include <optional>
#include <string>

#include "authenticator/http/state.hpp"
#include "authenticator/logs/runtime_log_hub.hpp"
#include "qnl_net/router.hpp"
#include "qnl_net/url.hpp"

namespace authenticator {

// The credential of a channel request, or the finished 400 answer.
std::expected<qnl_wire::Uuid, qnl_net::Response> channel_credential_id(const qnl_net::Headers& headers);

// Adds, in this order: the caller's `x-tarnu-credential-id` (unchanged, when sent), the service's
// `x-tarnu-device-id`, the caller's `x-tarnu-instance-id` and `x-tarnu-version` (when sent).
void forward_identity_headers(qnl_net::Headers& outgoing, const qnl_net::Headers& incoming,
                              const qnl_wire::Uuid& device_id);

// "channel/events" and "channel/messages" resolved against the cloud proxy's base URL. Failure:
// "failed to build URL for <path>" over the parser's reason.
qnl_error::Result<qnl_net::Url> channel_events_url(const CloudProxyClient& cloud);
qnl_error::Result<qnl_net::Url> channel_messages_url(const CloudProxyClient& cloud);

// The two proofs of one cloud call.
struct ChannelAuth {
  std::string authorization;  // "Bearer <access token>"
  std::string dpop;
};

// The credential's session (the cached one, or a new one) and a proof for `method` and `url`;
// otherwise the answer the route gives: 401 {"error":"authentication required"} or 500
// {"error":"auth error"}, each after its ERROR event (under `context` when there is one).
qnl_runtime::Task<std::expected<ChannelAuth, qnl_net::Response>> authorize_channel_request(
    ServiceState state, qnl_wire::Uuid credential_id, std::string method, qnl_net::Url url,
    std::optional<RequestContext> context);

qnl_net::Task<qnl_net::Response> channel_events(ServiceState state, qnl_net::Request request);
qnl_net::Task<qnl_net::Response> channel_messages(ServiceState state, qnl_net::Request request);

// The routes above, without any middleware.
qnl_net::Router channel_router(const ServiceState& state);

}  // namespace authenticator
