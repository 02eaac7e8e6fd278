#pragma once
// The error kind of the command-and-control channel's transport and of the agent channel, with
// the channel's RPC error record and the reasons the cloud refuses a channel.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qnl_error/error.hpp"
#include "qnl_error/variant_error.hpp"
#include "qnl_wire/value.hpp"
#include "qv_ai_c2/channel_denied_reason.hpp"

namespace qv_ai_c2 {

// The error record of a channel message. Display: "[" + code + "] " + message.
struct RpcError {
  std::int32_t code = 0;
  std::string message;
  std::optional<qnl_wire::JsonValue> data;
};
std::string to_string(const RpcError& e);
// Diagnostic form: RpcError { code: -32601, message: "x", data: None } (data as Some(<JSON>));
// `pretty`: one member a line.
std::string debug_string(const RpcError& e, bool pretty = false);
// The answer to a request for a method nobody handles: [-32601] Method not found: <method>.
RpcError method_not_found(std::string_view method);


struct ChannelErrorVariants {
  enum class Simple : std::uint8_t { Cancelled, StreamEnded, Closed, TargetNotFound, TargetDisconnected };
  enum class TextKind : std::uint8_t { ConnectionFailed, SseParse, NoHandler, Internal };
  struct Text {
    TextKind kind;
    std::string text;
  };
  struct Timeout {
    std::chrono::nanoseconds after;
  };
  struct Rpc {
    RpcError error;
  };
  // The JSON error (cause).
  struct Serialization {
    qnl_error::Error error;
  };
  // The HTTP client's error (cause).
  struct Http {
    qnl_error::Error error;
  };
  struct Forbidden {
    ChannelDeniedReason reason;
  };
  // Declared order: ConnectionFailed, Timeout, Cancelled, Rpc, Serialization, Http, StreamEnded,
  // SseParse, NoHandler, Closed, Forbidden, Internal, TargetNotFound, TargetDisconnected.
  using Value = std::variant<Simple, Text, Timeout, Rpc, Serialization, Http, Forbidden>;
};

class ChannelError : public ChannelErrorVariants, public qnl_error::VariantError<ChannelErrorVariants::Value> {
 public:
  using VariantError::VariantError;

  // An Internal error from a message ("Invalid response format").
  static ChannelError internal(std::string message) { return Text{TextKind::Internal, std::move(message)}; }

  // The JSON error of Serialization, the HTTP error of Http; null otherwise.
  const qnl_error::Error* cause() const;
  std::string debug_string(bool pretty = false) const;
};
std::string to_string(const ChannelError& e);
// Whether a reconnection may help: ConnectionFailed, Timeout, StreamEnded, and Http when the HTTP
// client's error (anywhere in the chain) is a failure to connect or a time-out.
bool is_retryable(const ChannelError& e);

}  // namespace qv_ai_c2
