#pragma once
// The two middlewares of the local API (log target authenticator::http::middleware):
//
// `credential_required_middleware` (a route layer over the credential-required group): the
// request must name a credential (credential.hpp) that has, or can be given, a live session;
// otherwise 401 authentication_failed (a rejection record, or "failed to get active session for
// <id>: <error>"). On success the handler finds the credential as the request's
// `RequestCredential` extension and, when an instance was named too, the runtime log's
// `RequestContext` extension.
//
// `request_context_middleware` (over the provider groups): never rejects; attaches the
// `RequestContext` when the request names both a credential and an instance.
//
// Handlers pass `request_context_of(req)` to their RLOG_* calls (logs/request_context.hpp).

#include <optional>

#include "authenticator/http/state.hpp"
#include "authenticator/logs/runtime_log_hub.hpp"
#include "qnl_net/router.hpp"

namespace authenticator {

// The credential of a request that passed `credential_required_middleware`.
struct RequestCredential {
  qnl_wire::Uuid id;
};

qnl_net::Task<qnl_net::Response> credential_required_middleware(ServiceState state, qnl_net::Request request,
                                                                qnl_net::Next next);
qnl_net::Task<qnl_net::Response> request_context_middleware(qnl_net::Request request, qnl_net::Next next);

// The runtime-log context a middleware attached to the request, if any.
std::optional<RequestContext> request_context_of(const qnl_net::Request& request);

}  // namespace authenticator
