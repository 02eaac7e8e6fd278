#include "launcher/auth_client.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "launcher/posture_view.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_runtime/race.hpp"
#include "qnl_runtime/timeout.hpp"

namespace launcher {

namespace {
constexpr std::string_view kTarget = "launcher::auth_client";
namespace log = proxy_utils::log;
using qnl_runtime::Task;
using qnl_wire::JsonValue;

qnl_error::Error error(std::string text) { return qnl_error::Error(std::move(text)); }
template <class Cause>
qnl_error::Error error(Cause cause, std::string text) {
  return qnl_error::Error::from(std::move(cause)).context(std::move(text));
}
qnl_error::Error status_error(std::uint16_t status, std::string text) {
  return qnl_error::Error("HTTP status " + qnl_net::status_text(status)).context(std::move(text));
}
bool success(std::uint16_t status) { return status >= 200 && status <= 299; }
bool error_status(std::uint16_t status) { return status >= 400 && status <= 599; }

qnl_net::ClientRequest request(qnl_net::Method method, const qnl_net::Url& url) {
  qnl_net::ClientRequest r;
  r.method = method;
  r.url = url.href();
  return r;
}

// A posture record read from an answer body: one JSON object.
ClientResult<JsonValue> posture_from(std::string_view body, std::string text) {
  auto v = read_posture_data(body);
  if (!v) return std::unexpected(std::move(v.error()).context(std::move(text)));
  return std::move(*v);
}

// The answer's body as text; an unreadable body counts as empty.
Task<std::string> body_text(qnl_net::ClientResponse& response) {
  auto text = co_await response.text();
  co_return text ? std::move(*text) : std::string();
}

// A summary without a firewall state takes the host's: on Linux the "ENABLED=" line of the ufw
// configuration ("yes" in any letter case is on).
JsonValue with_host_firewall(JsonValue summary) {
  if (!summary.is_object()) return summary;
  const JsonValue* fw = summary.find("firewall_enabled");
  const JsonValue* family = summary.find("os_family");
  if ((fw && !fw->is_null()) || !family || !family->is_string() || family->as_string() != "linux") return summary;
  std::ifstream in("/etc/ufw/ufw.conf");
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("ENABLED=")) continue;
    std::string value = line.substr(8);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    for (auto& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    summary.insert("firewall_enabled", JsonValue(value == "yes"));
    break;
  }
  return summary;
}
}  // namespace

AuthClient AuthClient::create(qnl_net::Url base_url, std::chrono::milliseconds total_timeout) {
  qnl_net::ClientConfig config;
  config.total_timeout = total_timeout;
  auto http = qnl_net::HttpClient::create(config);
  if (!http) {
    std::fputs("failed to build authenticator HTTP client\n", stderr);
    std::exit(1);
  }
  return AuthClient(std::move(base_url), std::move(*http));
}

std::expected<qnl_net::Url, qnl_net::UrlError> AuthClient::route(std::string_view relative) const {
  return qnl_net::Url::parse(relative, base_url_);
}

Task<ClientResult<void>> AuthClient::create_auth_session(qnl_wire::Uuid credential_id) const {
  using R = ClientResult<void>;
  auto url = route("auth/session?credential_id=" + qnl_wire::format_uuid(credential_id));
  if (!url) co_return R(std::unexpected(error(url.error(), "failed to build auth session URL")));
  auto req = request(qnl_net::Method::Put, *url);
  auto sending = http_.send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer) co_return R(std::unexpected(error(std::move(answer.error()), "auth session request failed")));
  auto body = co_await answer->read_all();
  if (!body) co_return R(std::unexpected(error(std::move(body.error()), "failed to parse auth session response")));
  auto json = qnl_wire::from_json<JsonValue>(*body);
  if (!json) co_return R(std::unexpected(error(std::move(json.error()), "failed to parse auth session response")));
  const auto refused = [&] {
    const JsonValue* e = json->find("error");
    return error("authentication failed: " + (e && e->is_string() ? e->as_string() : std::string("unknown error")));
  };
  const auto status = answer->status();
  // Any refusal status fails, whatever its body says (a 500 with "result":"ok" is no success).
  if (status == 400 || status == 401 || !success(status)) co_return R(std::unexpected(refused()));
  const JsonValue* result = json->find("result");
  if (!result || !result->is_string()) co_return R(std::unexpected(error("missing 'result' field in auth session response")));
  if (result->as_string() == "error") co_return R(std::unexpected(refused()));
  co_return R{};
}

