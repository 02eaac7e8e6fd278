// Incoming messages: a request runs its handler and is answered, a notification runs its
// handler, a response completes the agent's pending request. One message at a time, on the event
// loop's task; handlers run under the handler table's read lock, replies go out after it.
#include <exception>

#include "proxy_utils/log.hpp"
#include "qv_ai_c2/agent_channel.hpp"

namespace qv_ai_c2 {

namespace {
constexpr std::string_view kTarget = "qv_ai_c2::agent::event_loop";
namespace log = proxy_utils::log;
using qnl_runtime::Task;

log::Field id_field(const MessageId& id) { return log::field("id", log::DebugText{debug_string(id)}); }

// A handler that throws is a fault of the handler: the cloud gets an internal-error answer
// instead of the loop ending.
Task<std::expected<qnl_wire::JsonValue, RpcError>> call_handler(const ChannelHandler& handler,
                                                                qnl_wire::JsonValue params) {
  std::string failure;
  try {
    auto call = handler(std::move(params));
    co_return co_await std::move(call);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  co_return std::unexpected(RpcError{-32603, "Internal error: " + failure, std::nullopt});
}
}  // namespace

Task<void> AgentChannel::dispatch_message(Message message) {
  if (auto* r = std::get_if<MessageRequest>(&message.body)) {
    TLOG_DEBUG(kTarget, "Received C2A request", log::field("method", r->method), id_field(r->id));
    qnl_wire::JsonValue params = r->params ? std::move(*r->params) : qnl_wire::JsonValue(nullptr);
    co_await handle_request(std::move(r->method), std::move(params), std::move(r->id));
  } else if (auto* a = std::get_if<MessageResponse>(&message.body)) {
    TLOG_TRACE(kTarget, "Received response to A2C request", id_field(a->id));
    co_await handle_response(std::move(message));
  } else if (auto* n = std::get_if<MessageNotification>(&message.body)) {
    TLOG_DEBUG(kTarget, "Received C2A notification", log::field("method", n->method));
    qnl_wire::JsonValue params = n->params ? std::move(*n->params) : qnl_wire::JsonValue(nullptr);
    co_await handle_notification(std::move(n->method), std::move(params));
  }
}

Task<void> AgentChannel::handle_request(std::string method, qnl_wire::JsonValue params, MessageId id) {
  bool registered = false;
  {
    auto guard = co_await handlers_lock_.read();
    registered = handlers_.contains(method);
  }
  std::optional<Message> reply;
  if (registered) {
    auto guard = co_await handlers_lock_.read();
    if (auto it = handlers_.find(method); it != handlers_.end()) {
      auto running = call_handler(it->second, std::move(params));
      auto outcome = co_await std::move(running);
      guard.reset();
      reply = outcome ? Message::response(id, std::move(*outcome)) : Message::error_response(id, std::move(outcome.error()));
    }
  }
  if (!reply) {
    TLOG_WARN(kTarget, "No handler registered for C2A method", log::field("method", method));
    reply = Message::error_response(id, method_not_found(method));
  }
  auto sending = send(std::move(*reply), pending_.timeout());
  auto sent = co_await std::move(sending);
  if (!sent) TLOG_ERROR(kTarget, "Failed to send C2A response", log::error(to_string(sent.error())));
}

Task<void> AgentChannel::handle_notification(std::string method, qnl_wire::JsonValue params) {
  auto guard = co_await handlers_lock_.read();
  auto it = handlers_.find(method);
  if (it == handlers_.end()) {
    TLOG_TRACE(kTarget, "No handler registered for C2A notification", log::field("method", method));
    co_return;
  }
  auto running = call_handler(it->second, std::move(params));
  auto outcome = co_await std::move(running);
  if (!outcome) {
    TLOG_WARN(kTarget, "C2A notification handler returned error", log::field("method", method),
              log::error(to_string(outcome.error())));
  }
}

Task<void> AgentChannel::handle_response(Message message) {
  std::optional<MessageId> id;
  if (const auto* a = std::get_if<MessageResponse>(&message.body)) id = a->id;
  if (const auto* r = std::get_if<MessageRequest>(&message.body)) id = r->id;
  if (!id) {
    TLOG_WARN(kTarget, "Received response without ID");
    co_return;
  }
  if (!pending_.complete(*id, std::move(message))) {
    TLOG_TRACE(kTarget, "No pending request for response (may have timed out)", id_field(*id));
  }
}

}  // namespace qv_ai_c2
