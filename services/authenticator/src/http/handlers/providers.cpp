// The provider routes: chat completions, messages, MCP forwarding and the MCP server
// configurations.

#include "authenticator/http/forwarding.hpp"
#include "authenticator/http/middleware.hpp"
#include "authenticator/http/provider_routes.hpp"
#include "authenticator/http/upstream_response.hpp"
#include "authenticator/logs/request_context.hpp"
#include "qnl_net/extract.hpp"

namespace authenticator {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "authenticator::handlers::providers";

struct Route {
  std::string_view provider;
  std::string_view upstream_path;
};

std::string local_path(const qnl_net::Request& request) { return request.path.empty() ? "/" : request.path; }

// The path and query of the request target (origin form), as the agent sent them.
std::optional<std::string> path_and_query_of(const qnl_net::Request& request) {
  if (request.target.starts_with('/')) return request.target;
  auto url = qnl_net::Url::parse(request.target);
  if (!url || !url->has_host()) return std::nullopt;
  return url->pathname() + url->search();
}

// The agent's Anthropic OAuth token, when its bearer value is one.
std::optional<std::string> anthropic_oauth_bearer(const qnl_net::Headers& headers) {
  constexpr std::string_view kBearer = "Bearer ";
  auto auth = readable_header(headers, "authorization");
  if (!auth || !auth->starts_with(kBearer)) return std::nullopt;
  auto token = auth->substr(kBearer.size());
  if (token.size() < kAnthropicOauthTokenPrefix.size() || !token.starts_with(kAnthropicOauthTokenPrefix)) {
    return std::nullopt;
  }
  return std::string(token);
}

// A path-and-query that can go on a request line as it is.
bool is_request_target(std::string_view text) {
  if (!text.starts_with('/')) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || c == '#') return false;
  }
  return true;
}

qnl_runtime::Task<qnl_net::Response> forward(ServiceState state, qnl_net::Request request, Route route) {
  auto body = qnl_net::json_body(request);
  if (!body) co_return std::move(body.error());
  const std::string path = local_path(request);
  auto auth_op = authenticate_provider_request(state, request.headers, path);
  auto caller = co_await std::move(auth_op);
  if (!caller) co_return std::move(caller.error());

  ProviderForwardRequest forward;
  forward.state = state;
  forward.provider = std::string(route.provider);
  forward.route = path;
  forward.upstream_path = std::string(route.upstream_path);
  forward.headers = request.headers;
  forward.context = request_context_of(request);
  forward.credential_id = caller->credential.credential_id;
  forward.session = std::move(caller->session);

  if (route.provider == "mcp") {
    if (has_dot_segment(path)) co_return qnl_net::Response::text(400, "path contains a dot segment");
    forward.upstream_path = "api" + path;
    std::string candidate = "/" + forward.upstream_path;
    if (request.query) candidate += "?" + *request.query;
    if (is_request_target(candidate)) {
      forward.path_and_query = std::move(candidate);
    } else {
      RLOG_WARN(forward.context, kTarget, "invalid MCP path/query; falling back to default path", log::field("path", path),
                log::field("query", request.query.value_or("")), log::field("error", "invalid uri character"));
    }
    forward.streaming = false;
  } else {
    forward.path_and_query = path_and_query_of(request);
    if (route.provider == "anthropic") {
      if (auto token = anthropic_oauth_bearer(request.headers)) forward.headers.set("fwd-auth-bearer", std::move(*token));
    }
    forward.streaming = qnl_net::wants_event_stream(request.headers, *body);
  }
  forward.body = std::move(*body);
  auto op = forward_provider_request(std::move(forward));
  co_return co_await std::move(op);
}

}  // namespace

bool has_dot_segment(std::string_view path) {
  std::size_t at = 0;
  while (at <= path.size()) {
    auto slash = path.find('/', at);
    auto segment = path.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    const std::string decoded = qnl_net::percent_decode(segment);
    if (decoded == "." || decoded == "..") return true;
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  return false;
}

qnl_net::Task<qnl_net::Response> openai_chat_completions(ServiceState state, qnl_net::Request request) {
  auto op = forward(std::move(state), std::move(request), Route{"openai", "openai/v1/chat/completions"});
  co_return co_await std::move(op);
}

qnl_net::Task<qnl_net::Response> anthropic_messages(ServiceState state, qnl_net::Request request) {
  auto op = forward(std::move(state), std::move(request), Route{"anthropic", "anthropic/v1/messages"});
  co_return co_await std::move(op);
}

qnl_net::Task<qnl_net::Response> forward_mcp(ServiceState state, qnl_net::Request request) {
  auto op = forward(std::move(state), std::move(request), Route{"mcp", ""});
  co_return co_await std::move(op);
}

qnl_net::Task<qnl_net::Response> mcp_server_configs(ServiceState state, qnl_net::Request request) {
  const auto who = identify_local_credential(request.headers);
  if (!who) co_return authentication_failed_response();
  const auto context = request_context_of(request);
  auto session_op = session_for_credential(state, who->credential_id, context);
  auto session = co_await std::move(session_op);
  if (!session) co_return std::move(session.error());
  const CloudProxyClient& cloud = *state.cloud_client;
  auto first_op = cloud_mcp_server_configs(cloud, *session);
  auto outcome = co_await std::move(first_op);
  if (outcome) {
    auto reauth_op = reauthenticate_on_unauthorized(state, who->credential_id, outcome->status, context);
    auto renewed = co_await std::move(reauth_op);
    if (renewed) {
      auto second_op = cloud_mcp_server_configs(cloud, std::move(*renewed));
      outcome = co_await std::move(second_op);
    }
  }
  co_return upstream_json_response(std::move(outcome), context);
}

qnl_net::Router anthropic_router(const ServiceState& state) {
  qnl_net::Router r;
  r.post("/v1/messages", qnl_net::with_state(state, anthropic_messages));
  r.layer(request_context_middleware);
  return r;
}

qnl_net::Router openai_router(const ServiceState& state) {
  qnl_net::Router r;
  r.post("/v1/chat/completions", qnl_net::with_state(state, openai_chat_completions));
  r.layer(request_context_middleware);
  return r;
}

qnl_net::Router mcp_router(const ServiceState& state) {
  qnl_net::Router r;
  r.get("/mcp-servers/cfg", qnl_net::with_state(state, mcp_server_configs));
  r.fallback(qnl_net::MethodSet::post(), qnl_net::with_state(state, forward_mcp));
  r.layer(request_context_middleware);
  return r;
}

}  // namespace authenticator
