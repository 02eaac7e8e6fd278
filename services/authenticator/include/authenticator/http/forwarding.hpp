#pragma once
// The road of an agent's provider or MCP request to the cloud proxy: the credential's session,
// one call (streamed or whole), one re-authentication and repeat when the cloud answers 401, the
// "proxy.request" record, and the local answer.
//
//   auto session = co_await authenticate_provider_request(state, req.headers, path);
//   if (!session) co_return std::move(session.error());            // 401 authentication_failed
//   co_return co_await forward_provider_request(ProviderForwardRequest{...});

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "authenticator/cloud_proxy/calls.hpp"
#include "authenticator/http/credential.hpp"
#include "authenticator/http/state.hpp"
#include "qnl_net/router.hpp"

namespace authenticator {

struct ProviderForwardRequest {
  ServiceState state;
  std::string provider;                       // "openai", "anthropic", "mcp"
  std::string route;                          // the local path
  std::string upstream_path;                  // used without `path_and_query`
  std::optional<std::string> path_and_query;  // the agent's, when the route passes it on
  qnl_net::Headers headers;
  qnl_wire::JsonValue body;
  qv_ai_core::SessionHandle session;
  std::optional<qnl_wire::Uuid> credential_id;
  bool streaming = false;
  std::optional<RequestContext> context;      // the runtime log's, when the request names one
};

qnl_runtime::Task<qnl_net::Response> forward_provider_request(ProviderForwardRequest request);

// A new session after the cloud refused the credential's token (status 401 and a credential):
// WARN "upstream returned 401, attempting reauthentication", the stale session dropped and a new
// one created under the session manager's lock; ERROR "reauthentication failed: <error>" and
// nothing when that fails.
qnl_runtime::Task<std::optional<qv_ai_core::SessionHandle>> reauthenticate_on_unauthorized(
    ServiceState state, std::optional<qnl_wire::Uuid> credential_id, std::uint16_t status,
    std::optional<RequestContext> context = std::nullopt);

struct ProxyRequestMetrics {
  std::string provider;
  std::string route;
  bool streaming = false;
  std::optional<std::uint16_t> status;
  std::uint64_t latency_ms = 0;
  std::uint64_t request_bytes = 0;
  std::optional<std::uint64_t> response_bytes;
  bool reauth_attempted = false;
  bool ok = false;
};

// INFO "proxy.request" (target authenticator::runtime) with provider, route, streaming, status
// ("401" or "none"), latency_ms, request_bytes, response_bytes ("1234" or "unknown"),
// reauth_attempted and outcome ("ok" or "error").
void log_proxy_request(const ProxyRequestMetrics& metrics, const std::optional<RequestContext>& context);

// The credential's session (cached or new); ERROR "failed to get session for <id>: <error>" and
// the 401 authentication_failed answer when there is none.
qnl_runtime::Task<std::expected<qv_ai_core::SessionHandle, qnl_net::Response>> session_for_credential(
    ServiceState state, qnl_wire::Uuid credential_id, std::optional<RequestContext> context = std::nullopt);

struct ProviderCaller {
  qv_ai_core::SessionHandle session;
  LocalCredential credential;
};

// The caller of a provider route and its session; a request without a credential gets the
// rejection record (context "provider_auth_rejected", no method, `path`) and the 401.
qnl_runtime::Task<std::expected<ProviderCaller, qnl_net::Response>> authenticate_provider_request(
    ServiceState state, qnl_net::Headers headers, std::string path);

}  // namespace authenticator
