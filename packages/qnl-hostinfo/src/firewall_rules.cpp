// The firewall rules of WMI joined with their port and address filters, and the value mappings
// from the WMI encodings to the rule record.

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_firewall.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_hostinfo/wmi_row.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_firewall";

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A filter list joined with ","; absent when the property is, when the text is empty or when it
// is exactly "Any".
std::optional<std::string> joined(const std::optional<std::vector<std::string>>& list) {
  if (!list) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < list->size(); ++i) {
    if (i) out += ',';
    out += (*list)[i];
  }
  if (out.empty() || out == "Any") return std::nullopt;
  return out;
}

// The rows of one filter query by InstanceID, or nothing (with the warning) when it fails.
template <class Row>
std::optional<std::unordered_map<std::string, Row>> filter_map(const WmiSession& session, std::string_view warning,
                                                               std::string_view query_class,
                                                               std::string_view loaded, std::string_view count_field) {
  auto rows = typed_query<Row>(session);
  if (!rows) {
    TLOG_WARN(kTarget, warning, log::error(rows.error().message()),
              log::field("wmi_namespace", kStandardCimv2), log::field("query_class", query_class));
    return std::nullopt;
  }
  std::unordered_map<std::string, Row> out;
  out.reserve(rows->size());
  for (auto& row : *rows) {
    if (!row.InstanceID) {
      TLOG_DEBUG(kTarget, "Filter missing InstanceID, skipping");
      continue;
    }
    std::string id = *row.InstanceID;
    out.insert_or_assign(std::move(id), std::move(row));
  }
  TLOG_DEBUG(kTarget, loaded, log::field(std::string(count_field), out.size()));
  return out;
}

}  // namespace

pe::FirewallAction map_profile_default_action(std::uint16_t raw) {
  switch (raw) {
    case 0: return pe::FirewallAction::Drop;
    case 1: return pe::FirewallAction::Accept;
    default:
      TLOG_DEBUG(kTarget, "Unknown firewall profile action value", log::field("raw_value", raw));
      return pe::FirewallAction::Unknown;
  }
}

pe::RuleDirection map_firewall_direction(std::uint16_t raw) {
  switch (raw) {
    case 1: return pe::RuleDirection::Inbound;
    case 2: return pe::RuleDirection::Outbound;
    default:
      TLOG_WARN(kTarget, "Unknown firewall direction WMI value, defaulting to Inbound", log::field("raw_value", raw));
      return pe::RuleDirection::Inbound;
  }
}

pe::FirewallAction map_firewall_rule_action(std::uint16_t raw) {
  switch (raw) {
    case 2: return pe::FirewallAction::Accept;
    case 4: return pe::FirewallAction::Drop;
    default:
      TLOG_DEBUG(kTarget, "Unknown firewall rule action value", log::field("raw_value", raw));
      return pe::FirewallAction::Unknown;
  }
}

pe::FirewallProfileSet map_profile_bitmask(std::uint32_t raw) {
  constexpr std::uint8_t kAll = pe::FirewallProfileSet::kDomain | pe::FirewallProfileSet::kPrivate |
                                pe::FirewallProfileSet::kPublic;
  if (raw == 0 || raw == 0x7FFFFFFFu) return {kAll};
  if ((raw & kAll) == 0) {
    TLOG_WARN(kTarget, "Unknown firewall profile bitmask", log::field("raw_value", raw));
    return {0};
  }
  return {static_cast<std::uint8_t>(raw & kAll)};
}

