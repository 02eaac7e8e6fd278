#include "qv_ai_c2/message.hpp"

#include "qnl_error/error.hpp"

namespace qv_ai_c2 {

std::string debug_string(const MessageId& id) {
  if (const auto* n = std::get_if<std::int64_t>(&id)) return "Number(" + std::to_string(*n) + ")";
  return "String(" + qnl_error::debug_quoted(std::get<std::string>(id)) + ")";
}

Message Message::request(std::string method, std::optional<qnl_wire::JsonValue> params, MessageId id) {
  return Message{"2.0", MessageBody{MessageRequest{std::move(method), std::move(params), std::move(id)}}, std::nullopt};
}

Message Message::notification(std::string method, std::optional<qnl_wire::JsonValue> params) {
  return Message{"2.0", MessageBody{MessageNotification{std::move(method), std::move(params)}}, std::nullopt};
}

Message Message::response(MessageId id, qnl_wire::JsonValue result) {
  return Message{"2.0", MessageBody{MessageResponse{std::move(result), std::nullopt, std::move(id)}}, std::nullopt};
}

Message Message::error_response(MessageId id, RpcError error) {
  return Message{"2.0", MessageBody{MessageResponse{std::nullopt, std::move(error), std::move(id)}}, std::nullopt};
}

std::expected<Message, std::string> Message::parse(std::string_view text) {
  auto m = qnl_wire::from_json<Message>(text);
  if (!m) return std::unexpected(qnl_wire::to_string(m.error()));
  return std::move(*m);
}

std::string Message::to_json(const Message& m) { return qnl_wire::to_json(m); }

}  // namespace qv_ai_c2
