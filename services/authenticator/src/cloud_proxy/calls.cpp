#include "authenticator/cloud_proxy/calls.hpp"

#include <array>

#include "authenticator/cloud_proxy/session_call.hpp"
#include "cli_config/endpoints.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"

namespace authenticator {

namespace {

using qnl_error::Error;
using qnl_error::Result;

Error url_error(const qnl_net::UrlError& e, std::string_view path) {
  return Error(std::string(to_string(e))).context("failed to build URL for " + std::string(path));
}

Error client_error(const qnl_net::ClientError& e, std::string message) {
  return Error(to_string(e)).context(std::move(message));
}

// The URL a proof names: without query and fragment.
qnl_net::Url proof_url(qnl_net::Url url) {
  url.set_search("");
  url.set_hash("");
  return url;
}

// "authorization" and "dpop" of a call with the session, for `method` and `url`.
qnl_runtime::Task<Result<std::pair<std::string, std::string>>> session_credentials(qv_ai_core::SessionHandle session,
                                                                                 std::string method, qnl_net::Url url) {
  std::string bearer = "Bearer " + session.session->access_token;
  qnl_net::Url target = proof_url(std::move(url));
  auto proof = co_await qv_ai_core::build_session_dpop_proof(std::move(session), std::move(method), std::move(target));
  if (!proof) co_return std::unexpected(std::move(proof.error()));
  co_return std::pair<std::string, std::string>{std::move(bearer), std::move(*proof)};
}

// Reads the rest of an answer as one JSON value; `what` names the call in the failure.
qnl_runtime::Task<Result<UpstreamJson>> read_json(qnl_net::ClientResponse response, std::string what) {
  const std::uint16_t status = response.status();
  const std::string failure = "failed to parse " + what + " response (status " + status_with_reason(status) + ")";
  auto body = co_await response.read_all();
  if (!body) co_return std::unexpected(client_error(body.error(), failure));
  auto value = qnl_wire::parse_json(*body);
  if (!value) co_return std::unexpected(Error(value.error().text()).context(failure));
  co_return UpstreamJson{std::move(*value), status};
}

struct ApiCall {
  qnl_net::Method method = qnl_net::Method::Get;
  Result<qnl_net::Url> url = std::unexpected(Error("no URL"));
  std::optional<std::string> path_as_sent;  // sent and signed instead of the URL's path
  std::optional<qnl_wire::JsonValue> body;
  std::string call_failure;  // "failed to call cloud proxy ..."
};

// One of the service's own calls, up to the answer's head.
qnl_runtime::Task<Result<qnl_net::ClientResponse>> send_api_call(const CloudProxyClient& cloud,
                                                                qv_ai_core::SessionHandle session, ApiCall call) {
  SessionCall sc;
  sc.method = call.method;
  sc.url = std::move(call.url);
  sc.path_as_sent = std::move(call.path_as_sent);
  if (call.body) {
    sc.headers.add("content-type", "application/json");
    sc.body = qnl_wire::to_json_text(*call.body);
  }
  sc.proof_failure = "failed to generate DPoP proof";
  sc.call_failure = std::move(call.call_failure);
  auto send = send_session_call(cloud, std::move(session), std::move(sc));
  co_return co_await std::move(send);
}

// One of the service's own calls whose answer is read whole as JSON; `what` names it in the
// parse failure.
qnl_runtime::Task<Result<UpstreamJson>> json_api_call(const CloudProxyClient& cloud, qv_ai_core::SessionHandle session,
                                                     ApiCall call, std::string what) {
  auto send_op = send_api_call(cloud, std::move(session), std::move(call));
  auto response = co_await std::move(send_op);
  if (!response) co_return std::unexpected(std::move(response.error()));
  auto read_op = read_json(std::move(*response), std::move(what));
  co_return co_await std::move(read_op);
}

Result<qnl_net::Url> api_url(const CloudProxyClient& cloud, std::string_view path, std::string_view failure) {
  auto url = join_cloud_url(cloud, path);
  if (!url) return std::unexpected(std::move(url.error()).context(std::string(failure)));
  return url;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string status_with_reason(std::uint16_t status) { return qnl_net::status_text(status); }

Result<qnl_net::Url> join_cloud_url(const CloudProxyClient& cloud, std::string_view path) {
  auto url = qnl_net::Url::parse(path, cloud.base_url);
  if (!url) return std::unexpected(url_error(url.error(), path));
  return std::move(*url);
}

Result<qnl_net::Url> cloud_forward_url(const CloudProxyClient& cloud, const std::optional<std::string>& path_and_query,
                                       std::string_view path) {
  if (!path_and_query) return join_cloud_url(cloud, path);
  std::string_view text = *path_and_query;
  const auto mark = text.find('?');
  std::string_view local = text.substr(0, mark);
  if (local.empty()) local = "/";
  while (local.starts_with('/')) local.remove_prefix(1);
  auto url = join_cloud_url(cloud, local);
  if (!url) return url;
  url->set_search("");
  if (mark != std::string_view::npos) {
    // "?" alone keeps an empty query, as the agent sent it.
    url->set_search(std::string("?") + std::string(text.substr(mark + 1)));
  }
  return url;
}

bool is_unforwarded_request_header(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kHopByHop = {
      "connection", "keep-alive", "proxy-connection", "te", "trailer", "transfer-encoding", "upgrade",
      "proxy-authorization", "expect", "trailers"};
  const std::string lower = qnl_net::ascii_lower(name);
  if (cli_config::is_stripped_request_header(lower)) return true;
  for (auto h : kHopByHop) {
    if (lower == h) return true;
  }
  return false;
}

bool is_unforwarded_response_header(std::string_view name) { return cli_config::is_hop_by_hop_header(name); }

qnl_runtime::Task<Result<qnl_net::ClientRequest>> build_cloud_forward_request(const CloudProxyClient& cloud,
                                                                             ForwardInputs inputs) {
  auto url = cloud_forward_url(cloud, inputs.path_and_query, inputs.path);
  if (!url) co_return std::unexpected(std::move(url.error()));
  qnl_net::ClientRequest request;
  request.method = qnl_net::Method::Post;
  request.url = url->href();
  request.body = qnl_wire::to_json_text(inputs.body);
  request.headers.add("content-type", "application/json");
  // The names the agent's `connection` header lists are hop-by-hop too.
  std::vector<std::string> listed;
  for (auto value : inputs.headers.get_all("connection")) {
    std::size_t at = 0;
    while (at <= value.size()) {
      auto comma = value.find(',', at);
      auto item = value.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) listed.push_back(qnl_net::ascii_lower(item));
      if (comma == std::string_view::npos) break;
      at = comma + 1;
    }
  }
  for (const auto& h : inputs.headers) {
    std::string lower = qnl_net::ascii_lower(h.name);
    if (is_unforwarded_request_header(lower)) continue;
    if (std::find(listed.begin(), listed.end(), lower) != listed.end()) continue;
    request.headers.add(std::move(lower), h.value);
  }
  if (auto host = cli_config::host_header_value(cloud.base_url)) request.headers.add("host", std::move(*host));
  std::string method = "POST";
  qnl_net::Url signed_url = *url;
  qv_ai_core::SessionHandle session = std::move(inputs.session);
  auto credentials = co_await session_credentials(std::move(session), std::move(method), std::move(signed_url));
  if (!credentials) co_return std::unexpected(std::move(credentials.error()));
  request.headers.add("authorization", std::move(credentials->first));
  request.headers.add("dpop", std::move(credentials->second));
  co_return request;
}

qnl_runtime::Task<Result<UpstreamJson>> cloud_forward_request(const CloudProxyClient& cloud, ForwardInputs inputs) {
  auto request = co_await build_cloud_forward_request(cloud, std::move(inputs));
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto response = co_await cloud.http->send(std::move(*request));
  if (!response) co_return std::unexpected(client_error(response.error(), "failed to call cloud proxy"));
  auto json = co_await read_json(std::move(*response), "cloud proxy");
  co_return json;
}

qnl_runtime::Task<Result<qnl_net::ClientResponse>> cloud_forward_request_streaming(const CloudProxyClient& cloud,
                                                                                  ForwardInputs inputs) {
  auto request = co_await build_cloud_forward_request(cloud, std::move(inputs));
  if (!request) co_return std::unexpected(std::move(request.error()));
  auto response = co_await cloud.http->send(std::move(*request));
  if (!response) co_return std::unexpected(client_error(response.error(), "failed to call cloud proxy (streaming)"));
  co_return std::move(*response);
}

std::string flag_key_segment(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const bool dots_only = key == "." || key == "..";
  std::string out;
  for (unsigned char c : key) {
    if (unreserved(c) && !(dots_only && c == '.')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

qnl_runtime::Task<Result<UpstreamJson>> cloud_evaluate_agent_flag(const CloudProxyClient& cloud,
                                                                 qv_ai_core::SessionHandle session,
                                                                 std::string flag_key) {
  ApiCall call;
  const std::string segment = flag_key_segment(flag_key);
  const std::string path = "api/agent/flags/" + segment;
  call.url = join_cloud_url(cloud, path);
  // URL parsing removes dot segments in every spelling ("%2E%2E" too): the keys "." and ".."
  // take the URL of a stand-in key, and the path is sent and signed with their own segment.
  if (call.url && (call.url->path_segments().empty() || call.url->path_segments().back() != segment)) {
    call.url = join_cloud_url(cloud, "api/agent/flags/_");
    if (call.url) {
      const std::string stand_in = call.url->pathname();
      call.path_as_sent = stand_in.substr(0, stand_in.size() - 1) + segment;
    }
  }
  call.call_failure = "failed to call cloud proxy agent flag evaluation";
  auto op = json_api_call(cloud, std::move(session), std::move(call), "agent flag");
  co_return co_await std::move(op);
}

qnl_runtime::Task<Result<UpstreamJson>> cloud_evaluate_session_policy(const CloudProxyClient& cloud,
                                                                     qv_ai_core::SessionHandle session,
                                                                     qnl_wire::JsonValue body) {
  ApiCall call;
  call.method = qnl_net::Method::Post;
  call.url = api_url(cloud, "api/policies/evaluate-session", "failed to build policy evaluation URL");
  call.body = std::move(body);
  call.call_failure = "failed to call cloud proxy policy evaluation";
  auto op = json_api_call(cloud, std::move(session), std::move(call), "policy");
  co_return co_await std::move(op);
}

qnl_runtime::Task<Result<std::uint16_t>> cloud_capture_agent_event(const CloudProxyClient& cloud,
                                                                  qv_ai_core::SessionHandle session,
                                                                  qnl_wire::JsonValue body) {
  ApiCall call;
  call.method = qnl_net::Method::Post;
  call.url = api_url(cloud, "api/agent/capture", "failed to build agent capture URL");
  call.body = std::move(body);
  call.call_failure = "failed to call cloud proxy agent capture";
  auto response = co_await send_api_call(cloud, std::move(session), std::move(call));
  if (!response) co_return std::unexpected(std::move(response.error()));
  co_return response->status();
}

qnl_runtime::Task<Result<UpstreamJson>> cloud_mcp_server_configs(const CloudProxyClient& cloud,
                                                                qv_ai_core::SessionHandle session) {
  ApiCall call;
  call.url = api_url(cloud, "api/mcp-servers/cfg", "failed to build server configs URL");
  call.call_failure = "failed to call cloud proxy server configs";
  auto op = json_api_call(cloud, std::move(session), std::move(call), "server configs");
  co_return co_await std::move(op);
}

qnl_runtime::Task<Result<UpstreamJson>> cloud_check_project(const CloudProxyClient& cloud,
                                                           qv_ai_core::SessionHandle session, std::string slug) {
  ApiCall call;
  call.url = api_url(cloud, "api/projects/check", "failed to build project check URL");
  if (call.url) {
    std::string query = call.url->query().value_or("");
    if (!query.empty()) query += "&";
    query += "slug=" + qnl_net::form_urlencoded_encode(slug);
    call.url->set_search("?" + query);
  }
  call.call_failure = "failed to call cloud proxy project check";
  auto op = json_api_call(cloud, std::move(session), std::move(call), "project check");
  co_return co_await std::move(op);
}

}  // namespace authenticator