Task<ClientResult<JsonValue>> AuthClient::refresh_posture() const {
  using R = ClientResult<JsonValue>;
  auto url = route("posture/refresh");
  if (!url) co_return R(std::unexpected(error(url.error(), "failed to build posture refresh URL")));
  auto req = request(qnl_net::Method::Post, *url);
  auto sending = http_.send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer) co_return R(std::unexpected(error(std::move(answer.error()), "posture refresh request failed")));
  if (error_status(answer->status())) co_return R(std::unexpected(status_error(answer->status(), "posture refresh returned error status")));
  auto body = co_await answer->read_all();
  if (!body) co_return R(std::unexpected(error(std::move(body.error()), "failed to deserialize posture refresh response")));
  co_return posture_from(*body, "failed to deserialize posture refresh response");
}

Task<ClientResult<std::optional<JsonValue>>> AuthClient::fetch_latest_posture() const {
  using R = ClientResult<std::optional<JsonValue>>;
  auto url = route("posture/latest");
  if (!url) co_return R(std::unexpected(error(url.error(), "failed to build posture latest URL")));
  auto req = request(qnl_net::Method::Get, *url);
  auto sending = http_.send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer) co_return R(std::unexpected(error(std::move(answer.error()), "posture latest request failed")));
  if (answer->status() == 204) co_return R(std::nullopt);
  if (error_status(answer->status())) co_return R(std::unexpected(status_error(answer->status(), "posture latest returned error status")));
  auto body = co_await answer->read_all();
  if (!body) co_return R(std::unexpected(error(std::move(body.error()), "failed to deserialize posture latest response")));
  auto posture = posture_from(*body, "failed to deserialize posture latest response");
  if (!posture) co_return R(std::unexpected(std::move(posture.error())));
  co_return R(std::move(*posture));
}

Task<ClientResult<qv_ai_c2::PolicyResponse>> AuthClient::policy_evaluate_request(PolicyEvaluation in) const {
  using R = ClientResult<qv_ai_c2::PolicyResponse>;
  auto url = route("api/policy/evaluate");
  if (!url) co_return R(std::unexpected(error(url.error(), "failed to build policy evaluate URL")));
  auto probe = [s = summarize_posture_result(in.posture)]() mutable { return with_host_firewall(std::move(s)); };
  auto probing = qnl_runtime::spawn_blocking(std::move(probe));
  JsonValue summary = co_await std::move(probing);
  const qv_ai_c2::PolicyEvaluateRequest body{in.action, in.resource_type, std::move(in.resource_name),
                                             qv_ai_c2::PolicyEvaluateInput{std::move(summary), std::move(in.posture),
                                                                           std::move(in.extra_input)}};
  auto encoded = qnl_wire::encode_json(body);
  if (!encoded) co_return R(std::unexpected(error(std::move(encoded.error()), "failed to send policy evaluation request")));
  auto req = request(qnl_net::Method::Post, *url);
  req.headers.add("content-type", "application/json");
  req.headers.add("x-tarnu-credential-id", qnl_wire::format_uuid(in.credential_id));
  req.headers.add("x-tarnu-instance-id", qnl_wire::format_uuid(in.instance_id));
  req.body = std::move(*encoded);
  auto sending = http_.send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer) co_return R(std::unexpected(error(std::move(answer.error()), "failed to send policy evaluation request")));
  if (!success(answer->status())) {
    std::string text = co_await body_text(*answer);
    co_return R(std::unexpected(error("policy evaluation failed: " + answer->status_line() + " - " + text)));
  }
  auto raw = co_await answer->read_all();
  if (!raw) co_return R(std::unexpected(error(std::move(raw.error()), "failed to parse policy response")));
  auto decision = qnl_wire::from_json<qv_ai_c2::PolicyResponse>(*raw);
  if (!decision) co_return R(std::unexpected(error(std::move(decision.error()), "failed to parse policy response")));
  co_return R(std::move(*decision));
}

