#pragma once
// The Windows firewall as WMI reports it (ROOT\StandardCimv2): the three profiles, the rules
// joined with their port and address filters, the port summary and network segments derived from
// the rules, and one digest over the whole rule list. Events:
// "qnl_hostinfo::provider::windows_firewall".
//
//   WindowsFirewallQueryConfig config;
//   config.include_rules = true;
//   config.digest_provider = qnl_aws_lc_prov::new_aws_lc_digest_provider();
//   auto state = co_await collect_windows_firewall(config, FirewallReaders::of(machine));
//   // state->profiles, state->rule_samples, state->ruleset_hash (SHA-256 of firewall_rules_json)
//
// The profiles are what the collection stands on: when they cannot be read it fails. The rules
// are best effort: without them the state carries the profiles alone ("partial data").

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/crypto_providers.hpp"
#include "qnl_hostinfo/error.hpp"
#include "qnl_hostinfo/wmi_row_records.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/firewall_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

// ---------------------------------------------------------------- value mappings
// A profile's default action: 0 drop, 1 accept, anything else unknown (with a debug event).
pe::FirewallAction map_profile_default_action(std::uint16_t raw);
// A rule's direction: 1 inbound, 2 outbound, anything else inbound (with a warning).
pe::RuleDirection map_firewall_direction(std::uint16_t raw);
// A rule's action: 2 accept, 4 drop, anything else unknown (with a debug event).
pe::FirewallAction map_firewall_rule_action(std::uint16_t raw);
// 0 and 0x7FFFFFFF: all three profiles; else the bits 1, 2 and 4 that are set; none of them: the
// empty set (with a warning).
pe::FirewallProfileSet map_profile_bitmask(std::uint32_t raw);
// The protocol of a port filter, decided on the exact text: "1" icmp, "2" igmp, "6" tcp, "17" udp,
// "50" esp, "58" icmpv6, "41" "IPv6-encap", "47" "GRE"; "tcp", "udp", "icmpv4", "icmpv6" in any
// case; "" and "any" (any case) absent; anything else absent with a debug event.
std::optional<pe::FirewallProtocol> parse_firewall_protocol(std::string_view text);

// ---------------------------------------------------------------- rules
struct FirewallRulesResult {
  std::vector<pe::WindowsFirewallRuleInfo> rules;  // one per rule row, in WMI order
  std::uint64_t total_rules = 0;
  bool enrichment_available = false;  // both filter queries succeeded (rows or none)
};

// Filter rows by InstanceID (a later row with the same id replaces the earlier one).
using PortFilterMap = std::unordered_map<std::string, WmiPortFilter>;
using AddressFilterMap = std::unordered_map<std::string, WmiAddressFilter>;

// The rule records of the rule rows, in order, enriched from the maps given (null: none).
std::vector<pe::WindowsFirewallRuleInfo> assemble_firewall_rules(const std::vector<WmiFirewallRule>& rows,
                                                                 const PortFilterMap* ports,
                                                                 const AddressFilterMap* addresses);

// Blocking. The rule, port-filter and address-filter queries on one connection. Fails when the
// namespace cannot be opened or the rule query fails; a failing filter query only costs the
// enrichment.
std::expected<FirewallRulesResult, HostCollectorError> collect_firewall_rules(qnl_platform::Wmi& wmi);

// The rule list in its compact JSON form (no white space, absent fields left out), the bytes the
// rule-set digest covers: "[]" for no rule.
std::string firewall_rules_json(const std::vector<pe::WindowsFirewallRuleInfo>& rules);

// ---------------------------------------------------------------- profiles
// Blocking. The Domain, Private and Public rows (by exact name; a missing one takes the defaults
// with a warning). Fails when the namespace cannot be opened or the query fails.
std::expected<pe::WindowsFirewallProfiles, HostCollectorError> collect_firewall_profiles(qnl_platform::Wmi& wmi);

// ---------------------------------------------------------------- summaries
// The ports of one rule's local port text: comma-separated ports and ranges "a-b" (at most 1001
// ports each; larger and inverted ranges are skipped with an event), keywords skipped silently.
std::vector<std::uint16_t> parse_port_list(std::string_view text);
// Open, blocked and conditional ports of the enabled rules that name local ports, ascending,
// with the count per protocol ("other" for a rule without protocol).
pe::PortSummary build_port_summary(const std::vector<pe::WindowsFirewallRuleInfo>& rules);
// The distinct address entries of the enabled rules ("Any", "*" and empty parts left out), in
// byte order.
std::vector<std::string> collect_network_segments(const std::vector<pe::WindowsFirewallRuleInfo>& rules);

// ---------------------------------------------------------------- the collection
struct WindowsFirewallQueryConfig {
  bool include_port_summaries = false;
  bool include_rules = false;
  std::optional<std::size_t> max_rules;
  bool include_network_segments = false;
  // Given: the rule list is digested (SHA-256) through it.
  std::shared_ptr<const foundation::DigestProvider> digest_provider;
};

// The two blocking readers the collection runs side by side.
struct FirewallReaders {
  std::function<std::expected<pe::WindowsFirewallProfiles, HostCollectorError>()> profiles;
  std::function<std::expected<FirewallRulesResult, HostCollectorError>()> rules;
  // Both from the machine's WMI (each with its own connection).
  static FirewallReaders of(std::shared_ptr<qnl_platform::Machine> machine);
};

// The firewall state. The rule query runs only when something derived from rules is asked for.
// Fails only when the profiles cannot be read ("Profile query task panicked: ..." when their task
// is lost); the rule task is then left to finish alone.
qnl_runtime::Task<std::expected<pe::WindowsFirewallState, HostCollectorError>> collect_windows_firewall(
    WindowsFirewallQueryConfig config, FirewallReaders readers);

}  // namespace qnl_hostinfo
