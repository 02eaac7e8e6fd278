#pragma once
// The firewall evidence of Linux, Windows and macOS hosts: states, rules, profiles, port
// summaries and the packet filter of macOS, and the platform-tagged `Firewall` that carries one
// of them. Each record is declared once below; every reader and writer (JSON text and buffered
// values, compact and pretty JSON, JSON value, CBOR) comes from its table, built in
// firewall_records.cpp:
//
//   Firewall f(std::in_place_index<0>, LinuxFirewallState{...});
//   qnl_wire::to_json(f);   // {"platform":"linux","data":{"framework":"nftables",...}}
//
// Absent optionals are left out (never null); port summaries always write their three lists
// and "protocol_breakdown"; `LinuxFirewallState.default_policies` is always written. The
// name-keyed maps are ordered, so one value always gives the same bytes. Counts beside lists
// (`rule_count`) are the collector's and are never checked against the lists.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/small_records.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"

namespace qnl_posture_evidence {

// ---- port summaries ----
struct PortProtocolStats {
  std::uint64_t open = 0;
  std::uint64_t blocked = 0;
  std::uint64_t conditional = 0;
  friend bool operator==(const PortProtocolStats&, const PortProtocolStats&) = default;
};

// Ports that the rules open, block or open under conditions, in the collector's order, and the
// counts per protocol name ("tcp", ..., "other").
struct PortSummary {
  std::vector<std::uint16_t> open_ports;
  std::vector<std::uint16_t> blocked_ports;
  std::vector<std::uint16_t> conditional_ports;
  std::map<std::string, PortProtocolStats> protocol_breakdown;
  friend bool operator==(const PortSummary&, const PortSummary&) = default;
};

struct MacOsPortProtocolStats {
  std::uint64_t open = 0;
  std::uint64_t blocked = 0;
  std::uint64_t conditional = 0;
  friend bool operator==(const MacOsPortProtocolStats&, const MacOsPortProtocolStats&) = default;
};

struct MacOsPortSummary {
  std::vector<std::uint16_t> open_ports;
  std::vector<std::uint16_t> blocked_ports;
  std::vector<std::uint16_t> conditional_ports;
  std::map<std::string, MacOsPortProtocolStats> protocol_breakdown;
  friend bool operator==(const MacOsPortSummary&, const MacOsPortSummary&) = default;
};

// ---- Linux ----
struct LinuxFirewallRule {
  std::string chain;
  FirewallAction action = FirewallAction::Unknown;
  std::optional<RuleDirection> direction;
  std::optional<FirewallProtocol> protocol;
  std::optional<std::string> source;
  std::optional<std::string> destination;
  std::optional<std::string> source_port;
  std::optional<std::string> dest_port;
  std::optional<std::vector<std::string>> state;
  std::optional<std::string> comment;
  std::optional<std::int32_t> priority;
  friend bool operator==(const LinuxFirewallRule&, const LinuxFirewallRule&) = default;
};

struct LinuxFirewallState {
  FirewallFramework framework = FirewallFramework::None;
  std::optional<std::string> version;
  FirewallEnabledStatus status = FirewallEnabledStatus::NotDetected;
  std::map<std::string, FirewallAction> default_policies;  // chain name to policy; always written
  std::uint64_t rule_count = 0;
  std::optional<PortSummary> port_summary;
  std::optional<std::vector<std::string>> network_segments;
  std::optional<std::vector<LinuxFirewallRule>> rule_samples;
  std::optional<bool> rules_truncated;
  std::optional<std::string> ruleset_hash;
  std::optional<std::string> hash_algorithm;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const LinuxFirewallState&, const LinuxFirewallState&) = default;
};

// ---- Windows ----
struct WindowsFirewallProfileState {
  bool enabled = false;
  FirewallAction default_inbound_action = FirewallAction::Unknown;
  FirewallAction default_outbound_action = FirewallAction::Unknown;
  friend bool operator==(const WindowsFirewallProfileState&, const WindowsFirewallProfileState&) = default;
};

struct WindowsFirewallProfiles {
  WindowsFirewallProfileState domain;
  WindowsFirewallProfileState private_profile;  // "private" on the wire
  WindowsFirewallProfileState public_profile;   // "public" on the wire
  friend bool operator==(const WindowsFirewallProfiles&, const WindowsFirewallProfiles&) = default;
};

