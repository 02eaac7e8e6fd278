#include "authenticator/http/router.hpp"

#include "authenticator/http/channel.hpp"
#include "authenticator/http/health.hpp"
#include "authenticator/http/middleware.hpp"
#include "authenticator/http/peer_user.hpp"
#include "authenticator/http/provider_routes.hpp"
#include "authenticator/http/posture_routes.hpp"
#include "proxy_utils/log.hpp"

namespace authenticator {

namespace {

// The same-user check's answer for one connection: its peer does not change, so the socket
// tables are read once per connection, not once per request.
struct PeerVerdict {
  bool same_user = false;
};

bool request_from_same_user(const RouterOptions& options, const qnl_net::Request& request) {
  if (request.connection) {
    if (const auto* known = request.connection->get<PeerVerdict>()) return known->same_user;
  }
  const std::uint16_t port = options.listen_port ? options.listen_port->load() : 0;
  const bool same = peer_is_same_user(request.remote_address, port, options.socket_tables, options.listen_ip);
  if (request.connection) request.connection->set(PeerVerdict{same});
  return same;
}

// Refuses, before any route, a request whose connection another user of this machine opened.
qnl_net::Task<qnl_net::Response> same_user_only(RouterOptions options, qnl_net::Request request, qnl_net::Next next) {
  if (!request_from_same_user(options, request)) {
    TLOG_WARN("authenticator::http::server", "refused a request from another user's connection",
              proxy_utils::log::field("peer", request.remote_address));
    co_return qnl_net::Response::text(403, "Forbidden");
  }
  qnl_net::Response response = co_await next(std::move(request));
  co_return response;
}

qnl_net::Task<qnl_net::Response> not_found(qnl_net::Request request) {
  (void)request;
  co_return qnl_net::Response::empty(404);
}

}  // namespace

qnl_net::Task<qnl_net::Response> health(ServiceState state, qnl_net::Request request) {
  (void)request;
  HealthWireResponse body{"ok",
                          std::string(kHealthServiceName),
                          state.pid,
                          std::string(state.version),
                          state.started_at,
                          state.profile,
                          state.bind_addr,
                          state.cloud_proxy_base_url,
                          state.db_path,
                          state.config_fingerprint};
  auto json = qnl_wire::encode_json(body);
  if (!json) co_return qnl_net::Response::text(500, to_string(json.error()));
  co_return qnl_net::Response::json(200, std::move(*json));
}

qnl_net::Task<qnl_net::Response> scan_trigger(ServiceState state, qnl_net::Request request) {
  (void)request;
  state.pack_refresh_trigger->wake();
  state.scan_trigger->wake();
  TLOG_INFO("authenticator::handlers::scan_trigger",
            "Enrollment scan trigger received; waking pack refresh and scan monitors");
  co_return qnl_net::Response::empty(204);
}

qnl_net::Router build_router(ServiceState state, RouterOptions options) {
  qnl_net::Router router;
  router.get("/health", qnl_net::with_state(state, health));
  router.put("/auth/session", qnl_net::with_state(state, auth_session));
  router.post("/agent-scan/trigger", qnl_net::with_state(state, scan_trigger));
  router.merge(channel_router(state));
  // The provider groups, each wrapped whole (the MCP fallback included) in the request context.
  router.nest("/anthropic", anthropic_router(state));
  router.nest("/openai", openai_router(state));
  router.nest("/mcp", mcp_router(state));
  router.get("/posture/latest", posture_latest);
  router.post("/posture/refresh", posture_refresh);
  router.get("/posture/events", posture_events);
  // The credential-required group: its layer runs for these paths whatever the method.
  qnl_net::Router required;
  required.get("/runtime-logs/events", qnl_net::with_state(state, runtime_log_events));
  add_cloud_api_routes(required, state);
  required.route_layer(qnl_net::layer_with_state(state, credential_required_middleware));
  router.merge(std::move(required));
  // Unrouted paths answer 404 as the default does, but behind the layer below.
  router.fallback(qnl_net::MethodSet(0xFFFF), not_found);
  // Outermost, over every route and the fallback.
  router.layer(qnl_net::layer_with_state(std::move(options), same_user_only));
  return router;
}

}  // namespace authenticator
