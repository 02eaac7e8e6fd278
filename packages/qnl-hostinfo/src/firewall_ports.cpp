// The port summary and the network segments derived from the collected firewall rules.

#include <set>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_firewall.hpp"
#include "qnl_wire/unicode_space.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_firewall";
constexpr std::uint32_t kMaxRangeSize = 1000;

// An optional single "+" and one or more decimal digits, at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// The pieces of `text` between the commas, each trimmed of Unicode white space.
template <class F>
void for_each_part(std::string_view text, F&& f) {
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    f(qnl_wire::trim_unicode_space(text.substr(start, comma == std::string_view::npos ? comma : comma - start)));
    if (comma == std::string_view::npos) return;
    start = comma + 1;
  }
}

bool has_address_restriction(const pe::WindowsFirewallRuleInfo& r) {
  return r.local_address.has_value() || r.remote_address.has_value();
}

}  // namespace

std::vector<std::uint16_t> parse_port_list(std::string_view text) {
  std::vector<std::uint16_t> ports;
  for_each_part(text, [&](std::string_view part) {
    std::size_t dash = part.find('-');
    if (dash == std::string_view::npos) {
      if (auto p = parse_port(part)) ports.push_back(*p);
      return;
    }
    auto left = parse_port(qnl_wire::trim_unicode_space(part.substr(0, dash)));
    auto right = parse_port(qnl_wire::trim_unicode_space(part.substr(dash + 1)));
    if (!left || !right) return;
    if (*right < *left) {
      TLOG_DEBUG(kTarget, "Inverted port range, skipping", log::field("range", part));
      return;
    }
    std::uint32_t size = static_cast<std::uint32_t>(*right - *left);
    if (size > kMaxRangeSize) {
      TLOG_WARN(kTarget, "Skipping large port range to prevent memory issues (max 1000)", log::field("range", part),
                log::field("range_size", size));
      return;
    }
    for (std::uint32_t p = *left; p <= *right; ++p) ports.push_back(static_cast<std::uint16_t>(p));
  });
  return ports;
}

pe::PortSummary build_port_summary(const std::vector<pe::WindowsFirewallRuleInfo>& rules) {
  std::set<std::uint16_t> open, blocked, conditional;
  pe::PortSummary summary;
  for (const auto& rule : rules) {
    if (!rule.enabled || !rule.local_port) continue;
    auto ports = parse_port_list(*rule.local_port);
    std::string key = rule.protocol ? rule.protocol->fmt() : "other";
    pe::PortProtocolStats& stats = summary.protocol_breakdown[key];
    for (auto port : ports) {
      if (has_address_restriction(rule)) {
        if (conditional.insert(port).second) ++stats.conditional;
      } else if (rule.action == pe::FirewallAction::Accept) {
        if (open.insert(port).second) ++stats.open;
      } else if (rule.action == pe::FirewallAction::Drop || rule.action == pe::FirewallAction::Reject) {
        if (blocked.insert(port).second) ++stats.blocked;
      }
    }
  }
  summary.open_ports.assign(open.begin(), open.end());
  summary.blocked_ports.assign(blocked.begin(), blocked.end());
  summary.conditional_ports.assign(conditional.begin(), conditional.end());
  return summary;
}

std::vector<std::string> collect_network_segments(const std::vector<pe::WindowsFirewallRuleInfo>& rules) {
  std::set<std::string> segments;
  for (const auto& rule : rules) {
    if (!rule.enabled) continue;
    for (const auto* field : {&rule.local_address, &rule.remote_address}) {
      if (!*field) continue;
      for_each_part(**field, [&](std::string_view part) {
        if (part.empty() || part == "Any" || part == "*") return;
        segments.emplace(part);
      });
    }
  }
  return {segments.begin(), segments.end()};
}

}  // namespace qnl_hostinfo
