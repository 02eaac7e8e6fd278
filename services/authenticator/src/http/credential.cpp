#include "authenticator/http/credential.hpp"

#include "proxy_utils/log.hpp"
#include "qnl_wire/unicode_space.hpp"

namespace authenticator {

namespace {
constexpr std::string_view kBearer = "Bearer ";
}  // namespace

std::optional<qnl_wire::Uuid> uuid_text(std::string_view text) {
  auto parsed = qnl_wire::parse_uuid(qnl_wire::trim_unicode_space(text));
  if (!parsed) return std::nullopt;
  return *parsed;
}

std::optional<std::string_view> readable_header(const qnl_net::Headers& headers, std::string_view name) {
  auto v = headers.get(name);
  if (!v || !qnl_net::is_visible_ascii(*v)) return std::nullopt;
  return v;
}

std::optional<qnl_wire::Uuid> instance_id_from_headers(const qnl_net::Headers& headers) {
  auto v = readable_header(headers, "x-tarnu-instance-id");
  if (!v) return std::nullopt;
  return uuid_text(*v);
}

std::optional<LocalCredential> identify_local_credential(const qnl_net::Headers& headers) {
  const auto instance = instance_id_from_headers(headers);
  if (auto v = readable_header(headers, "x-tarnu-credential-id")) {
    if (auto id = uuid_text(*v)) return LocalCredential{*id, instance};
  }
  std::string_view key;
  if (auto api_key = readable_header(headers, "x-api-key")) {
    key = *api_key;
  } else {
    auto auth = readable_header(headers, "authorization");
    if (!auth || !auth->starts_with(kBearer)) return std::nullopt;
    key = auth->substr(kBearer.size());
  }
  key = qnl_wire::trim_unicode_space(key);
  if (auto id = uuid_text(key)) return LocalCredential{*id, instance};
  const auto colon = key.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto credential = uuid_text(key.substr(0, colon));
  auto paired = uuid_text(key.substr(colon + 1));
  if (!credential || !paired) return std::nullopt;
  return LocalCredential{*credential, *paired};
}

qnl_net::Response authentication_failed_response() {
  return qnl_net::Response::json(401, R"({"error":"authentication_failed","message":"failed to authenticate with credential"})");
}

void log_rejected_local_credential(const qnl_net::Headers& headers, const std::optional<LocalCredential>& outcome,
                                   std::string_view context, std::optional<std::string_view> method,
                                   std::optional<std::string_view> path) {
  namespace log = proxy_utils::log;
  const auto auth = readable_header(headers, "authorization");
  const bool oauth_bearer = auth && auth->starts_with(kBearer) &&
                            auth->substr(kBearer.size()).size() >= kAnthropicOauthTokenPrefix.size() &&
                            auth->substr(kBearer.size()).starts_with(kAnthropicOauthTokenPrefix);
  TLOG_WARN("authenticator::http::middleware", "rejected local credential authentication request",
            log::field("context", context), log::field("auth_input", outcome ? "credential" : "none"),
            log::field("method", method.value_or("<unknown>")), log::field("path", path.value_or("<unknown>")),
            log::field("has_credential_header", headers.contains("x-tarnu-credential-id")),
            log::field("has_instance_header", headers.contains("x-tarnu-instance-id")),
            log::field("has_x_api_key", headers.contains("x-api-key")),
            log::field("has_authorization", auth.has_value()), log::field("has_anthropic_oauth_bearer", oauth_bearer));
}

}  // namespace authenticator
