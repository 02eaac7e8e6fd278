#include "cli_config/endpoints.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qnl_platform/paths.hpp"

namespace cli_config {
namespace {

[[noreturn]] void fatal(std::string_view what, const std::string& detail) {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(what.size()), what.data(), detail.c_str());
  std::abort();
}

bool ascii_iequal(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

qnl_error::Result<qnl_net::Url> parse_http_url(std::string_view text) {
  auto url = qnl_net::Url::parse(text);
  if (!url) return std::unexpected(qnl_error::Error::from(url.error()));
  if (url->scheme() != "http" && url->scheme() != "https") {
    return qnl_error::fail("expected http or https scheme, found " + url->scheme());
  }
  return std::move(*url);
}

qnl_net::Url ensure_trailing_slash(qnl_net::Url url) {
  if (url.has_opaque_path()) return url;
  const std::string path = url.pathname();
  if (path.empty() || path.back() != '/') url.set_pathname(path + "/");
  return url;
}

qnl_net::Url default_cloud_proxy_url() {
  auto url = parse_http_url(DEFAULT_CLOUD_PROXY_URL);
  if (!url) fatal("valid default cloud proxy URL", url.error().alternate());
  return ensure_trailing_slash(std::move(*url));
}

qnl_net::SocketAddr default_local_proxy_addr() {
  auto ip = qnl_net::parse_ip_addr(DEFAULT_LOCAL_PROXY_HOST);
  if (!ip) fatal("valid default host", to_string(ip.error()));
  return qnl_net::SocketAddr{*ip, DEFAULT_LOCAL_PROXY_PORT, 0};
}

qnl_net::Url default_local_proxy_url() {
  const std::string text =
      "http://" + std::string(DEFAULT_LOCAL_PROXY_HOST) + ":" + std::to_string(DEFAULT_LOCAL_PROXY_PORT) + "/";
  auto url = parse_http_url(text);
  if (!url) fatal("valid default local proxy URL", url.error().alternate());
  return ensure_trailing_slash(std::move(*url));
}

qnl_error::Result<std::optional<qnl_net::Url>> env_url(std::string_view name) {
  auto value = qnl_platform::env_var(name);
  if (!value) {
    // Set but not UTF-8: an error, never taken as unset (the built-in endpoint would be used in
    // its place, somewhere the user did not choose).
    if (qnl_platform::env_var_present(name)) {
      return std::unexpected(qnl_error::Error("value is not valid UTF-8").context("invalid URL in " + std::string(name)));
    }
    return std::optional<qnl_net::Url>();
  }
  auto url = parse_http_url(*value);
  if (!url) return std::unexpected(std::move(url.error()).context("invalid URL in " + std::string(name)));
  return std::optional<qnl_net::Url>(std::move(*url));
}

qnl_error::Result<std::optional<qnl_net::SocketAddr>> env_socket_addr(std::string_view name) {
  auto value = qnl_platform::env_var(name);
  if (!value) return std::optional<qnl_net::SocketAddr>();
  auto addr = qnl_net::parse_socket_addr(*value);
  if (!addr) {
    return std::unexpected(
        qnl_error::Error::from(addr.error()).context("invalid socket address in " + std::string(name)));
  }
  return std::optional<qnl_net::SocketAddr>(*addr);
}

bool is_stripped_request_header(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kStripped = {
      "host", "authorization", "content-type", "content-length", "accept-encoding", "x-api-key",
      "x-stainless-helper-method"};
  for (auto h : kStripped) {
    if (name == h) return true;
  }
  return false;
}

bool is_hop_by_hop_header(std::string_view name) {
  static constexpr std::array<std::string_view, 9> kHopByHop = {
      "connection", "keep-alive", "proxy-authenticate", "proxy-authorization", "te",
      "trailers",   "transfer-encoding", "upgrade", "content-length"};
  for (auto h : kHopByHop) {
    if (ascii_iequal(name, h)) return true;
  }
  return false;
}

std::optional<std::string> host_header_value(const qnl_net::Url& url) {
  std::string host;
  switch (url.host_kind()) {
    case qnl_net::HostKind::None:
    case qnl_net::HostKind::Empty:
      return std::nullopt;
    case qnl_net::HostKind::Ipv6:
      host = "[" + qnl_net::to_string(qnl_net::IpAddr(qnl_net::Ipv6Addr{*url.ipv6()})) + "]";
      break;
    default:
      host = url.hostname();
      if (host.find(':') != std::string::npos) host = "[" + host + "]";
      break;
  }
  if (auto port = url.port()) host += ":" + std::to_string(*port);
  return host;
}

std::optional<std::string> health_url_for_bind_addr(std::string_view bind_addr) {
  auto addr = qnl_net::parse_socket_addr(bind_addr);
  if (!addr) return std::nullopt;
  if (auto* v4 = std::get_if<qnl_net::Ipv4Addr>(&addr->ip)) {
    if (*v4 == qnl_net::Ipv4Addr{}) *v4 = qnl_net::Ipv4Addr{{127, 0, 0, 1}};
  } else {
    auto& v6 = std::get<qnl_net::Ipv6Addr>(addr->ip);
    if (v6 == qnl_net::Ipv6Addr{}) v6.segments[7] = 1;
  }
  addr->scope_id = 0;
  return "http://" + qnl_net::to_string(*addr) + "/health";
}

}  // namespace cli_config
