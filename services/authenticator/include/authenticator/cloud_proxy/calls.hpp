#pragma once
// Calls of the local service to the cloud proxy made with a credential's session: each carries
// "authorization: Bearer <access token>" and a DPoP proof of the session key for its method and
// URL (query and fragment left out).
//
//   ForwardInputs in{body, agent_headers, "openai/v1/chat/completions", "/openai/v1/chat/completions?x=1", handle};
//   auto whole = co_await cloud_forward_request(cloud, std::move(in));          // {JSON, status}
//   auto open = co_await cloud_forward_request_streaming(cloud, std::move(in)); // body unread
//   auto flag = co_await cloud_evaluate_agent_flag(cloud, handle, "a/b");        // api/agent/flags/a%2Fb
//
// A forwarded request is a POST of the body's compact JSON ("content-type: application/json")
// with the agent's headers, less its credentials, its Host, its body framing and content
// negotiation and every hop-by-hop header (see `is_unforwarded_request_header`), plus the cloud's
// `host`. Paths resolve against the base URL as relative references: a base without a final "/"
// loses its last segment.
//
// Failures are chains whose outermost message says which step failed ("failed to build URL for
// <path>", "failed to call cloud proxy", "failed to parse cloud proxy response (status 401
// Unauthorized)", ...); no status is a failure here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "authenticator/cloud_proxy/client.hpp"
#include "qnl_net/client.hpp"
#include "qnl_wire/value.hpp"
#include "qv_ai_core/session.hpp"

namespace authenticator {

// An upstream answer read whole as one JSON value.
struct UpstreamJson {
  qnl_wire::JsonValue value;
  std::uint16_t status = 0;
};

// `path` resolved against the base URL. Failure: "failed to build URL for <path>".
qnl_error::Result<qnl_net::Url> join_cloud_url(const CloudProxyClient& cloud, std::string_view path);

// The URL of a forwarded request: with the agent's path-and-query, its path (leading "/"
// removed) resolved against the base and its query kept (or none); without it, `path`.
qnl_error::Result<qnl_net::Url> cloud_forward_url(const CloudProxyClient& cloud,
                                                  const std::optional<std::string>& path_and_query,
                                                  std::string_view path);

// True for the request headers that never go to the cloud: host, x-api-key, content-type,
// authorization, content-length, accept-encoding, x-stainless-helper-method, expect and the
// hop-by-hop headers (connection, keep-alive, proxy-connection, te, trailer, transfer-encoding,
// upgrade, proxy-authorization). Any letter case.
bool is_unforwarded_request_header(std::string_view name);
// True for the upstream answer's headers that never reach the local caller: te, upgrade,
// trailers, keep-alive, connection, transfer-encoding, proxy-authenticate, proxy-authorization,
// content-length. Any letter case.
bool is_unforwarded_response_header(std::string_view name);

struct ForwardInputs {
  qnl_wire::JsonValue body;
  qnl_net::Headers headers;                   // the agent's
  std::string path;                           // used without `path_and_query`
  std::optional<std::string> path_and_query;  // "/mcp/sse?session=1"
  qv_ai_core::SessionHandle session;
};

qnl_runtime::Task<qnl_error::Result<qnl_net::ClientRequest>> build_cloud_forward_request(const CloudProxyClient& cloud,
                                                                                        ForwardInputs inputs);
// Sends and reads the whole answer as JSON ("failed to call cloud proxy", "failed to parse cloud
// proxy response (status ...)").
qnl_runtime::Task<qnl_error::Result<UpstreamJson>> cloud_forward_request(const CloudProxyClient& cloud,
                                                                        ForwardInputs inputs);
// Sends and returns the answer with its body unread ("failed to call cloud proxy (streaming)").
qnl_runtime::Task<qnl_error::Result<qnl_net::ClientResponse>> cloud_forward_request_streaming(
    const CloudProxyClient& cloud, ForwardInputs inputs);

// The service's own calls for the launcher.
// GET api/agent/flags/<key>, the key one encoded path segment.
qnl_runtime::Task<qnl_error::Result<UpstreamJson>> cloud_evaluate_agent_flag(const CloudProxyClient& cloud,
                                                                            qv_ai_core::SessionHandle session,
                                                                            std::string flag_key);
// POST api/policies/evaluate-session.
qnl_runtime::Task<qnl_error::Result<UpstreamJson>> cloud_evaluate_session_policy(const CloudProxyClient& cloud,
                                                                                qv_ai_core::SessionHandle session,
                                                                                qnl_wire::JsonValue body);
// POST api/agent/capture; the answer's body is not read.
qnl_runtime::Task<qnl_error::Result<std::uint16_t>> cloud_capture_agent_event(const CloudProxyClient& cloud,
                                                                             qv_ai_core::SessionHandle session,
                                                                             qnl_wire::JsonValue body);
// GET api/mcp-servers/cfg.
qnl_runtime::Task<qnl_error::Result<UpstreamJson>> cloud_mcp_server_configs(const CloudProxyClient& cloud,
                                                                           qv_ai_core::SessionHandle session);
// GET api/projects/check?slug=<slug> (form-encoded; the proof names the URL without it).
qnl_runtime::Task<qnl_error::Result<UpstreamJson>> cloud_check_project(const CloudProxyClient& cloud,
                                                                      qv_ai_core::SessionHandle session,
                                                                      std::string slug);

// "<code> <reason>" as the parse failures show it ("401 Unauthorized", "599 <unknown status code>").
std::string status_with_reason(std::uint16_t status);

// The flag key as one path segment: every byte outside A-Z a-z 0-9 - . _ ~ percent-encoded, and
// the dots of "." and ".." too.
std::string flag_key_segment(std::string_view key);

}  // namespace authenticator
