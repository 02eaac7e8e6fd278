#pragma once
// IP addresses as wire values: a JSON string holding the address's text form (dotted decimal, or
// IPv6 written as RFC 5952 asks), "IP address" in the reader's type errors and "invalid IP
// address syntax" for a string that is not one.

#include <expected>
#include <string>
#include <string_view>

#include "qnl_net/socket_addr.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_net {

std::expected<IpAddr, std::string> parse_ip_text(std::string_view text);
std::string format_ip_text(const IpAddr& ip);

}  // namespace qnl_net

template <>
inline constexpr auto qnl_wire::schema<qnl_net::IpAddr> =
    qnl_wire::text_value<qnl_net::IpAddr>(&qnl_net::parse_ip_text, &qnl_net::format_ip_text, "IP address");