std::optional<pe::FirewallProtocol> parse_firewall_protocol(std::string_view text) {
  using K = pe::FirewallProtocol::Kind;
  if (text.empty()) return std::nullopt;
  if (text == "1") return pe::FirewallProtocol(K::Icmp);
  if (text == "2") return pe::FirewallProtocol(K::Igmp);
  if (text == "6") return pe::FirewallProtocol(K::Tcp);
  if (text == "17") return pe::FirewallProtocol(K::Udp);
  if (text == "50") return pe::FirewallProtocol(K::Esp);
  if (text == "58") return pe::FirewallProtocol(K::IcmpV6);
  if (text == "41") return pe::FirewallProtocol::other("IPv6-encap");
  if (text == "47") return pe::FirewallProtocol::other("GRE");
  if (equals_ascii_nocase(text, "tcp")) return pe::FirewallProtocol(K::Tcp);
  if (equals_ascii_nocase(text, "udp")) return pe::FirewallProtocol(K::Udp);
  if (equals_ascii_nocase(text, "icmpv4")) return pe::FirewallProtocol(K::Icmp);
  if (equals_ascii_nocase(text, "icmpv6")) return pe::FirewallProtocol(K::IcmpV6);
  if (equals_ascii_nocase(text, "any")) return std::nullopt;
  TLOG_DEBUG(kTarget, "Unknown firewall rule protocol", log::field("protocol", text));
  return std::nullopt;
}

std::vector<pe::WindowsFirewallRuleInfo> assemble_firewall_rules(const std::vector<WmiFirewallRule>& rows,
                                                                 const PortFilterMap* ports,
                                                                 const AddressFilterMap* addresses) {
  using K = pe::FirewallProtocol::Kind;
  std::vector<pe::WindowsFirewallRuleInfo> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    const std::string key = row.InstanceID.value_or("");
    pe::WindowsFirewallRuleInfo rule;
    if (ports && !ports->empty()) {
      if (auto it = ports->find(key); it != ports->end()) {
        const WmiPortFilter& f = it->second;
        if (f.Protocol) rule.protocol = parse_firewall_protocol(*f.Protocol);
        bool icmp = rule.protocol && (rule.protocol->kind() == K::Icmp || rule.protocol->kind() == K::IcmpV6);
        if (!icmp) {
          rule.local_port = joined(f.LocalPort);
          rule.remote_port = joined(f.RemotePort);
        }
      }
    }
    if (addresses && !addresses->empty()) {
      if (auto it = addresses->find(key); it != addresses->end()) {
        rule.local_address = joined(it->second.LocalAddress);
        rule.remote_address = joined(it->second.RemoteAddress);
      }
    }
    rule.name = row.ElementName ? *row.ElementName : key;
    rule.display_name = row.DisplayName;
    rule.enabled = row.Enabled == 1u;
    rule.direction = row.Direction ? map_firewall_direction(*row.Direction) : pe::RuleDirection::Inbound;
    rule.action = row.Action ? map_firewall_rule_action(*row.Action) : pe::FirewallAction::Unknown;
    if (row.Profiles) rule.profile = map_profile_bitmask(*row.Profiles);
    out.push_back(std::move(rule));
  }
  return out;
}

std::expected<FirewallRulesResult, HostCollectorError> collect_firewall_rules(qnl_platform::Wmi& wmi) {
  auto session = wmi_connect_namespace_checked(wmi, kStandardCimv2);
  if (!session) return std::unexpected(std::move(session.error()));
  auto rows = typed_query<WmiFirewallRule>(*session);
  if (!rows) return std::unexpected(platform("MSFT_NetFirewallRule query failed: " + rows.error().message()));
  TLOG_DEBUG(kTarget, "Queried firewall rules", log::field("total_rules", rows->size()));

  auto ports = filter_map<WmiPortFilter>(*session, "Port filter enrichment unavailable, rules will lack protocol/port info",
                                         "MSFT_NetProtocolPortFilter", "Loaded port filters", "port_filter_count");
  auto addresses =
      filter_map<WmiAddressFilter>(*session, "Address filter enrichment unavailable, rules will lack address info",
                                   "MSFT_NetAddressFilter", "Loaded address filters", "address_filter_count");

  FirewallRulesResult result;
  result.rules = assemble_firewall_rules(*rows, ports ? &*ports : nullptr, addresses ? &*addresses : nullptr);
  result.total_rules = rows->size();
  result.enrichment_available = ports.has_value() && addresses.has_value();
  return result;
}

std::string firewall_rules_json(const std::vector<pe::WindowsFirewallRuleInfo>& rules) {
  return qnl_wire::to_json(rules);
}

}  // namespace qnl_hostinfo