Task<void> AuthClient::trigger_enrollment_scan() const {
  auto url = route("agent-scan/trigger");
  if (!url) {
    TLOG_DEBUG(kTarget, "failed to build scan trigger URL", log::error(qnl_net::to_string(url.error())));
    co_return;
  }
  auto req = request(qnl_net::Method::Post, *url);
  auto sending = http_.send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer) {
    TLOG_DEBUG(kTarget, "Enrollment scan trigger skipped; authenticator not reachable",
               log::error(qnl_net::to_string(answer.error())));
  } else if (success(answer->status())) {
    TLOG_DEBUG(kTarget, "Enrollment scan trigger accepted by authenticator");
  } else {
    TLOG_WARN(kTarget, "Enrollment scan trigger returned unexpected status",
              log::field("status", static_cast<std::uint64_t>(answer->status())));
  }
}

Task<bool> AuthClient::is_flag_enabled(qnl_wire::Uuid credential_id, std::string flag_key) const {
  auto url = route("api/agent/flags/" + flag_key);
  if (!url) co_return false;
  auto req = request(qnl_net::Method::Get, *url);
  req.headers.add("x-tarnu-credential-id", qnl_wire::format_uuid(credential_id));
  auto sending = http_.send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer || !success(answer->status())) co_return false;
  auto body = co_await answer->read_all();
  if (!body) co_return false;
  auto flag = qnl_wire::from_json<qv_ai_c2::FlagResponse>(*body);
  co_return flag && flag->enabled;
}

Task<void> AuthClient::capture_event(qnl_wire::Uuid credential_id, std::string name, JsonValue properties) const {
  auto url = route("api/agent/capture");
  if (!url) {
    TLOG_WARN(kTarget, "failed to build agent capture URL", log::field("event", name),
              log::error(qnl_net::to_string(url.error())));
    co_return;
  }
  const std::string credential = qnl_wire::format_uuid(credential_id);
  JsonValue body = JsonValue::object();
  body.insert("name", JsonValue(name));
  body.insert("properties", std::move(properties));
  auto req = request(qnl_net::Method::Post, *url);
  req.headers.add("content-type", "application/json");
  req.headers.add("x-tarnu-credential-id", credential);
  req.body = qnl_wire::to_json_text(body);
  auto sending = http_.send(std::move(req));
  auto answer = co_await qnl_runtime::with_timeout(kCaptureHeadLimit, std::move(sending));
  if (!answer) {
    TLOG_WARN(kTarget, "agent analytics capture request timed out", log::field("event", name),
              log::field("credential_id", credential));
    co_return;
  }
  if (!*answer) {
    TLOG_WARN(kTarget, "agent analytics capture request failed", log::field("event", name),
              log::field("credential_id", credential), log::error(qnl_net::to_string(answer->error())));
    co_return;
  }
  if (success((*answer)->status())) co_return;
  std::string text = co_await body_text(**answer);
  TLOG_WARN(kTarget, "agent analytics capture returned non-success status", log::field("event", name),
            log::field("credential_id", credential), log::field("status", static_cast<std::uint64_t>((*answer)->status())),
            log::field("response_body", text));
}

Task<ClientResult<qv_ai_c2::McpServerConfigListResponse>> AuthClient::fetch_mcp_server_configs(
    qnl_wire::Uuid credential_id) const {
  using R = ClientResult<qv_ai_c2::McpServerConfigListResponse>;
  auto url = route("mcp/mcp-servers/cfg");
  if (!url) co_return R(std::unexpected(error(url.error(), "failed to build server configs URL")));
  auto req = request(qnl_net::Method::Get, *url);
  req.headers.add("x-tarnu-credential-id", qnl_wire::format_uuid(credential_id));
  auto sending = http_.send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer) co_return R(std::unexpected(error(std::move(answer.error()), "failed to fetch server configs")));
  if (!success(answer->status())) {
    std::string text = co_await body_text(*answer);
    co_return R(std::unexpected(error("server configs request failed: " + answer->status_line() + " - " + text)));
  }
  auto raw = co_await answer->read_all();
  if (!raw) co_return R(std::unexpected(error(std::move(raw.error()), "failed to parse server configs response")));
  auto list = qnl_wire::from_json<qv_ai_c2::McpServerConfigListResponse>(*raw);
  if (!list) co_return R(std::unexpected(error(std::move(list.error()), "failed to parse server configs response")));
  co_return R(std::move(*list));
}

