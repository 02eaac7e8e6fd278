#include <gtest/gtest.h>

#include "qnl_posture_evidence/firewall_records.hpp"
#include "qnl_wire/cbor.hpp"
#include "qnl_wire/read_paths.hpp"
#include "record_census.hpp"

using namespace qnl_posture_evidence;
using qnl_wire::hex_encode;

namespace {

const qnl_wire::UtcTimestamp kAt = qnl_wire::from_civil(2025, 3, 1, 12, 0, 0, 0);
const std::string kAtText = "2025-03-01T12:00:00Z";

TEST(FirewallRecords, Census) {
  EXPECT_EQ(field_census<PortProtocolStats>(), "open, blocked, conditional");
  EXPECT_EQ(field_census<PortSummary>(), "open_ports, blocked_ports, conditional_ports, protocol_breakdown");
  EXPECT_EQ(field_census<MacOsPortProtocolStats>(), "open, blocked, conditional");
  EXPECT_EQ(field_census<MacOsPortSummary>(), "open_ports, blocked_ports, conditional_ports, protocol_breakdown");
  EXPECT_EQ(field_census<LinuxFirewallRule>(),
            "chain, action, direction omitted, protocol omitted, source omitted, destination omitted, source_port "
            "omitted, dest_port omitted, state omitted, comment omitted, priority omitted");
  EXPECT_EQ(field_census<LinuxFirewallState>(),
            "framework, version omitted, status, default_policies, rule_count, port_summary omitted, "
            "network_segments omitted, rule_samples omitted, rules_truncated omitted, ruleset_hash omitted, "
            "hash_algorithm omitted, collected_at");
  EXPECT_EQ(field_census<WindowsFirewallProfileState>(), "enabled, default_inbound_action, default_outbound_action");
  EXPECT_EQ(field_census<WindowsFirewallProfiles>(), "domain, private, public");
  EXPECT_EQ(field_census<WindowsFirewallRuleInfo>(),
            "name, display_name omitted, enabled, direction, action, protocol omitted, local_port omitted, "
            "remote_port omitted, local_address omitted, remote_address omitted, profile omitted");
  EXPECT_EQ(field_census<WindowsFirewallState>(),
            "status, profiles, rule_count, port_summary omitted, network_segments omitted, rule_samples omitted, "
            "rules_truncated omitted, ruleset_hash omitted, hash_algorithm omitted, is_enrichment_available, "
            "collected_at");
  EXPECT_EQ(field_census<MacOsFirewallApplication>(), "bundle_id, path omitted, action, is_system_service");
  EXPECT_EQ(field_census<MacOsFirewallState>(),
            "status, stealth_mode_enabled omitted, block_all_enabled omitted, applications omitted, "
            "allow_signed_enabled omitted, application_rule_count omitted, collected_at");
  EXPECT_EQ(field_census<MacOsPfState>(),
            "status, uptime omitted, state_count omitted, rule_count omitted, nat_rule_count omitted, rule_samples "
            "omitted, rules_truncated omitted, port_summary omitted, network_segments omitted, ruleset_hash omitted, "
            "hash_algorithm omitted, pf_tables omitted, anchor_rules omitted, collected_at");
  EXPECT_EQ(field_census<MacOsPfRule>(),
            "action, direction omitted, quick, interface omitted, protocol omitted, source omitted, destination "
            "omitted, port omitted, tcp_flags omitted, anchor omitted");
  EXPECT_EQ(field_census<MacOsCombinedFirewallState>(), "alf omitted, pf omitted, collected_at");
  EXPECT_EQ(variant_census<Firewall>(), "linux, windows, mac_os");
  EXPECT_EQ(qnl_wire::schema<Firewall>.tag, "platform");
  EXPECT_EQ(qnl_wire::schema<Firewall>.content, "data");
}

TEST(FirewallRecords, ProfileSets) {
  struct Row {
    std::uint8_t bits;
    const char* json;
  };
  for (auto [bits, json] : {Row{5, R"(["domain","public"])"}, Row{0, "[]"}, Row{255, R"(["domain","private","public"])"}}) {
    EXPECT_EQ(qnl_wire::to_json(FirewallProfileSet{bits}), json) << int(bits);
  }
  EXPECT_EQ(qnl_wire::to_json(FirewallProfileSet{8}), "[]");  // no known flag
  // Read over every path: repeated names change nothing, names are exact, a bare name is no set.
  for (auto path : qnl_wire::kReadPaths) {
    auto six = qnl_wire::read_over<FirewallProfileSet>(R"(["public","public","private"])", path);
    ASSERT_TRUE(six) << six.error().text();
    EXPECT_EQ(six->bits, 6);
    EXPECT_EQ(qnl_wire::read_over<FirewallProfileSet>("[]", path)->bits, 0);
    EXPECT_EQ(qnl_wire::read_over<FirewallProfileSet>(R"(["private","Domain"])", path).error().message,
              "unknown variant `Domain`, expected one of `domain`, `private`, `public`");
    EXPECT_EQ(qnl_wire::read_over<FirewallProfileSet>(R"("domain")", path).error().message,
              "invalid type: string \"domain\", expected a sequence");
  }
  WindowsFirewallRuleInfo r{"r", {}, true, RuleDirection::Inbound, FirewallAction::Accept, {}, {}, {}, {}, {},
                            FirewallProfileSet{0}};
  EXPECT_EQ(qnl_wire::to_json(r), R"({"name":"r","enabled":true,"direction":"inbound","action":"accept","profile":[]})");
  auto c = qnl_wire::encode_cbor(r);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c).substr(0, 2), "a5");
}

