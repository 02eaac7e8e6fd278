#include "qv_ai_c2/error.hpp"

#include <array>

#include "qnl_error/diagnostic.hpp"
#include "qnl_net/client.hpp"
#include "qnl_wire/json_writer.hpp"

namespace qv_ai_c2 {

using namespace qnl_error;

namespace {
constexpr std::array<std::string_view, 5> kSimpleNames{"Cancelled", "StreamEnded", "Closed", "TargetNotFound",
                                                       "TargetDisconnected"};
constexpr std::array<std::string_view, 5> kSimpleText{"Request cancelled", "SSE stream ended", "Channel closed",
                                                      "No agents found for target", "Agent disconnected"};
constexpr std::array<std::string_view, 4> kTextNames{"ConnectionFailed", "SseParse", "NoHandler", "Internal"};
constexpr std::array<std::string_view, 4> kTextPrefix{"Connection failed: ", "SSE parse error: ",
                                                      "No handler registered for method: ", "Internal error: "};

std::string rpc_debug(bool pretty, const RpcError& e) {
  return diag_record(pretty, "RpcError",
                     {{"code", std::to_string(e.code)},
                      {"message", diag_quote(e.message)},
                      {"data", diag_option(pretty, e.data ? std::optional<std::string>(qnl_wire::to_json_text(*e.data))
                                                          : std::nullopt)}});
}
}  // namespace

std::string to_string(const RpcError& e) { return "[" + std::to_string(e.code) + "] " + e.message; }
std::string debug_string(const RpcError& e, bool pretty) { return rpc_debug(pretty, e); }

std::string ChannelDeniedReason::debug_string(bool pretty) const {
  if (const auto* f = std::get_if<FeatureFlagDisabled>(this)) {
    return diag_record(pretty, "FeatureFlagDisabled", {{"flag", diag_quote(f->flag)}});
  }
  return "AccessDenied";
}

const qnl_error::Error* ChannelError::cause() const {
  if (const auto* s = get<Serialization>()) return &s->error;
  if (const auto* h = get<Http>()) return &h->error;
  return nullptr;
}

std::string to_string(const ChannelError& e) {
  struct Visitor {
    std::string operator()(ChannelError::Simple s) const {
      return std::string(kSimpleText.at(static_cast<std::size_t>(s)));
    }
    std::string operator()(const ChannelError::Text& t) const {
      return std::string(kTextPrefix.at(static_cast<std::size_t>(t.kind))) + t.text;
    }
    std::string operator()(const ChannelError::Timeout& t) const {
      return "Request timed out after " + diag_duration(t.after);
    }
    std::string operator()(const ChannelError::Rpc& r) const { return "RPC error: " + to_string(r.error); }
    std::string operator()(const ChannelError::Serialization& s) const {
      return "Serialization error: " + s.error.message();
    }
    std::string operator()(const ChannelError::Http& h) const { return "HTTP error: " + h.error.message(); }
    std::string operator()(const ChannelError::Forbidden& f) const {
      return "Access denied: " + f.reason.debug_string();
    }
  };
  return std::visit(Visitor{}, e.value());
}

std::string ChannelError::debug_string(bool pretty) const {
  struct Visitor {
    bool pretty;
    std::string operator()(Simple s) const { return std::string(kSimpleNames.at(static_cast<std::size_t>(s))); }
    std::string operator()(const Text& t) const {
      return diag_tuple(pretty, kTextNames.at(static_cast<std::size_t>(t.kind)), {diag_quote(t.text)});
    }
    std::string operator()(const Timeout& t) const { return diag_tuple(pretty, "Timeout", {diag_duration(t.after)}); }
    std::string operator()(const Rpc& r) const { return diag_tuple(pretty, "Rpc", {rpc_debug(pretty, r.error)}); }
    std::string operator()(const Serialization& s) const {
      return diag_tuple(pretty, "Serialization", {diag_quote(s.error.message())});
    }
    std::string operator()(const Http& h) const { return diag_tuple(pretty, "Http", {diag_quote(h.error.message())}); }
    std::string operator()(const Forbidden& f) const {
      return diag_tuple(pretty, "Forbidden", {f.reason.debug_string(pretty)});
    }
  };
  return std::visit(Visitor{pretty}, value());
}

RpcError method_not_found(std::string_view method) {
  return RpcError{-32601, "Method not found: " + std::string(method), std::nullopt};
}

bool is_retryable(const ChannelError& e) {
  if (const auto* s = e.get<ChannelError::Simple>()) return *s == ChannelError::Simple::StreamEnded;
  if (const auto* t = e.get<ChannelError::Text>()) return t->kind == ChannelError::TextKind::ConnectionFailed;
  if (e.get<ChannelError::Timeout>()) return true;
  if (const auto* h = e.get<ChannelError::Http>()) {
    const auto* client = h->error.find<qnl_net::ClientError>();
    return client && (client->kind == qnl_net::ClientErrorKind::Connect || client->kind == qnl_net::ClientErrorKind::Timeout);
  }
  return false;
}

}  // namespace qv_ai_c2