Task<ClientResult<ProjectCheckOutcome>> AuthClient::check_project_access(qnl_wire::Uuid credential_id,
                                                                         std::string slug) const {
  using R = ClientResult<ProjectCheckOutcome>;
  using Kind = ProjectCheckOutcome::Kind;
  auto url = route("api/projects/check?" + qnl_net::form_urlencoded_serialize({{"slug", slug}}));
  if (!url) co_return R(std::unexpected(error(url.error(), "failed to build project check URL")));
  auto req = request(qnl_net::Method::Get, *url);
  req.headers.add("x-tarnu-credential-id", qnl_wire::format_uuid(credential_id));
  auto sending = http_.send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer) co_return R(std::unexpected(error(std::move(answer.error()), "failed to call project check")));
  switch (answer->status()) {
    case 200:
      co_return R(ProjectCheckOutcome{Kind::Allowed});
    case 404:
      co_return R(ProjectCheckOutcome{Kind::NotFound});
    case 403:
      co_return R(ProjectCheckOutcome{Kind::Denied});
    default:
      co_return R(ProjectCheckOutcome{Kind::UnexpectedStatus, answer->status()});
  }
}

namespace {
Task<ClientResult<EventSubscription>> subscribe(const AuthClient& client, std::string path, qnl_net::Headers headers,
                                                std::string what) {
  using R = ClientResult<EventSubscription>;
  auto url = client.route(path);
  if (!url) co_return R(std::unexpected(error(url.error(), "failed to build " + what + " URL")));
  auto http = qnl_net::HttpClient::create();
  if (!http) co_return R(std::unexpected(error(std::move(http.error()), "failed to build " + what + " client")));
  auto req = request(qnl_net::Method::Get, *url);
  req.headers = std::move(headers);
  auto sending = http->send(std::move(req));
  auto answer = co_await std::move(sending);
  if (!answer) co_return R(std::unexpected(error(std::move(answer.error()), what + " request failed")));
  if (error_status(answer->status())) co_return R(std::unexpected(status_error(answer->status(), what + " returned error status")));
  co_return R(EventSubscription{std::move(*http), std::move(*answer)});
}
}  // namespace

Task<ClientResult<EventSubscription>> subscribe_posture_events(const AuthClient& client) {
  qnl_net::Headers headers;
  headers.add("accept", "text/event-stream");
  auto opening = subscribe(client, "posture/events", std::move(headers), "posture events");
  co_return co_await std::move(opening);
}

Task<ClientResult<EventSubscription>> subscribe_runtime_log_events(const AuthClient& client,
                                                                   qnl_wire::Uuid credential_id,
                                                                   qnl_wire::Uuid instance_id) {
  qnl_net::Headers headers;
  headers.add("accept", "text/event-stream");
  headers.add("x-tarnu-credential-id", qnl_wire::format_uuid(credential_id));
  headers.add("x-tarnu-instance-id", qnl_wire::format_uuid(instance_id));
  auto opening = subscribe(client, "runtime-logs/events?limit=200", std::move(headers), "runtime log events");
  co_return co_await std::move(opening);
}

ClientResult<JsonValue> read_posture_data(std::string_view text) {
  auto v = qnl_wire::from_json<JsonValue>(text);
  if (!v) return std::unexpected(qnl_error::Error::from(std::move(v.error())));
  if (!v->is_object()) return std::unexpected(qnl_error::Error("invalid type: expected struct PostureData"));
  return std::move(*v);
}

ClientResult<std::optional<qv_ai_c2::HardeningConfig>> hardening_from_outputs(const qv_ai_c2::PolicyResponse& r) {
  const JsonValue* cfg = r.outputs.find("harden_cfg");
  if (!cfg) return std::nullopt;
  auto read = qnl_wire::from_json_value<qv_ai_c2::HardeningConfig>(*cfg);
  if (!read) return std::unexpected(error(std::move(read.error()), "failed to parse harden args from policy output"));
  return std::optional<qv_ai_c2::HardeningConfig>(std::move(*read));
}

}  // namespace launcher