TEST(FirewallRecords, LinuxForms) {
  LinuxFirewallState s;
  s.framework = FirewallFramework::None;
  s.status = FirewallEnabledStatus::VerifiedDisabled;
  s.collected_at = kAt;
  const std::string json = R"({"framework":"none","status":"verified-disabled","default_policies":{},"rule_count":0,)"
                           R"("collected_at":"2025-03-01T12:00:00Z"})";
  EXPECT_EQ(qnl_wire::to_json(s), json);
  auto c = qnl_wire::encode_cbor(s);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a5" + t("framework") + t("none") + t("status") + t("verified-disabled") +
                                t("default_policies") + "a0" + t("rule_count") + "00" + t("collected_at") + t(kAtText));
  for (auto path : qnl_wire::kReadPaths) {
    auto back = qnl_wire::read_over<LinuxFirewallState>(json, path);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, s);
  }
  s.rules_truncated = false;
  LinuxFirewallRule rule{"INPUT", FirewallAction::Drop, {}, {}, {}, {}, {}, {}, {}, {}, -1};
  s.rule_samples = std::vector<LinuxFirewallRule>{rule};
  EXPECT_NE(qnl_wire::to_json(s).find(R"("rule_samples":[{"chain":"INPUT","action":"drop","priority":-1}],)"
                                      R"("rules_truncated":false)"),
            std::string::npos);
  c = qnl_wire::encode_cbor(rule);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a3" + t("chain") + t("INPUT") + t("action") + t("drop") + t("priority") + "20");
  rule.priority = 100;
  c = qnl_wire::encode_cbor(rule);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c).substr(hex_encode(*c).size() - 4), "1864");
}

TEST(FirewallRecords, MacOsForms) {
  MacOsPfRule rule;
  rule.action = FirewallAction::Drop;
  rule.quick = true;
  EXPECT_EQ(qnl_wire::to_json(rule), R"({"action":"drop","quick":true})");
  auto c = qnl_wire::encode_cbor(rule);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c), "a2" + t("action") + t("drop") + t("quick") + "f5");
  rule.tcp_flags = TcpFlagMatch{0x03, 0x17};
  EXPECT_EQ(qnl_wire::to_json(rule), R"({"action":"drop","quick":true,"tcp_flags":"FS/FSRA"})");

  EXPECT_EQ(qnl_wire::to_json(MacOsCombinedFirewallState{{}, {}, kAt}), R"({"collected_at":"2025-03-01T12:00:00Z"})");
  MacOsFirewallState alf;
  alf.status = FirewallEnabledStatus::EnabledViaDaemon;
  alf.collected_at = kAt;
  EXPECT_EQ(qnl_wire::to_json(alf), R"({"status":"enabled-via-daemon","collected_at":"2025-03-01T12:00:00Z"})");
  alf.applications.emplace();
  EXPECT_EQ(qnl_wire::to_json(alf),
            R"({"status":"enabled-via-daemon","applications":[],"collected_at":"2025-03-01T12:00:00Z"})");
}

