#include <variant>

#include "cli/authenticator.hpp"
#include "cli_config/endpoints.hpp"
#include "qnl_net/http_types.hpp"
#include "qnl_platform/paths.hpp"

namespace cli {

namespace {

constexpr std::string_view kBindAddrEnv = "LOCAL_PROXY_BIND_ADDR";

qnl_net::SocketAddr from_ip(const IpAddress& ip, std::uint16_t port) {
  qnl_net::SocketAddr out;
  out.port = port;
  if (!ip.v6) {
    qnl_net::Ipv4Addr v4;
    for (std::size_t i = 0; i < 4; ++i) v4.octets[i] = ip.bytes[i];
    out.ip = v4;
  } else {
    qnl_net::Ipv6Addr v6;
    for (std::size_t i = 0; i < 8; ++i) {
      v6.segments[i] = static_cast<std::uint16_t>((ip.bytes[2 * i] << 8) | ip.bytes[2 * i + 1]);
    }
    out.ip = v6;
  }
  return out;
}

qnl_net::SocketAddr loopback(std::uint16_t port) {
  qnl_net::SocketAddr out;
  out.ip = qnl_net::Ipv4Addr{{127, 0, 0, 1}};
  out.port = port;
  return out;
}

}  // namespace

qnl_error::Result<TargetAddress> resolve_target_address(const std::optional<IpAddress>& host,
                                                        std::optional<std::uint16_t> port,
                                                        std::string_view authenticator_base_url) {
  const auto env = qnl_platform::env_var(kBindAddrEnv);
  if (host || port) {
    TargetAddress t;
    t.addr = host ? from_ip(*host, port.value_or(cli_config::DEFAULT_LOCAL_PROXY_PORT))
                  : loopback(port.value_or(cli_config::DEFAULT_LOCAL_PROXY_PORT));
    t.ignored_env = env.has_value();
    return t;
  }
  if (env) {
    auto parsed = qnl_net::parse_socket_addr(*env);
    if (!parsed) {
      return std::unexpected(qnl_error::Error::from(parsed.error()).context("invalid bind address in " + std::string(kBindAddrEnv)));
    }
    return TargetAddress{*parsed, false};
  }
  auto url = cli_config::parse_http_url(authenticator_base_url);
  if (!url) return std::unexpected(std::move(url.error()).context("Invalid authenticator_base_url"));
  if (url->host_kind() == qnl_net::HostKind::None || url->hostname().empty()) {
    return qnl_error::fail("authenticator_base_url is missing a host");
  }
  std::uint16_t p = cli_config::DEFAULT_LOCAL_PROXY_PORT;
  if (!url->port_text().empty()) {
    const std::string text = url->port_text();
    const bool is_default = (url->scheme() == "http" && text == "80") || (url->scheme() == "https" && text == "443");
    if (!is_default) p = static_cast<std::uint16_t>(std::stoul(text));
  }
  std::string name = url->hostname();
  if (qnl_net::iequals(name, "localhost")) return TargetAddress{loopback(p), false};
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  auto ip = qnl_net::parse_ip_addr(name);
  if (!ip) {
    return qnl_error::fail("cannot derive bind address from authenticator_base_url host '" + url->hostname() +
                           "'; use --host/--port or " + std::string(kBindAddrEnv));
  }
  qnl_net::SocketAddr out;
  out.ip = *ip;
  out.port = p;
  return TargetAddress{out, false};
}

}  // namespace cli
