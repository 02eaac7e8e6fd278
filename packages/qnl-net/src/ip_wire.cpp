#include "qnl_net/ip_wire.hpp"

namespace qnl_net {

std::expected<IpAddr, std::string> parse_ip_text(std::string_view text) {
  auto ip = parse_ip_addr(text);
  if (!ip) return std::unexpected(to_string(ip.error()));
  return *ip;
}

std::string format_ip_text(const IpAddr& ip) { return to_string(ip); }

}  // namespace qnl_net