// Maps built in different orders write the same bytes.
TEST(FirewallRecords, MapsWriteTheSameBytesWhateverTheInsertionOrder) {
  MacOsPfState a, b;
  a.collected_at = b.collected_at = kAt;
  a.pf_tables.emplace();
  b.pf_tables.emplace();
  (*a.pf_tables)["bruteforce"] = {"10.0.0.1"};
  (*a.pf_tables)["allow"] = {"192.168.0.0/16"};
  (*b.pf_tables)["allow"] = {"192.168.0.0/16"};
  (*b.pf_tables)["bruteforce"] = {"10.0.0.1"};
  a.port_summary.emplace();
  b.port_summary.emplace();
  a.port_summary->protocol_breakdown["udp"] = {1, 0, 0};
  a.port_summary->protocol_breakdown["tcp"] = {2, 1, 0};
  b.port_summary->protocol_breakdown["tcp"] = {2, 1, 0};
  b.port_summary->protocol_breakdown["udp"] = {1, 0, 0};
  EXPECT_EQ(qnl_wire::to_json(a), qnl_wire::to_json(b));
  EXPECT_EQ(qnl_wire::encode_cbor(a), qnl_wire::encode_cbor(b));

  PortSummary p, q;
  p.open_ports = q.open_ports = {443, 22, 443};
  p.protocol_breakdown["other"] = {0, 0, 1};
  p.protocol_breakdown["icmp"] = {0, 1, 0};
  q.protocol_breakdown["icmp"] = {0, 1, 0};
  q.protocol_breakdown["other"] = {0, 0, 1};
  EXPECT_EQ(qnl_wire::to_json(p), qnl_wire::to_json(q));
  EXPECT_EQ(qnl_wire::encode_cbor(p), qnl_wire::encode_cbor(q));
  EXPECT_EQ(qnl_wire::to_json(p),
            R"({"open_ports":[443,22,443],"blocked_ports":[],"conditional_ports":[],"protocol_breakdown":)"
            R"({"icmp":{"open":0,"blocked":1,"conditional":0},"other":{"open":0,"blocked":0,"conditional":1}}})");
}

TEST(FirewallRecords, Reading) {
  using qnl_wire::read_mismatches;
  EXPECT_EQ(read_mismatches<LinuxFirewallState>({
                {R"({"framework":"nftables","status":"verified-enabled","rule_count":0,"collected_at":")" + kAtText +
                     R"("})",
                 "missing field `default_policies` at line 1 column 105", "missing field `default_policies`"},
                {R"({"framework":"nftables","status":"verified-enabled","default_policies":null})",
                 "invalid type: null, expected a map at line 1 column 75", "invalid type: null, expected a map"},
                {R"({"framework":"nftables","status":"verified-enabled","default_policies":{"INPUT":"drop","INPUT":"accept"},"rule_count":1,"collected_at":")" +
                     kAtText + R"("})",
                 "ok", "ok"},
            }),
            "");
  auto twice = qnl_wire::from_json<LinuxFirewallState>(
      R"({"framework":"nftables","status":"verified-enabled","default_policies":{"INPUT":"drop","INPUT":"accept"},)"
      R"("rule_count":1,"collected_at":")" + kAtText + R"("})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->default_policies.at("INPUT"), FirewallAction::Accept);

  EXPECT_EQ(read_mismatches<WindowsFirewallProfileState>({
                {R"({"enabled":true,"default_inbound_action":"block","default_outbound_action":"accept"})",
                 "unknown variant `block`, expected one of `accept`, `drop`, `reject`, `unknown` at line 1 column 48",
                 "unknown variant `block`, expected one of `accept`, `drop`, `reject`, `unknown`"},
            }),
            "");
  const std::string linux_data = R"({"framework":"iptables","status":"not-detected","default_policies":{},"rule_count":0,"collected_at":")" +
                                 kAtText + R"("})";
  EXPECT_EQ(read_mismatches<Firewall>({
                {R"({"data":)" + linux_data + R"(,"other":[1,{"x":2}],"platform":"linux"})", "ok", "ok"},
                {R"({"platform":"linux"})", "missing field `data` at line 1 column 20", "missing field `data`"},
                {R"({"platform":"bsd","data":{}})",
                 "unknown variant `bsd`, expected one of `linux`, `windows`, `mac_os` at line 1 column 17",
                 "unknown variant `bsd`, expected one of `linux`, `windows`, `mac_os`"},
            }),
            "");
  auto a = qnl_wire::from_json<Firewall>(R"({"data":)" + linux_data + R"(,"other":1,"platform":"linux"})");
  auto b = qnl_wire::from_json<Firewall>(R"({"platform":"linux","data":)" + linux_data + "}");
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(qnl_wire::to_json(*a), R"({"platform":"linux","data":)" + linux_data + "}");

  EXPECT_EQ(read_mismatches<MacOsPfRule>({
                {R"({"action":"drop","quick":true,"tcp_flags":"SA"})",
                 "expected '<set>/<mask>' notation, got 'SA' at line 1 column 46",
                 "expected '<set>/<mask>' notation, got 'SA'"},
                {R"({"action":"drop","quick":true,"tcp_flags":"s/sa"})", "ok", "ok"},
            }),
            "");
  EXPECT_EQ(read_mismatches<LinuxFirewallRule>({
                {R"({"chain":"INPUT","action":null})", "expected value at line 1 column 27",
                 "invalid type: null, expected string or map"},
                {R"({"chain":"INPUT","action":"DROP"})",
                 "unknown variant `DROP`, expected one of `accept`, `drop`, `reject`, `unknown` at line 1 column 32",
                 "unknown variant `DROP`, expected one of `accept`, `drop`, `reject`, `unknown`"},
                {R"({"chain":"INPUT","action":{"drop":null},"protocol":"TCP"})", "ok", "ok"},
            }),
            "");
}

