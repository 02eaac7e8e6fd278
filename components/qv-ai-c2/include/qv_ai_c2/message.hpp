#pragma once
// Every message of the command-and-control channel, both ways: a JSON-RPC style envelope whose
// body is a request, a response or a notification, with optional routing metadata.
//
//   auto m = qv_ai_c2::Message::parse(R"({"jsonrpc":"2.0","method":"session.terminate","id":5})");
//   // m->body holds a MessageRequest with id 5 (the variants are tried over one parse, in the
//   // order request, response, notification; unknown members are ignored)
//   std::string out = qv_ai_c2::Message::to_json(qv_ai_c2::Message::response(id, result));
//
// Optional members read null as absent and are written only when present (a response built with
// a null result writes "result":null). `jsonrpc` is required and kept as read.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qnl_wire/record.hpp"
#include "qnl_wire/value.hpp"
#include "qv_ai_c2/error.hpp"
#include "qv_ai_c2/event_target.hpp"

namespace qv_ai_c2 {

// A text or a signed 64-bit integer, written back in the form it was read.
struct MessageId : qnl_wire::Enum<std::string, std::int64_t> {
  using Enum::Enum;
};
// String("x") or Number(7), for log fields.
std::string debug_string(const MessageId& id);

struct MessageRequest {
  std::string method;
  std::optional<qnl_wire::JsonValue> params;
  MessageId id;
  friend bool operator==(const MessageRequest&, const MessageRequest&) = default;
};
struct MessageResponse {
  std::optional<qnl_wire::JsonValue> result;
  std::optional<RpcError> error;
  MessageId id;
  friend bool operator==(const MessageResponse&, const MessageResponse&) = default;
};
struct MessageNotification {
  std::string method;
  std::optional<qnl_wire::JsonValue> params;
  friend bool operator==(const MessageNotification&, const MessageNotification&) = default;
};

struct MessageBody : qnl_wire::Enum<MessageRequest, MessageResponse, MessageNotification> {
  using Enum::Enum;
};

struct MessageMeta {
  std::optional<qnl_wire::UtcTimestamp> timestamp;
  std::optional<EventTarget> target;
  std::optional<ChannelAddress> source;
  friend bool operator==(const MessageMeta&, const MessageMeta&) = default;
};

struct Message {
  std::string jsonrpc;
  MessageBody body;
  std::optional<MessageMeta> meta;
  friend bool operator==(const Message&, const Message&) = default;

  static Message request(std::string method, std::optional<qnl_wire::JsonValue> params, MessageId id);
  static Message notification(std::string method, std::optional<qnl_wire::JsonValue> params);
  // The result counts as present even when it is JSON null.
  static Message response(MessageId id, qnl_wire::JsonValue result);
  static Message error_response(MessageId id, RpcError error);

  // One message from one JSON text; the error is the reader's text.
  static std::expected<Message, std::string> parse(std::string_view text);
  // Compact JSON: jsonrpc, the body's members, meta.
  static std::string to_json(const Message& m);
};

}  // namespace qv_ai_c2

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::RpcError> = qnl_wire::record<qv_ai_c2::RpcError>(
    "RpcError", qnl_wire::field<&qv_ai_c2::RpcError::code>("code"),
    qnl_wire::field<&qv_ai_c2::RpcError::message>("message"),
    qnl_wire::field<&qv_ai_c2::RpcError::data>("data").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::MessageId> = qnl_wire::untagged_enum<qv_ai_c2::MessageId>("MessageId");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::MessageRequest> = qnl_wire::record<qv_ai_c2::MessageRequest>(
    "Request", qnl_wire::field<&qv_ai_c2::MessageRequest::method>("method"),
    qnl_wire::field<&qv_ai_c2::MessageRequest::params>("params").omit_if_absent(),
    qnl_wire::field<&qv_ai_c2::MessageRequest::id>("id"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::MessageResponse> = qnl_wire::record<qv_ai_c2::MessageResponse>(
    "Response", qnl_wire::field<&qv_ai_c2::MessageResponse::result>("result").omit_if_absent(),
    qnl_wire::field<&qv_ai_c2::MessageResponse::error>("error").omit_if_absent(),
    qnl_wire::field<&qv_ai_c2::MessageResponse::id>("id"));

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::MessageNotification> =
    qnl_wire::record<qv_ai_c2::MessageNotification>(
        "Notification", qnl_wire::field<&qv_ai_c2::MessageNotification::method>("method"),
        qnl_wire::field<&qv_ai_c2::MessageNotification::params>("params").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::MessageBody> =
    qnl_wire::untagged_enum<qv_ai_c2::MessageBody>("MessageBody");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::MessageMeta> = qnl_wire::record<qv_ai_c2::MessageMeta>(
    "MessageMeta", qnl_wire::field<&qv_ai_c2::MessageMeta::timestamp>("timestamp").omit_if_absent(),
    qnl_wire::field<&qv_ai_c2::MessageMeta::target>("target").omit_if_absent(),
    qnl_wire::field<&qv_ai_c2::MessageMeta::source>("source").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::Message> = qnl_wire::record<qv_ai_c2::Message>(
    "Message", qnl_wire::field<&qv_ai_c2::Message::jsonrpc>("jsonrpc"), qnl_wire::flatten<&qv_ai_c2::Message::body>(),
    qnl_wire::field<&qv_ai_c2::Message::meta>("meta").omit_if_absent());
