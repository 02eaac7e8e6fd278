// The command-and-control channel relay: GET /channel/events and POST /channel/messages.

#include "authenticator/http/channel.hpp"

#include "authenticator/http/credential.hpp"
#include "authenticator/http/upstream_response.hpp"
#include "authenticator/logs/request_context.hpp"
#include "qnl_net/client.hpp"
#include "qnl_net/extract.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"

namespace authenticator {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "authenticator::handlers::channel";


// {"error":"<text>"}
qnl_net::Response error_answer(std::uint16_t status, std::string_view text) {
  qnl_wire::JsonValue body = qnl_wire::JsonValue::object();
  body.insert("error", qnl_wire::JsonValue(std::string(text)));
  return qnl_net::json_value_answer(status, body);
}

qnl_error::Result<qnl_net::Url> channel_url(const CloudProxyClient& cloud, std::string_view path) {
  auto url = qnl_net::Url::parse(path, cloud.base_url);
  if (!url) {
    return std::unexpected(qnl_error::Error(to_string(url.error())).context("failed to build URL for " + std::string(path)));
  }
  return std::move(*url);
}

std::optional<RequestContext> channel_context(const qnl_wire::Uuid& credential, const qnl_net::Headers& headers) {
  auto instance = instance_id_from_headers(headers);
  if (!instance) return std::nullopt;
  return RequestContext{credential, *instance};
}

// Each relay call has a client of its own: calls share no connection.
qnl_net::ClientResult<qnl_net::HttpClient> relay_client() {
  // A dead path to the cloud must not hold the agent's channel for ever; once connected, a quiet
  // event stream is legitimate, so nothing bounds the reads.
  qnl_net::ClientConfig config;
  config.connect_timeout = kCloudConnectTimeout;
  return qnl_net::HttpClient::create(std::move(config));
}

qnl_net::ClientRequest upstream_request(qnl_net::Method method, const qnl_net::Url& url, const ChannelAuth& auth,
                                        const qnl_net::Headers& incoming, const qnl_wire::Uuid& device_id) {
  qnl_net::ClientRequest out;
  out.method = method;
  out.url = url.href();
  out.headers.add("authorization", auth.authorization);
  out.headers.add("dpop", auth.dpop);
  if (method == qnl_net::Method::Get) {
    out.headers.add("accept", "text/event-stream");
  } else {
    out.headers.add("content-type", "application/json");
  }
  forward_identity_headers(out.headers, incoming, device_id);
  return out;
}

}  // namespace

std::expected<qnl_wire::Uuid, qnl_net::Response> channel_credential_id(const qnl_net::Headers& headers) {
  auto value = headers.get("x-tarnu-credential-id");
  if (!value) value = headers.get("x-tarnu-device-id");
  // A value that is not readable counts as no header at all.
  if (!value || !qnl_net::is_visible_ascii(*value)) return std::unexpected(error_answer(400, "missing credential-id header"));
  auto id = qnl_wire::parse_uuid(*value);
  if (!id) return std::unexpected(error_answer(400, "invalid credential-id"));
  return *id;
}

void forward_identity_headers(qnl_net::Headers& outgoing, const qnl_net::Headers& incoming,
                              const qnl_wire::Uuid& device_id) {
  if (auto v = incoming.get("x-tarnu-credential-id")) outgoing.add("x-tarnu-credential-id", std::string(*v));
  outgoing.add("x-tarnu-device-id", qnl_wire::format_uuid(device_id));
  if (auto v = incoming.get("x-tarnu-instance-id")) outgoing.add("x-tarnu-instance-id", std::string(*v));
  if (auto v = incoming.get("x-tarnu-version")) outgoing.add("x-tarnu-version", std::string(*v));
}

qnl_error::Result<qnl_net::Url> channel_events_url(const CloudProxyClient& cloud) {
  return channel_url(cloud, "channel/events");
}

qnl_error::Result<qnl_net::Url> channel_messages_url(const CloudProxyClient& cloud) {
  return channel_url(cloud, "channel/messages");
}

qnl_runtime::Task<std::expected<ChannelAuth, qnl_net::Response>> authorize_channel_request(
    ServiceState state, qnl_wire::Uuid credential_id, std::string method, qnl_net::Url url,
    std::optional<RequestContext> context) {
  auto session = co_await state.session_manager->get_or_create_session(credential_id);
  if (!session) {
    RLOG_ERROR(context, kTarget, "Failed to get active session for channel: " + session.error().message());
    co_return std::unexpected(error_answer(401, "authentication required"));
  }
  ChannelAuth auth{"Bearer " + (*session)->access_token, {}};
  auto handle = state.session_manager->handle(std::move(*session));
  auto proof = co_await qv_ai_core::build_session_dpop_proof(std::move(handle), std::move(method), std::move(url));
  if (!proof) {
    RLOG_ERROR(context, kTarget, "Failed to generate DPoP proof: " + proof.error().message());
    co_return std::unexpected(error_answer(500, "auth error"));
  }
  auth.dpop = std::move(*proof);
  co_return auth;
}

