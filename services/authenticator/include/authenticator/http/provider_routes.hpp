#pragma once
// The routes that carry an agent's traffic and the launcher's calls to the cloud proxy:
//
//   POST /openai/v1/chat/completions     -> openai/v1/chat/completions (the agent's query kept)
//   POST /anthropic/v1/messages          -> anthropic/v1/messages; an Anthropic OAuth bearer of
//                                           the agent goes along as `fwd-auth-bearer`
//   POST /mcp, /mcp/<path>               -> api/mcp, api/mcp/<path> (never streamed; a dot
//                                           segment answers 400)
//   GET  /mcp/mcp-servers/cfg            -> api/mcp-servers/cfg
// each behind the request-context middleware (never rejects), and, behind the
// credential-required middleware:
//   POST /api/policy/evaluate            -> api/policies/evaluate-session
//   GET  /api/agent/flags/{flag_key}     -> api/agent/flags/<key as one encoded segment>
//   POST /api/agent/capture              -> api/agent/capture (status only)
//   GET  /api/projects/check?slug=<s>    -> api/projects/check?slug=<s>
//
// Every call is made with the credential's session and repeated once, with a new session, when
// the cloud answers 401.

#include "authenticator/http/state.hpp"
#include "qnl_net/router.hpp"

namespace authenticator {

// The three provider groups, each wrapped whole in the request-context middleware.
qnl_net::Router anthropic_router(const ServiceState& state);
qnl_net::Router openai_router(const ServiceState& state);
qnl_net::Router mcp_router(const ServiceState& state);

// The launcher's calls, to be wrapped in the credential-required middleware.
void add_cloud_api_routes(qnl_net::Router& required, const ServiceState& state);

qnl_net::Task<qnl_net::Response> openai_chat_completions(ServiceState state, qnl_net::Request request);
qnl_net::Task<qnl_net::Response> anthropic_messages(ServiceState state, qnl_net::Request request);
qnl_net::Task<qnl_net::Response> forward_mcp(ServiceState state, qnl_net::Request request);
qnl_net::Task<qnl_net::Response> mcp_server_configs(ServiceState state, qnl_net::Request request);
qnl_net::Task<qnl_net::Response> evaluate_policy(ServiceState state, qnl_net::Request request);
qnl_net::Task<qnl_net::Response> evaluate_agent_flag(ServiceState state, qnl_net::Request request);
qnl_net::Task<qnl_net::Response> capture_agent_event(ServiceState state, qnl_net::Request request);
qnl_net::Task<qnl_net::Response> check_project(ServiceState state, qnl_net::Request request);

// True when a segment of `path` is "." or "..", also percent-encoded.
bool has_dot_segment(std::string_view path);

}  // namespace authenticator
