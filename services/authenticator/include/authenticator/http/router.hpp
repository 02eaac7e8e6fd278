#pragma once
// The local API: one router built per service start from the state, every handler on its own
// copy of it.
//
//   GET  /health                {"status":"ok","service":"qv-ai-local-proxy",...} (health.hpp)
//   PUT  /auth/session?credential_id=<uuid>
//                               {"result":"success"}; 400/401 {"result":"error","error":"..."}
//   POST /agent-scan/trigger    204; wakes the pack-refresh and agent-scan monitors
//   GET  /runtime-logs/events   the caller's runtime log as server-sent events (credential required)
//   GET  /channel/events, POST /channel/messages   the channel relay (channel.hpp)
//   the provider routes and the launcher's cloud calls (provider_routes.hpp)
//   GET  /posture/latest, POST /posture/refresh, GET /posture/events (posture_routes.hpp)
// Anything else: 404 with no body; a known path with another method: 405.
//
// The router refuses, with 403 and before any route, a request whose connection was opened by
// another user of this machine (the owner of the peer's socket, see peer_user.hpp).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "authenticator/http/state.hpp"
#include "qnl_net/router.hpp"
#include "qnl_net/socket_addr.hpp"

namespace authenticator {

struct RouterOptions {
  // The port the service listens on, known once it is bound (the peer check needs it).
  std::shared_ptr<const std::atomic<std::uint16_t>> listen_port;
  // Where the kernel's socket tables are read ("/proc/net"; a recorded copy in tests).
  std::filesystem::path socket_tables = "/proc/net";
  // The address the service listens on (the peer check asks the kernel about the one socket when
  // it is a single address, not the unspecified one).
  std::optional<qnl_net::IpAddr> listen_ip;
};

qnl_net::Router build_router(ServiceState state, RouterOptions options);

// The handlers, each on its own copy of the state.
qnl_net::Task<qnl_net::Response> health(ServiceState state, qnl_net::Request request);
qnl_net::Task<qnl_net::Response> scan_trigger(ServiceState state, qnl_net::Request request);
qnl_net::Task<qnl_net::Response> auth_session(ServiceState state, qnl_net::Request request);
qnl_net::Task<qnl_net::Response> runtime_log_events(ServiceState state, qnl_net::Request request);

}  // namespace authenticator
