// The channel object: creation, handlers, sending one message, notifications and requests, the
// connected flag and the shutdown signal.
#include <utility>

#include "cli_config/endpoints.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_runtime/race.hpp"
#include "qnl_runtime/timeout.hpp"
#include "qv_ai_c2/agent_channel.hpp"
#include "qv_ai_c2/instance_id.hpp"

namespace qv_ai_c2 {

namespace {
constexpr std::string_view kTarget = "qv_ai_c2::agent::channel";
namespace log = proxy_utils::log;
using qnl_runtime::Task;

}  // namespace

AgentChannel::AgentChannel(AgentChannelConfig config, qnl_net::HttpClient client, qnl_net::Url events,
                           qnl_net::Url messages)
    : config_(std::move(config)),
      version_(config_.version),
      events_url_(std::move(events)),
      messages_url_(std::move(messages)),
      pending_(config_.request_timeout.value_or(kDefaultRequestTimeout)),
      client_(std::move(client)),
      address_{config_.tenant_id, qnl_wire::Uuid{}, config_.device_id, config_.instance_id},
      credential_id_(config_.credential_id),
      shutdown_tx_(qnl_runtime::watch(false).first),
      shutdown_rx_(shutdown_tx_.subscribe()),
      connected_tx_(qnl_runtime::watch(false).first),
      connected_rx_(connected_tx_.subscribe()) {}

std::expected<std::shared_ptr<AgentChannel>, ChannelError> AgentChannel::create(AgentChannelConfig config) {
  auto base = cli_config::ensure_trailing_slash(config.base_url);
  qnl_net::ClientConfig client_config;
  client_config.connect_timeout = std::chrono::seconds(30);
  client_config.max_body = kMaxAnswerBody;
  auto client = qnl_net::HttpClient::create(client_config);
  if (!client) return std::unexpected(ChannelError(ChannelError::Text{ChannelError::TextKind::ConnectionFailed,
                                                                      qnl_net::to_string(client.error())}));
  auto events = qnl_net::Url::parse("channel/events", base);
  if (!events) return std::unexpected(ChannelError(ChannelError::Text{ChannelError::TextKind::ConnectionFailed,
                                                                      qnl_net::to_string(events.error())}));
  auto messages = qnl_net::Url::parse("channel/messages", base);
  if (!messages) return std::unexpected(ChannelError(ChannelError::Text{ChannelError::TextKind::ConnectionFailed,
                                                                        qnl_net::to_string(messages.error())}));
  auto channel = std::make_shared<AgentChannel>(std::move(config), std::move(*client), std::move(*events),
                                                std::move(*messages));
  TLOG_INFO(kTarget, "AgentChannel created", log::field("events_url", channel->events_url_.href()),
            log::field("messages_url", channel->messages_url_.href()));
  return channel;
}

ChannelError AgentChannel::serialization_error(std::string text) {
  return ChannelError(ChannelError::Serialization{qnl_error::Error(std::move(text))});
}

Task<void> AgentChannel::wait(std::chrono::nanoseconds d) const {
  if (config_.sleep) {
    co_await config_.sleep(d);
  } else {
    co_await qnl_runtime::sleep(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  }
}

Task<void> AgentChannel::register_handler(std::string method, ChannelHandler handler) {
  {
    auto guard = co_await handlers_lock_.write();
    handlers_.insert_or_assign(method, std::move(handler));
  }
  TLOG_DEBUG(kTarget, "Registered C2A handler", log::field("method", method));
}

Task<std::expected<std::optional<Message>, ChannelError>> AgentChannel::send(Message message,
                                                                            std::chrono::nanoseconds timeout) {
  using Result = std::expected<std::optional<Message>, ChannelError>;
  if (const auto* r = std::get_if<MessageRequest>(&message.body)) {
    TLOG_TRACE(kTarget, "Sending message to cloud", log::field("method", r->method),
               log::field("id", log::DebugText{debug_string(r->id)}));
  } else if (const auto* n = std::get_if<MessageNotification>(&message.body)) {
    TLOG_TRACE(kTarget, "Sending message to cloud", log::field("method", n->method));
  } else if (const auto* a = std::get_if<MessageResponse>(&message.body)) {
    TLOG_TRACE(kTarget, "Sending message to cloud", log::field("id", log::DebugText{debug_string(a->id)}));
  }
  qnl_net::ClientRequest request;
  request.method = qnl_net::Method::Post;
  request.url = messages_url_.href();
  request.headers.add("Content-Type", "application/json");
  request.headers.add("x-tarnu-credential-id", qnl_wire::format_uuid(credential_id_));
  request.headers.add("x-tarnu-device-id", qnl_wire::format_uuid(address_.device_id));
  request.headers.add("x-tarnu-instance-id", qnl_wire::format_uuid(address_.instance_id));
  request.body = Message::to_json(message);

  const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout);
  auto sending = client_.send(std::move(request));
  auto head = co_await qnl_runtime::with_timeout(limit, std::move(sending));
  if (!head) co_return Result(std::unexpected(ChannelError(ChannelError::Timeout{timeout})));
  if (!*head) co_return Result(std::unexpected(ChannelError(ChannelError::Http{qnl_error::Error::from(head->error())})));
  qnl_net::ClientResponse response = std::move(**head);
  const auto status = response.status();
  if (status == 204) co_return Result(std::nullopt);
  if (status >= 200 && status <= 299) {
    auto reading = response.read_all();
    auto body = co_await qnl_runtime::with_timeout(limit, std::move(reading));
    if (!body) co_return Result(std::unexpected(ChannelError(ChannelError::Timeout{timeout})));
    if (!*body) co_return Result(std::unexpected(ChannelError(ChannelError::Http{qnl_error::Error::from(body->error())})));
    if ((*body)->empty()) co_return Result(std::nullopt);
    auto reply = Message::parse(**body);
    if (!reply) co_return Result(std::unexpected(ChannelError::internal("Invalid /channel/messages response body: " + reply.error())));
    co_return Result(std::move(*reply));
  }
  auto reading = response.text();
  auto text = co_await qnl_runtime::with_timeout(limit, std::move(reading));
  std::string body_text;
  if (!text) {
    body_text = "<response body timed out>";
  } else if (!*text) {
    co_return Result(std::unexpected(ChannelError(ChannelError::Http{qnl_error::Error::from(text->error())})));
  } else {
    body_text = std::move(**text);
  }
  co_return Result(std::unexpected(ChannelError(ChannelError::Text{
      ChannelError::TextKind::ConnectionFailed, "HTTP " + response.status_line() + ": " + body_text})));
}

Task<std::expected<void, ChannelError>> AgentChannel::notify_value(std::string method, qnl_wire::JsonValue params) {
  Message message = Message::notification(std::move(method), std::move(params));
  message.meta = MessageMeta{std::nullopt, std::nullopt, address_};
  auto sent = co_await send(std::move(message), pending_.timeout());
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return std::expected<void, ChannelError>{};
}

Task<std::expected<qnl_wire::JsonValue, ChannelError>> AgentChannel::request_value(std::string method,
                                                                                   qnl_wire::JsonValue params) {
  using Result = std::expected<qnl_wire::JsonValue, ChannelError>;
  const MessageId id{to_string(new_uuid_id())};
  Message message = Message::request(method, std::move(params), id);
  message.meta = MessageMeta{std::nullopt, std::nullopt, address_};
  auto reply = pending_.register_request(id, method);
  auto sent = co_await send(std::move(message), pending_.timeout());
  if (!sent) {
    pending_.fail(id, ChannelError(ChannelError::Text{ChannelError::TextKind::ConnectionFailed, to_string(sent.error())}));
    co_return Result(std::unexpected(std::move(sent.error())));
  }
  if (*sent) co_await handle_response(std::move(**sent));

  const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(pending_.timeout());
  auto receiving = reply.recv();
  auto got = co_await qnl_runtime::with_timeout(limit, std::move(receiving));
  if (!got) {
    pending_.fail(id, ChannelError(ChannelError::Timeout{pending_.timeout()}));
    co_return Result(std::unexpected(ChannelError(ChannelError::Timeout{pending_.timeout()})));
  }
  if (!*got) co_return Result(std::unexpected(ChannelError(ChannelError::Simple::Cancelled)));
  PendingReply& delivered = **got;
  if (!delivered) co_return Result(std::unexpected(std::move(delivered.error())));
  auto* response = std::get_if<MessageResponse>(&delivered->body);
  if (!response) co_return Result(std::unexpected(ChannelError::internal("Invalid response format")));
  if (response->error) co_return Result(std::unexpected(ChannelError(ChannelError::Rpc{std::move(*response->error)})));
  co_return Result(response->result ? std::move(*response->result) : qnl_wire::JsonValue(nullptr));
}

bool AgentChannel::is_connected() const { return connected_rx_.peek(); }

void AgentChannel::set_connected(bool value) {
  if (connected_tx_.borrow() == value) return;
  connected_tx_.send(value);
}

Task<void> AgentChannel::wait_connected() {
  auto rx = connected_tx_.subscribe();
  while (!rx.borrow()) {
    if (!co_await rx.changed()) co_return;
  }
}

void AgentChannel::shutdown() {
  TLOG_INFO(kTarget, "Shutting down AgentChannel");
  connected_tx_.send(false);
  shutdown_tx_.send(true);
}

}  // namespace qv_ai_c2