struct WindowsFirewallRuleInfo {
  std::string name;
  std::optional<std::string> display_name;
  bool enabled = false;
  RuleDirection direction = RuleDirection::Inbound;
  FirewallAction action = FirewallAction::Unknown;
  std::optional<FirewallProtocol> protocol;
  std::optional<std::string> local_port;  // as collected: a port, range, list or keyword
  std::optional<std::string> remote_port;
  std::optional<std::string> local_address;
  std::optional<std::string> remote_address;
  std::optional<FirewallProfileSet> profile;
  friend bool operator==(const WindowsFirewallRuleInfo&, const WindowsFirewallRuleInfo&) = default;
};

struct WindowsFirewallState {
  FirewallEnabledStatus status = FirewallEnabledStatus::NotDetected;
  WindowsFirewallProfiles profiles;
  std::uint64_t rule_count = 0;
  std::optional<PortSummary> port_summary;
  std::optional<std::vector<std::string>> network_segments;
  std::optional<std::vector<WindowsFirewallRuleInfo>> rule_samples;
  std::optional<bool> rules_truncated;
  std::optional<std::string> ruleset_hash;
  std::optional<std::string> hash_algorithm;
  bool is_enrichment_available = false;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const WindowsFirewallState&, const WindowsFirewallState&) = default;
};

// ---- macOS ----
struct MacOsFirewallApplication {
  std::string bundle_id;
  std::optional<std::filesystem::path> path;
  FirewallAction action = FirewallAction::Unknown;
  bool is_system_service = false;
  friend bool operator==(const MacOsFirewallApplication&, const MacOsFirewallApplication&) = default;
};

// The application firewall.
struct MacOsFirewallState {
  FirewallEnabledStatus status = FirewallEnabledStatus::NotDetected;
  std::optional<bool> stealth_mode_enabled;
  std::optional<bool> block_all_enabled;
  std::optional<std::vector<MacOsFirewallApplication>> applications;
  std::optional<bool> allow_signed_enabled;
  std::optional<std::uint64_t> application_rule_count;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const MacOsFirewallState&, const MacOsFirewallState&) = default;
};

// The packet filter.
struct MacOsPfState {
  FirewallEnabledStatus status = FirewallEnabledStatus::NotDetected;
  std::optional<std::string> uptime;
  std::optional<std::uint64_t> state_count;
  std::optional<std::uint64_t> rule_count;
  std::optional<std::uint64_t> nat_rule_count;
  std::optional<std::vector<MacOsPfRule>> rule_samples;
  std::optional<bool> rules_truncated;
  std::optional<MacOsPortSummary> port_summary;
  std::optional<std::vector<std::string>> network_segments;
  std::optional<std::string> ruleset_hash;
  std::optional<std::string> hash_algorithm;
  std::optional<std::map<std::string, std::vector<std::string>>> pf_tables;
  std::optional<std::vector<MacOsPfRule>> anchor_rules;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const MacOsPfState&, const MacOsPfState&) = default;
};

// Both macOS firewalls.
struct MacOsCombinedFirewallState {
  std::optional<MacOsFirewallState> alf;
  std::optional<MacOsPfState> pf;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const MacOsCombinedFirewallState&, const MacOsCombinedFirewallState&) = default;
};

// {"platform":"linux"|"windows"|"mac_os","data":{...}}.
struct Firewall : qnl_wire::Enum<LinuxFirewallState, WindowsFirewallState, MacOsCombinedFirewallState> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(Firewall);
  QNL_WIRE_VARIANT_EQUALITY(Firewall);
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// The codecs are built in firewall_records.cpp, not in each file that uses them.
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PortProtocolStats);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PortSummary);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsPortProtocolStats);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsPortSummary);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxFirewallRule);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxFirewallState);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsFirewallProfileState);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsFirewallProfiles);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsFirewallRuleInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsFirewallState);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsFirewallApplication);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsFirewallState);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsPfState);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsCombinedFirewallState);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::Firewall);

