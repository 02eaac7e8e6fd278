#pragma once
// Which credential (and agent instance) a request to the local service acts for, the one answer
// given when a request cannot be tied to a credential or a session, and the warning record of
// such a rejection.
//
//   auto who = authenticator::identify_local_credential(req.headers);
//   if (!who) {
//     authenticator::log_rejected_local_credential(req.headers, who, "active_credential_route_rejected", "GET", req.path);
//     co_return authenticator::authentication_failed_response();   // 401 {"error":"authentication_failed",...}
//   }
//
// The credential comes from `x-tarnu-credential-id`, else from `x-api-key`, else from
// `authorization: Bearer <key>`; a key is "<credential>" or "<credential>:<instance>" (white space
// around either side ignored). The instance otherwise comes from `x-tarnu-instance-id`. Only a
// header's first value is read, and only when every byte is a tab or 0x20-0x7E; UUIDs in any of
// the standard text forms. No header value is ever logged.

#include <optional>
#include <string_view>

#include "qnl_net/http_types.hpp"
#include "qnl_wire/codecs.hpp"

namespace authenticator {

// The first ten characters of Anthropic OAuth access tokens ("sk-ant-oat01-...").
inline constexpr std::string_view kAnthropicOauthTokenPrefix = "sk-ant-oat";

struct LocalCredential {
  qnl_wire::Uuid credential_id;
  std::optional<qnl_wire::Uuid> instance_id;
  friend bool operator==(const LocalCredential&, const LocalCredential&) = default;
};

// A UUID in one of its standard text forms, white space around it ignored.
std::optional<qnl_wire::Uuid> uuid_text(std::string_view text);
// The first value of `name` when it is readable (tab or visible ASCII only).
std::optional<std::string_view> readable_header(const qnl_net::Headers& headers, std::string_view name);

std::optional<qnl_wire::Uuid> instance_id_from_headers(const qnl_net::Headers& headers);
std::optional<LocalCredential> identify_local_credential(const qnl_net::Headers& headers);

// 401 {"error":"authentication_failed","message":"failed to authenticate with credential"}.
qnl_net::Response authentication_failed_response();

// WARN "rejected local credential authentication request" (target authenticator::http::middleware)
// with context, auth_input, method, path and the five presence flags.
void log_rejected_local_credential(const qnl_net::Headers& headers, const std::optional<LocalCredential>& outcome,
                                   std::string_view context, std::optional<std::string_view> method,
                                   std::optional<std::string_view> path);

}  // namespace authenticator