TEST(FirewallRecords, IndependentDecoderAgrees) {
  PortSummary ports{{22, 443}, {23}, {8080}, {}};
  ports.protocol_breakdown["tcp"] = {2, 1, 1};
  LinuxFirewallState linux_state{FirewallFramework::IptablesNftCompat,
                                 std::string("1.8.9"),
                                 FirewallEnabledStatus::VerifiedEnabled,
                                 {{"FORWARD", FirewallAction::Drop}, {"INPUT", FirewallAction::Accept}},
                                 1ull << 33,
                                 ports,
                                 std::vector<std::string>{"10.0.0.0/8"},
                                 std::vector<LinuxFirewallRule>{{"INPUT", FirewallAction::Accept, RuleDirection::Inbound,
                                                                 *parse_firewall_protocol_text("tcp"), "0.0.0.0/0", {},
                                                                 {}, "22", std::vector<std::string>{"NEW"}, "ssh", 5}},
                                 true,
                                 std::string("abcd"),
                                 std::string("sha256"),
                                 kAt};
  expect_cbor_matches_json(Firewall(std::in_place_index<0>, linux_state), "linux");

  WindowsFirewallProfileState on{true, FirewallAction::Drop, FirewallAction::Accept};
  WindowsFirewallState win{FirewallEnabledStatus::VerifiedEnabled, {on, on, on}, 3, ports, {}, {}, {}, {}, {}, true,
                           kAt};
  win.rule_samples = std::vector<WindowsFirewallRuleInfo>{{"Core Networking", std::string("CN"), true,
                                                           RuleDirection::Outbound, FirewallAction::Accept,
                                                           *parse_firewall_protocol_text("47"), std::string("Any"),
                                                           {}, {}, {}, FirewallProfileSet{3}}};
  expect_cbor_matches_json(Firewall(std::in_place_index<1>, win), "windows");

  MacOsPfRule rule;
  rule.action = FirewallAction::Reject;
  rule.direction = RuleDirection::Inbound;
  rule.port = 22;
  rule.tcp_flags = TcpFlagMatch{0x02, 0x12};
  MacOsPfState pf;
  pf.status = FirewallEnabledStatus::VerifiedEnabled;
  pf.uptime = "1 day";
  pf.rule_samples = std::vector<MacOsPfRule>{rule};
  pf.port_summary = MacOsPortSummary{{22}, {}, {}, {{"tcp", {1, 0, 0}}}};
  pf.pf_tables = std::map<std::string, std::vector<std::string>>{{"allow", {"10.0.0.1"}}};
  pf.anchor_rules = std::vector<MacOsPfRule>{};
  pf.collected_at = kAt;
  MacOsFirewallState alf{FirewallEnabledStatus::VerifiedEnabled, true, false,
                         std::vector<MacOsFirewallApplication>{{"com.acme.agent", std::filesystem::path("/Applications/Agent.app"),
                                                                FirewallAction::Accept, false}},
                         {}, 1, kAt};
  expect_cbor_matches_json(Firewall(std::in_place_index<2>, MacOsCombinedFirewallState{alf, pf, kAt}), "mac_os");
}

}  // namespace