#define QNL_PE_F(T, m) qnl_wire::field<&qnl_posture_evidence::T::m>(#m)

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::PortProtocolStats> =
    qnl_wire::record<qnl_posture_evidence::PortProtocolStats>("PortProtocolStats", QNL_PE_F(PortProtocolStats, open),
                                                               QNL_PE_F(PortProtocolStats, blocked),
                                                               QNL_PE_F(PortProtocolStats, conditional));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::PortSummary> = qnl_wire::record<qnl_posture_evidence::PortSummary>(
    "PortSummary", QNL_PE_F(PortSummary, open_ports), QNL_PE_F(PortSummary, blocked_ports),
    QNL_PE_F(PortSummary, conditional_ports), QNL_PE_F(PortSummary, protocol_breakdown));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MacOsPortProtocolStats> =
    qnl_wire::record<qnl_posture_evidence::MacOsPortProtocolStats>(
        "MacOsPortProtocolStats", QNL_PE_F(MacOsPortProtocolStats, open), QNL_PE_F(MacOsPortProtocolStats, blocked),
        QNL_PE_F(MacOsPortProtocolStats, conditional));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MacOsPortSummary> =
    qnl_wire::record<qnl_posture_evidence::MacOsPortSummary>(
        "MacOsPortSummary", QNL_PE_F(MacOsPortSummary, open_ports), QNL_PE_F(MacOsPortSummary, blocked_ports),
        QNL_PE_F(MacOsPortSummary, conditional_ports), QNL_PE_F(MacOsPortSummary, protocol_breakdown));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::LinuxFirewallRule> =
    qnl_wire::record<qnl_posture_evidence::LinuxFirewallRule>(
        "LinuxFirewallRule", QNL_PE_F(LinuxFirewallRule, chain), QNL_PE_F(LinuxFirewallRule, action),
        QNL_PE_F(LinuxFirewallRule, direction).omit_if_absent(), QNL_PE_F(LinuxFirewallRule, protocol).omit_if_absent(),
        QNL_PE_F(LinuxFirewallRule, source).omit_if_absent(), QNL_PE_F(LinuxFirewallRule, destination).omit_if_absent(),
        QNL_PE_F(LinuxFirewallRule, source_port).omit_if_absent(), QNL_PE_F(LinuxFirewallRule, dest_port).omit_if_absent(),
        QNL_PE_F(LinuxFirewallRule, state).omit_if_absent(), QNL_PE_F(LinuxFirewallRule, comment).omit_if_absent(),
        QNL_PE_F(LinuxFirewallRule, priority).omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::LinuxFirewallState> =
    qnl_wire::record<qnl_posture_evidence::LinuxFirewallState>(
        "LinuxFirewallState", QNL_PE_F(LinuxFirewallState, framework),
        QNL_PE_F(LinuxFirewallState, version).omit_if_absent(), QNL_PE_F(LinuxFirewallState, status),
        QNL_PE_F(LinuxFirewallState, default_policies), QNL_PE_F(LinuxFirewallState, rule_count),
        QNL_PE_F(LinuxFirewallState, port_summary).omit_if_absent(),
        QNL_PE_F(LinuxFirewallState, network_segments).omit_if_absent(),
        QNL_PE_F(LinuxFirewallState, rule_samples).omit_if_absent(),
        QNL_PE_F(LinuxFirewallState, rules_truncated).omit_if_absent(),
        QNL_PE_F(LinuxFirewallState, ruleset_hash).omit_if_absent(),
        QNL_PE_F(LinuxFirewallState, hash_algorithm).omit_if_absent(), QNL_PE_F(LinuxFirewallState, collected_at));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WindowsFirewallProfileState> =
    qnl_wire::record<qnl_posture_evidence::WindowsFirewallProfileState>(
        "WindowsFirewallProfileState", QNL_PE_F(WindowsFirewallProfileState, enabled),
        QNL_PE_F(WindowsFirewallProfileState, default_inbound_action),
        QNL_PE_F(WindowsFirewallProfileState, default_outbound_action));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WindowsFirewallProfiles> =
    qnl_wire::record<qnl_posture_evidence::WindowsFirewallProfiles>(
        "WindowsFirewallProfiles", QNL_PE_F(WindowsFirewallProfiles, domain),
        qnl_wire::field<&qnl_posture_evidence::WindowsFirewallProfiles::private_profile>("private"),
        qnl_wire::field<&qnl_posture_evidence::WindowsFirewallProfiles::public_profile>("public"));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WindowsFirewallRuleInfo> =
    qnl_wire::record<qnl_posture_evidence::WindowsFirewallRuleInfo>(
        "WindowsFirewallRuleInfo", QNL_PE_F(WindowsFirewallRuleInfo, name),
        QNL_PE_F(WindowsFirewallRuleInfo, display_name).omit_if_absent(), QNL_PE_F(WindowsFirewallRuleInfo, enabled),
        QNL_PE_F(WindowsFirewallRuleInfo, direction), QNL_PE_F(WindowsFirewallRuleInfo, action),
        QNL_PE_F(WindowsFirewallRuleInfo, protocol).omit_if_absent(),
        QNL_PE_F(WindowsFirewallRuleInfo, local_port).omit_if_absent(),
        QNL_PE_F(WindowsFirewallRuleInfo, remote_port).omit_if_absent(),
        QNL_PE_F(WindowsFirewallRuleInfo, local_address).omit_if_absent(),
        QNL_PE_F(WindowsFirewallRuleInfo, remote_address).omit_if_absent(),
        QNL_PE_F(WindowsFirewallRuleInfo, profile).omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WindowsFirewallState> =
    qnl_wire::record<qnl_posture_evidence::WindowsFirewallState>(
        "WindowsFirewallState", QNL_PE_F(WindowsFirewallState, status), QNL_PE_F(WindowsFirewallState, profiles),
        QNL_PE_F(WindowsFirewallState, rule_count), QNL_PE_F(WindowsFirewallState, port_summary).omit_if_absent(),
        QNL_PE_F(WindowsFirewallState, network_segments).omit_if_absent(),
        QNL_PE_F(WindowsFirewallState, rule_samples).omit_if_absent(),
        QNL_PE_F(WindowsFirewallState, rules_truncated).omit_if_absent(),
        QNL_PE_F(WindowsFirewallState, ruleset_hash).omit_if_absent(),
        QNL_PE_F(WindowsFirewallState, hash_algorithm).omit_if_absent(),
        QNL_PE_F(WindowsFirewallState, is_enrichment_available), QNL_PE_F(WindowsFirewallState, collected_at));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MacOsFirewallApplication> =
    qnl_wire::record<qnl_posture_evidence::MacOsFirewallApplication>(
        "MacOsFirewallApplication", QNL_PE_F(MacOsFirewallApplication, bundle_id),
        QNL_PE_F(MacOsFirewallApplication, path).omit_if_absent(), QNL_PE_F(MacOsFirewallApplication, action),
        QNL_PE_F(MacOsFirewallApplication, is_system_service));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MacOsFirewallState> =
    qnl_wire::record<qnl_posture_evidence::MacOsFirewallState>(
        "MacOsFirewallState", QNL_PE_F(MacOsFirewallState, status),
        QNL_PE_F(MacOsFirewallState, stealth_mode_enabled).omit_if_absent(),
        QNL_PE_F(MacOsFirewallState, block_all_enabled).omit_if_absent(),
        QNL_PE_F(MacOsFirewallState, applications).omit_if_absent(),
        QNL_PE_F(MacOsFirewallState, allow_signed_enabled).omit_if_absent(),
        QNL_PE_F(MacOsFirewallState, application_rule_count).omit_if_absent(),
        QNL_PE_F(MacOsFirewallState, collected_at));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MacOsPfState> = qnl_wire::record<qnl_posture_evidence::MacOsPfState>(
    "MacOsPfState", QNL_PE_F(MacOsPfState, status), QNL_PE_F(MacOsPfState, uptime).omit_if_absent(),
    QNL_PE_F(MacOsPfState, state_count).omit_if_absent(), QNL_PE_F(MacOsPfState, rule_count).omit_if_absent(),
    QNL_PE_F(MacOsPfState, nat_rule_count).omit_if_absent(), QNL_PE_F(MacOsPfState, rule_samples).omit_if_absent(),
    QNL_PE_F(MacOsPfState, rules_truncated).omit_if_absent(), QNL_PE_F(MacOsPfState, port_summary).omit_if_absent(),
    QNL_PE_F(MacOsPfState, network_segments).omit_if_absent(), QNL_PE_F(MacOsPfState, ruleset_hash).omit_if_absent(),
    QNL_PE_F(MacOsPfState, hash_algorithm).omit_if_absent(), QNL_PE_F(MacOsPfState, pf_tables).omit_if_absent(),
    QNL_PE_F(MacOsPfState, anchor_rules).omit_if_absent(), QNL_PE_F(MacOsPfState, collected_at));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MacOsCombinedFirewallState> =
    qnl_wire::record<qnl_posture_evidence::MacOsCombinedFirewallState>(
        "MacOsCombinedFirewallState", QNL_PE_F(MacOsCombinedFirewallState, alf).omit_if_absent(),
        QNL_PE_F(MacOsCombinedFirewallState, pf).omit_if_absent(), QNL_PE_F(MacOsCombinedFirewallState, collected_at));

#undef QNL_PE_F

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::Firewall> = qnl_wire::adjacent_enum<qnl_posture_evidence::Firewall>(
    "Firewall", "platform", "data", "linux", "windows", "mac_os");