namespace {

// One leg of the relay: its method, cloud path and failure texts.
struct Leg {
  qnl_net::Method method;
  std::string_view method_text;
  std::string_view path;
  std::string_view url_failure;   // logged before the error text
  std::string_view send_failure;  // logged before the error text
  std::string_view send_answer;   // the 502's error
};
constexpr Leg kEventsLeg{qnl_net::Method::Get, "GET", "channel/events", "Failed to build channel events URL: ",
                         "Failed to connect to cloud channel: ", "failed to connect to cloud channel"};
constexpr Leg kMessagesLeg{qnl_net::Method::Post, "POST", "channel/messages", "Failed to build channel messages URL: ",
                           "Failed to send channel message: ", "failed to send channel message"};

// The cloud call of one leg, up to the answer's head, or the answer the route gives instead.
qnl_runtime::Task<std::expected<qnl_net::ClientResponse, qnl_net::Response>> relay(
    ServiceState state, qnl_wire::Uuid credential, std::optional<RequestContext> context, qnl_net::Headers incoming,
    Leg leg, std::optional<std::string> body) {
  auto url = channel_url(*state.cloud_client, leg.path);
  if (!url) {
    RLOG_ERROR(context, kTarget, std::string(leg.url_failure) + url.error().message());
    co_return std::unexpected(error_answer(500, "internal error"));
  }
  std::string method(leg.method_text);
  qnl_net::Url target = *url;
  auto auth_op = authorize_channel_request(state, credential, std::move(method), std::move(target), context);
  auto auth = co_await std::move(auth_op);
  if (!auth) co_return std::unexpected(std::move(auth.error()));

  auto client = relay_client();
  if (!client) {
    RLOG_ERROR(context, kTarget, std::string(leg.send_failure) + to_string(client.error()));
    co_return std::unexpected(error_answer(502, leg.send_answer));
  }
  qnl_net::ClientRequest upstream = upstream_request(leg.method, *url, *auth, incoming, state.device_id);
  if (body) upstream.body = std::move(*body);
  auto send_op = client->send(std::move(upstream));
  auto response = co_await std::move(send_op);
  if (!response) {
    RLOG_ERROR(context, kTarget, std::string(leg.send_failure) + to_string(response.error()));
    co_return std::unexpected(error_answer(502, leg.send_answer));
  }
  co_return std::move(*response);
}

}  // namespace

qnl_net::Task<qnl_net::Response> channel_events(ServiceState state, qnl_net::Request request) {
  auto credential = channel_credential_id(request.headers);
  if (!credential) co_return std::move(credential.error());
  const auto context = channel_context(*credential, request.headers);
  auto op = relay(state, *credential, context, request.headers, kEventsLeg, std::nullopt);
  auto response = co_await std::move(op);
  if (!response) co_return std::move(response.error());

  const std::uint16_t status = response->status();
  if (status >= 200 && status <= 299) {
    qnl_net::Response out;
    out.status = 200;
    out.headers.add("content-type", "text/event-stream");
    out.headers.add("cache-control", "no-cache");
    out.stream = upstream_body_stream(std::move(*response));
    co_return out;
  }
  auto text = co_await response->text();
  std::string body = text ? std::move(*text) : std::string();
  RLOG_ERROR(context, kTarget, "Cloud channel SSE connect failed", log::field("status", response->status_line()),
             log::field("body", body));
  co_return qnl_net::Response::text(status, std::move(body));
}

qnl_net::Task<qnl_net::Response> channel_messages(ServiceState state, qnl_net::Request request) {
  // The body first: a message that is not JSON is refused before anything else happens.
  auto message = qnl_net::json_body(request);
  if (!message) co_return std::move(message.error());
  auto credential = channel_credential_id(request.headers);
  if (!credential) co_return std::move(credential.error());
  const auto context = channel_context(*credential, request.headers);
  auto op = relay(state, *credential, context, request.headers, kMessagesLeg, qnl_wire::to_json_text(*message));
  auto response = co_await std::move(op);
  if (!response) co_return std::move(response.error());

  const std::uint16_t status = response->status();
  if (status == 204) co_return qnl_net::Response::empty(204);
  auto body = co_await response->read_all();
  if (!body) co_return qnl_net::Response::empty(status);
  auto answer = qnl_wire::parse_json(*body);
  if (!answer) co_return qnl_net::Response::empty(status);
  co_return qnl_net::json_value_answer(status, *answer);
}

qnl_net::Router channel_router(const ServiceState& state) {
  qnl_net::Router router;
  router.get("/channel/events", qnl_net::with_state(state, channel_events));
  router.post("/channel/messages", qnl_net::with_state(state, channel_messages));
  return router;
}

}  // namespace authenticator
