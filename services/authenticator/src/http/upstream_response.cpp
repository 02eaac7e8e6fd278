#include "authenticator/http/upstream_response.hpp"

#include <stdexcept>

#include "authenticator/logs/request_context.hpp"
#include "qnl_net/extract.hpp"

namespace authenticator {

namespace {

constexpr std::string_view kTarget = "authenticator::http::forwarding::response";

class UpstreamBody final : public qnl_net::BodyStream {
 public:
  explicit UpstreamBody(qnl_net::ClientResponse response) : response_(std::move(response)) {}

  qnl_net::Task<std::optional<std::string>> next() override {
    auto piece = co_await response_.next_chunk();
    if (!piece) {
      TLOG_DEBUG(kTarget, "upstream body ended early: " + to_string(piece.error()));
      throw std::runtime_error("upstream body failed: " + to_string(piece.error()));
    }
    co_return std::move(*piece);
  }

 private:
  qnl_net::ClientResponse response_;
};

qnl_net::Response upstream_error(const qnl_error::Error& error, std::string_view record,
                                 const std::optional<RequestContext>& context) {
  RLOG_ERROR(context, kTarget, std::string(record) + error.message());
  return error_message_response(502, "upstream_error", error.message());
}

}  // namespace

std::shared_ptr<qnl_net::BodyStream> upstream_body_stream(qnl_net::ClientResponse response) {
  return std::make_shared<UpstreamBody>(std::move(response));
}

qnl_net::Response error_message_response(std::uint16_t status, std::string_view code, std::string_view message) {
  qnl_wire::JsonValue body = qnl_wire::JsonValue::object();
  body.insert("error", qnl_wire::JsonValue(code));
  body.insert("message", qnl_wire::JsonValue(message));
  return qnl_net::json_value_answer(status, body);
}

qnl_net::Response upstream_streaming_response(qnl_error::Result<qnl_net::ClientResponse> outcome,
                                              const std::optional<RequestContext>& context) {
  if (!outcome) return upstream_error(outcome.error(), "upstream streaming request failed: ", context);
  qnl_net::Response out;
  out.status = outcome->status();
  for (const auto& h : outcome->headers()) {
    if (is_unforwarded_response_header(h.name)) continue;
    if (!qnl_net::is_writable_header(h.name, h.value)) {
      const std::string failure = "invalid header `" + h.name + "`";
      RLOG_ERROR(context, kTarget, "failed to build streaming response body: " + failure);
      return error_message_response(500, "stream_response_error", failure);
    }
    out.headers.add(h.name, h.value);
  }
  out.stream = upstream_body_stream(std::move(*outcome));
  return out;
}

qnl_net::Response upstream_json_response(qnl_error::Result<UpstreamJson> outcome,
                                         const std::optional<RequestContext>& context) {
  if (!outcome) return upstream_error(outcome.error(), "upstream request failed: ", context);
  return qnl_net::json_value_answer(outcome->status, outcome->value);
}

qnl_net::Response upstream_status_response(qnl_error::Result<std::uint16_t> outcome,
                                           const std::optional<RequestContext>& context) {
  if (!outcome) return upstream_error(outcome.error(), "upstream request failed: ", context);
  return qnl_net::Response::empty(*outcome);
}

std::optional<std::uint64_t> content_length_of(const qnl_net::Headers& headers) {
  auto value = headers.get("content-length");
  if (!value || !qnl_net::is_visible_ascii(*value)) return std::nullopt;
  auto number = qnl_net::parse_u64_text(*value);
  if (!number) return std::nullopt;
  return *number;
}

}  // namespace authenticator
