#pragma once
// Built-in endpoints and the rules every base URL and listening address passes through: a base
// URL is an absolute http or https URL whose path ends in "/" (so relative joins keep its last
// segment), plus the environment readers and the header rules of request forwarding.
//
//   auto base = cli_config::parse_http_url(text);          // Result<qnl_net::Url>
//   auto api = qnl_net::Url::parse("v1/messages", cli_config::ensure_trailing_slash(*base));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"
#include "qnl_net/socket_addr.hpp"
#include "qnl_net/url.hpp"

namespace cli_config {

inline constexpr std::string_view DEFAULT_CLOUD_PROXY_URL = "http://127.0.0.1:4000/";
inline constexpr std::string_view DEFAULT_LOCAL_PROXY_HOST = "127.0.0.1";
inline constexpr std::uint16_t DEFAULT_LOCAL_PROXY_PORT = 3334;

// Parses an absolute URL and checks that its scheme is http or https. Errors: the URL parser's
// reason ("relative URL without a base", ...) or "expected http or https scheme, found <scheme>".
// No trailing slash is added.
qnl_error::Result<qnl_net::Url> parse_http_url(std::string_view text);

// The URL with its path ending in "/" ("" becomes "/"); query and fragment stay.
qnl_net::Url ensure_trailing_slash(qnl_net::Url url);

qnl_net::Url default_cloud_proxy_url();      // http://127.0.0.1:4000/
qnl_net::SocketAddr default_local_proxy_addr();  // 127.0.0.1:3334
qnl_net::Url default_local_proxy_url();      // http://127.0.0.1:3334/

// The URL in environment variable `name`: none when unset; an error "invalid URL in <name>"
// around the parse error otherwise (an empty value included), or around "value is not valid
// UTF-8" when it is not UTF-8.
qnl_error::Result<std::optional<qnl_net::Url>> env_url(std::string_view name);
// The socket address in `name`: none when unset or not valid UTF-8; an error
// "invalid socket address in <name>" around "invalid socket address syntax" otherwise.
qnl_error::Result<std::optional<qnl_net::SocketAddr>> env_socket_addr(std::string_view name);

// Request headers not copied to the cloud proxy (the name arrives in lower case).
bool is_stripped_request_header(std::string_view lower_case_name);
// Hop-by-hop response headers not copied back to the agent (any letter case).
bool is_hop_by_hop_header(std::string_view name);

// The Host header for a request to `url`: host (IPv6 in brackets), plus ":port" when the URL
// has an explicit port. None when the URL has no host.
std::optional<std::string> host_header_value(const qnl_net::Url& url);

// The health URL of a local service listening on `bind_addr` (a socket address text): the
// unspecified addresses 0.0.0.0 and :: become 127.0.0.1 and ::1, the scope is dropped.
// http://127.0.0.1:3334/health, http://[::1]:3334/health; none when the text is no address.
std::optional<std::string> health_url_for_bind_addr(std::string_view bind_addr);

}  // namespace cli_config
