#pragma once
// The local answer made of an upstream outcome (log target
// authenticator::http::forwarding::response):
//
//   streamed   the upstream status and headers (less the hop-by-hop ones and content-length),
//              then each upstream chunk as it arrives; a failed upstream read ends the local
//              body abruptly
//   JSON       the upstream status with the upstream JSON written compactly
//   status     the upstream status, no body
//
// A failed outcome answers 502 {"error":"upstream_error","message":"<outermost error text>"}
// after an ERROR record.

#include <cstdint>
#include <memory>
#include <optional>

#include "authenticator/cloud_proxy/calls.hpp"
#include "authenticator/logs/runtime_log_hub.hpp"
#include "qnl_net/router.hpp"

namespace authenticator {

// The upstream answer's body as a local body stream, chunk by chunk; a failed read throws, which
// ends the local answer without its last chunk.
std::shared_ptr<qnl_net::BodyStream> upstream_body_stream(qnl_net::ClientResponse response);

qnl_net::Response upstream_streaming_response(qnl_error::Result<qnl_net::ClientResponse> outcome,
                                              const std::optional<RequestContext>& context = std::nullopt);
qnl_net::Response upstream_json_response(qnl_error::Result<UpstreamJson> outcome,
                                         const std::optional<RequestContext>& context = std::nullopt);
qnl_net::Response upstream_status_response(qnl_error::Result<std::uint16_t> outcome,
                                           const std::optional<RequestContext>& context = std::nullopt);

// {"error":<code>,"message":<text>} with `status`.
qnl_net::Response error_message_response(std::uint16_t status, std::string_view code, std::string_view message);

// The first `content-length` as an unsigned decimal number (one leading "+" allowed).
std::optional<std::uint64_t> content_length_of(const qnl_net::Headers& headers);

}  // namespace authenticator
