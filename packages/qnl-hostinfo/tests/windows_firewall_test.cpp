// The firewall collection against small recorded machines: the value mappings, the join of the
// rules with their filters, the hashing form, the port summary and network segments, and the
// collection's partial answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/file_digests.hpp"
#include "qnl_hostinfo/windows_firewall.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "wmi_toml.hpp"

namespace {

using namespace qnl_hostinfo;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using K = pe::FirewallProtocol::Kind;

constexpr std::string_view kNs = "ROOT\\StandardCimv2";
constexpr std::string_view kProfiles =
    "SELECT Name,Enabled,DefaultInboundAction,DefaultOutboundAction FROM MSFT_NetFirewallProfile ";
constexpr std::string_view kRules =
    "SELECT InstanceID, ElementName, DisplayName, Enabled, Direction, Action, Profiles FROM MSFT_NetFirewallRule";
constexpr std::string_view kPorts = "SELECT InstanceID, Protocol, LocalPort, RemotePort FROM MSFT_NetProtocolPortFilter";
constexpr std::string_view kAddresses = "SELECT InstanceID, LocalAddress, RemoteAddress FROM MSFT_NetAddressFilter";
constexpr std::string_view kEmptyListDigest = "4f53cda18c2baa0c0354bb5f9a3ecbe5ed12ab4d8e11ba873c2f11161202b945";

std::string profile(std::string_view name, int enabled, int inbound = 0, int outbound = 1) {
  return wmi_toml::text("Name", name) + wmi_toml::u16("Enabled", enabled) + wmi_toml::u16("DefaultInboundAction", inbound) +
         wmi_toml::u16("DefaultOutboundAction", outbound);
}
std::string three_profiles() {
  return wmi_toml::query(kProfiles, {profile("Domain", 1), profile("Private", 1), profile("Public", 1)}, kNs);
}
// A rule row with every property of the query: by default id, enabled, inbound, allow; a
// property given as nothing is null.
struct RuleRow {
  std::optional<std::string> id, element_name, display_name;
  std::optional<int> enabled = 1, direction = 1, action = 2;
  std::optional<long long> profiles;
};
std::string or_null(const std::optional<std::string>& v, std::string_view name) {
  return v ? wmi_toml::text(name, *v) : wmi_toml::null(name, "string");
}
std::string or_null(std::optional<long long> v, std::string_view name, std::string_view cim) {
  return v ? wmi_toml::prop(name, cim, std::to_string(*v)) : wmi_toml::null(name, cim);
}
std::string rule_row(const RuleRow& r) {
  auto n = [](std::optional<int> v) { return v ? std::optional<long long>(*v) : std::nullopt; };
  return or_null(r.id, "InstanceID") + or_null(r.element_name, "ElementName") + or_null(r.display_name, "DisplayName") +
         or_null(n(r.enabled), "Enabled", "uint16") + or_null(n(r.direction), "Direction", "uint16") +
         or_null(n(r.action), "Action", "uint16") + or_null(r.profiles, "Profiles", "uint32");
}
std::string rule(std::string id) {
  RuleRow r;
  r.id = r.element_name = id;
  return rule_row(r);
}
std::string port_filter(std::optional<std::string> id, std::string_view protocol, std::vector<std::string> local,
                        std::vector<std::string> remote = {"Any"}) {
  return or_null(id, "InstanceID") + wmi_toml::text("Protocol", protocol) + wmi_toml::texts("LocalPort", local) +
         wmi_toml::texts("RemotePort", remote);
}
std::string address_filter(std::string_view id, std::vector<std::string> local, std::vector<std::string> remote) {
  return wmi_toml::text("InstanceID", id) + wmi_toml::texts("LocalAddress", local) +
         wmi_toml::texts("RemoteAddress", remote);
}

std::shared_ptr<qnl_platform::Machine> machine_with(const std::string& wmi, MachineDir& dir) {
  dir.write("wmi.toml", wmi);
  auto m = dir.load();
  EXPECT_TRUE(m) << m.error();
  return m ? *m : nullptr;
}

pe::WindowsFirewallRuleInfo base_rule(std::string name) {
  pe::WindowsFirewallRuleInfo r;
  r.name = std::move(name);
  r.enabled = true;
  r.action = pe::FirewallAction::Accept;
  return r;
}

class Firewall : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
  static std::vector<std::string> lines(std::string_view containing) { return LogCapture::lines(containing); }
  MachineDir dir;
};

// ---------------------------------------------------------------- value mappings
TEST_F(Firewall, ValueMappings) {
  EXPECT_EQ(map_firewall_direction(1), pe::RuleDirection::Inbound);
  EXPECT_EQ(map_firewall_direction(2), pe::RuleDirection::Outbound);
  EXPECT_EQ(map_firewall_rule_action(2), pe::FirewallAction::Accept);
  EXPECT_EQ(map_firewall_rule_action(4), pe::FirewallAction::Drop);
  EXPECT_EQ(map_profile_default_action(0), pe::FirewallAction::Drop);
  EXPECT_EQ(map_profile_default_action(1), pe::FirewallAction::Accept);
  EXPECT_THAT(LogCapture::lines(), IsEmpty());

  EXPECT_EQ(map_firewall_direction(3), pe::RuleDirection::Inbound);
  EXPECT_EQ(map_firewall_rule_action(3), pe::FirewallAction::Unknown);
  EXPECT_EQ(map_profile_default_action(2), pe::FirewallAction::Unknown);
  EXPECT_EQ(map_profile_default_action(4), pe::FirewallAction::Unknown);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("WARN qnl_hostinfo::provider::windows_firewall: Unknown firewall direction WMI value, "
                          "defaulting to Inbound raw_value=3",
                          "DEBUG qnl_hostinfo::provider::windows_firewall: Unknown firewall rule action value raw_value=3",
                          "DEBUG qnl_hostinfo::provider::windows_firewall: Unknown firewall profile action value raw_value=2",
                          "DEBUG qnl_hostinfo::provider::windows_firewall: Unknown firewall profile action value raw_value=4"));
}

TEST_F(Firewall, ProfileBitmasks) {
  struct Case {
    std::uint32_t raw;
    std::vector<std::string_view> names;
  };
  for (const auto& c : std::vector<Case>{{0, {"domain", "private", "public"}},
                                         {0x7FFFFFFF, {"domain", "private", "public"}},
                                         {6, {"private", "public"}},
                                         {9, {"domain"}},
                                         {0x80000004, {"public"}},
                                         {8, {}}})
    EXPECT_EQ(map_profile_bitmask(c.raw).names(), c.names) << c.raw;
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("WARN qnl_hostinfo::provider::windows_firewall: Unknown firewall profile bitmask raw_value=8"));
}

TEST_F(Firewall, ProtocolTexts) {
  struct Case {
    std::string_view text;
    std::optional<pe::FirewallProtocol> protocol;
    bool logged;
  };
  const std::vector<Case> cases{
      {"", std::nullopt, false},           {"1", K::Icmp, false},
      {"2", K::Igmp, false},               {"6", K::Tcp, false},
      {"17", K::Udp, false},               {"50", K::Esp, false},
      {"58", K::IcmpV6, false},            {"41", pe::FirewallProtocol::other("IPv6-encap"), false},
      {"47", pe::FirewallProtocol::other("GRE"), false},
      {"TCP", K::Tcp, false},              {"uDp", K::Udp, false},
      {"ICMPv4", K::Icmp, false},          {"IcmpV6", K::IcmpV6, false},
      {"Any", std::nullopt, false},        {"ANY", std::nullopt, false},
      {"06", std::nullopt, true},          {"+6", std::nullopt, true},
      {" 6", std::nullopt, true},          {"51", std::nullopt, true},
      {"gre", std::nullopt, true},         {"icmp", std::nullopt, true},
  };
  for (const auto& c : cases) {
    LogCapture::clear();
    EXPECT_EQ(parse_firewall_protocol(c.text), c.protocol) << "'" << c.text << "'";
    EXPECT_EQ(lines("Unknown firewall rule protocol").size(), c.logged ? 1u : 0u) << "'" << c.text << "'";
  }
  EXPECT_EQ(parse_firewall_protocol("47")->fmt(), "GRE");  // its own text, not the named gre
}

// ---------------------------------------------------------------- rules and their filters
TEST_F(Firewall, RulesJoinedWithFilters) {
  std::string wmi = wmi_toml::query(
      kRules,
      {rule_row({.id = "icmp", .element_name = "icmp", .display_name = "Ping", .profiles = 6}), rule("web"),
       rule("any-port"), rule("lower-any"), rule("gre"), rule("proto-any"), rule("dup"),
       // neither ElementName nor InstanceID: named "" and looked up under ""
       rule_row({.enabled = 2, .direction = std::nullopt, .action = std::nullopt}),
       // no ElementName: named by its id; no direction, no action
       rule_row({.id = "bare", .direction = std::nullopt, .action = std::nullopt})},
      kNs);
  wmi += wmi_toml::query(kPorts,
                         {port_filter("icmp", "ICMPv4", {"RPC"}, {"RPC"}), port_filter("web", "TCP", {"80", "443"}),
                          port_filter("any-port", "TCP", {"Any"}), port_filter("lower-any", "TCP", {"any"}),
                          port_filter("gre", "47", {}), port_filter("proto-any", "Any", {"135"}, {"5000-5002"}),
                          port_filter("dup", "TCP", {"1"}), port_filter("dup", "UDP", {"2"}),
                          port_filter("", "UDP", {"53"}), port_filter(std::nullopt, "TCP", {"9"})},
                         kNs);
  wmi += wmi_toml::query(kAddresses,
                         {address_filter("web", {"Any"}, {"10.0.0.0/255.0.0.0", "LocalSubnet"}),
                          address_filter("icmp", {""}, {"Any"})},
                         kNs);
  auto m = machine_with(wmi, dir);
  auto r = collect_firewall_rules(m->wmi());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->enrichment_available);
  EXPECT_EQ(r->total_rules, 9u);
  ASSERT_EQ(r->rules.size(), 9u);
  EXPECT_EQ(firewall_rules_json(r->rules),
            R"([{"name":"icmp","display_name":"Ping","enabled":true,"direction":"inbound","action":"accept","protocol":"icmp","profile":["private","public"]},)"
            R"({"name":"web","enabled":true,"direction":"inbound","action":"accept","protocol":"tcp","local_port":"80,443","remote_address":"10.0.0.0/255.0.0.0,LocalSubnet"},)"
            R"({"name":"any-port","enabled":true,"direction":"inbound","action":"accept","protocol":"tcp"},)"
            R"({"name":"lower-any","enabled":true,"direction":"inbound","action":"accept","protocol":"tcp","local_port":"any"},)"
            R"({"name":"gre","enabled":true,"direction":"inbound","action":"accept","protocol":"GRE"},)"
            R"({"name":"proto-any","enabled":true,"direction":"inbound","action":"accept","local_port":"135","remote_port":"5000-5002"},)"
            R"({"name":"dup","enabled":true,"direction":"inbound","action":"accept","protocol":"udp","local_port":"2"},)"
            R"({"name":"","enabled":false,"direction":"inbound","action":"unknown","protocol":"udp","local_port":"53"},)"
            R"({"name":"bare","enabled":true,"direction":"inbound","action":"unknown"}])");
  EXPECT_THAT(lines("Filter missing InstanceID"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_firewall: Filter missing InstanceID, skipping"));
  EXPECT_THAT(lines("Loaded"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_firewall: Loaded port filters port_filter_count=8",
                          "DEBUG qnl_hostinfo::provider::windows_firewall: Loaded address filters address_filter_count=2"));
  EXPECT_THAT(lines("Queried"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_firewall: Queried firewall rules total_rules=9"));
}

TEST_F(Firewall, FilterQueriesAreBestEffort) {
  // The port filters fail: no protocol or ports, the addresses still joined.
  std::string wmi = wmi_toml::query(kRules, {rule("a")}, kNs) + wmi_toml::failing(kPorts, "0x80041010", kNs) +
                    wmi_toml::query(kAddresses, {address_filter("a", {"10.1.0.0/16"}, {"Any"})}, kNs);
  auto m = machine_with(wmi, dir);
  auto r = collect_firewall_rules(m->wmi());
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->enrichment_available);
  EXPECT_EQ(firewall_rules_json(r->rules),
            R"([{"name":"a","enabled":true,"direction":"inbound","action":"accept","local_address":"10.1.0.0/16"}])");
  EXPECT_THAT(lines("WARN"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_firewall: Port filter enrichment unavailable, rules will "
                          "lack protocol/port info error=HRESULT Call failed with: 0x80041010 "
                          "wmi_namespace=ROOT\\StandardCimv2 query_class=MSFT_NetProtocolPortFilter"));

  // Both filter queries answer no row: enriched, but nothing to join.
  MachineDir other;
  auto m2 = machine_with(wmi_toml::query(kRules, {rule("a")}, kNs) + wmi_toml::query(kPorts, {}, kNs) +
                             wmi_toml::query(kAddresses, {}, kNs),
                         other);
  auto r2 = collect_firewall_rules(m2->wmi());
  ASSERT_TRUE(r2);
  EXPECT_TRUE(r2->enrichment_available);
  EXPECT_EQ(firewall_rules_json(r2->rules), R"([{"name":"a","enabled":true,"direction":"inbound","action":"accept"}])");
}

TEST_F(Firewall, RuleCollectionFailures) {
  auto m = machine_with(wmi_toml::failing(kRules, "0x80041010", kNs), dir);
  auto r = collect_firewall_rules(m->wmi());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Platform error: MSFT_NetFirewallRule query failed: HRESULT Call failed with: 0x80041010");

  MachineDir other;
  auto m2 = machine_with(wmi_toml::failing_namespace(kNs, "0x8004100E"), other);
  auto r2 = collect_firewall_rules(m2->wmi());
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().message(),
            "Platform error: Failed to connect to WMI namespace ROOT\\StandardCimv2: 0x8004100E");
}

TEST_F(Firewall, HashingForm) {
  EXPECT_EQ(firewall_rules_json({}), "[]");
  EXPECT_EQ(firewall_rules_json({base_rule("r")}), R"([{"name":"r","enabled":true,"direction":"inbound","action":"accept"}])");

  pe::WindowsFirewallRuleInfo full = base_rule("a\"b\\c\n\t\x01\x7F/\xC3\xA9");
  full.display_name = "D";
  full.direction = pe::RuleDirection::Outbound;
  full.action = pe::FirewallAction::Drop;
  full.protocol = pe::FirewallProtocol::other("IPv6-encap");
  full.local_port = "1-2";
  full.remote_port = "3";
  full.local_address = "LocalSubnet";
  full.remote_address = "*";
  full.profile = pe::FirewallProfileSet{5};
  pe::WindowsFirewallRuleInfo none = base_rule("n");
  none.profile = pe::FirewallProfileSet{0};
  EXPECT_EQ(firewall_rules_json({full, none}),
            "[{\"name\":\"a\\\"b\\\\c\\n\\t\\u0001\x7F/\xC3\xA9\",\"display_name\":\"D\",\"enabled\":true,"
            "\"direction\":\"outbound\",\"action\":\"drop\",\"protocol\":\"IPv6-encap\",\"local_port\":\"1-2\","
            "\"remote_port\":\"3\",\"local_address\":\"LocalSubnet\",\"remote_address\":\"*\","
            "\"profile\":[\"domain\",\"public\"]},"
            "{\"name\":\"n\",\"enabled\":true,\"direction\":\"inbound\",\"action\":\"accept\",\"profile\":[]}]");
  // Order matters.
  EXPECT_NE(firewall_rules_json({full, none}), firewall_rules_json({none, full}));
}

// ---------------------------------------------------------------- port summary and segments
TEST_F(Firewall, PortLists) {
  struct Case {
    std::string_view text;
    std::vector<std::uint16_t> ports;
  };
  std::vector<std::uint16_t> thousand_and_one;
  for (std::uint16_t p = 1; p <= 1001; ++p) thousand_and_one.push_back(p);
  const std::vector<Case> cases{
      {"80, 443 ,8080", {80, 443, 8080}}, {"5000-5002", {5000, 5001, 5002}}, {"1000 - 1000", {1000}},
      {"3000-2000", {}},                  {"1-1001", thousand_and_one},       {"1-1002", {}},
      {"RPC", {}},                        {"RPC-EPMap", {}},                  {"65536", {}},
      {"-80", {}},                        {"", {}},                           {"+80", {80}},
      {"+", {}},                          {"65535", {65535}},                 {"\xC2\xA0" "22\t,,23", {22, 23}},
      {"99999999999999999999", {}},       {"1-2-3", {}},                      {"+1-+2", {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port_list(c.text), c.ports) << "'" << c.text << "'";
  EXPECT_THAT(lines("port range"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_firewall: Inverted port range, skipping range=3000-2000",
                          "WARN qnl_hostinfo::provider::windows_firewall: Skipping large port range to prevent memory "
                          "issues (max 1000) range=1-1002 range_size=1001"));
}

TEST_F(Firewall, PortSummary) {
  auto with = [](std::string name, std::optional<pe::FirewallProtocol> protocol, std::optional<std::string> ports,
                 pe::FirewallAction action = pe::FirewallAction::Accept) {
    auto r = base_rule(std::move(name));
    r.protocol = std::move(protocol);
    r.local_port = std::move(ports);
    r.action = action;
    return r;
  };
  auto tcp80 = with("t", K::Tcp, "80");
  auto udp80 = with("u", K::Udp, "80, 53");
  auto drop_remote = with("d", K::Tcp, "445", pe::FirewallAction::Drop);
  drop_remote.remote_address = "10.0.0.1";
  auto reject = with("x", K::Tcp, "23", pe::FirewallAction::Reject);
  auto unknown = with("?", pe::FirewallProtocol::other("GRE"), "9", pe::FirewallAction::Unknown);
  auto disabled = with("off", K::Sctp, "1");
  disabled.enabled = false;
  auto no_port = with("np", K::Igmp, std::nullopt);
  auto keyword = with("kw", std::nullopt, "RPC");
  auto no_protocol = with("other", std::nullopt, "7");
  auto s = build_port_summary({tcp80, udp80, drop_remote, reject, unknown, disabled, no_port, keyword, no_protocol});
  EXPECT_EQ(s.open_ports, (std::vector<std::uint16_t>{7, 53, 80}));
  EXPECT_EQ(s.blocked_ports, (std::vector<std::uint16_t>{23}));
  EXPECT_EQ(s.conditional_ports, (std::vector<std::uint16_t>{445}));
  std::map<std::string, pe::PortProtocolStats> expected{
      {"tcp", {1, 1, 1}}, {"udp", {1, 0, 0}}, {"GRE", {0, 0, 0}}, {"other", {1, 0, 0}}};
  EXPECT_EQ(s.protocol_breakdown, expected);

  auto empty = build_port_summary({});
  EXPECT_EQ(empty, pe::PortSummary{});
  EXPECT_THAT(collect_network_segments({}), IsEmpty());
}

TEST_F(Firewall, NetworkSegments) {
  auto a = base_rule("a");
  a.local_address = "10.0.0.0/255.0.0.0,LocalSubnet";
  a.remote_address = "Any,*,10.0.0.0/255.0.0.0, ,any";
  auto off = base_rule("off");
  off.enabled = false;
  off.remote_address = "192.168.0.0/16";
  EXPECT_THAT(collect_network_segments({a, off}), ElementsAre("10.0.0.0/255.0.0.0", "LocalSubnet", "any"));
}

// ---------------------------------------------------------------- profiles
TEST_F(Firewall, Profiles) {
  auto m = machine_with(wmi_toml::query(kProfiles,
                                        {profile("Domain", 2, 2, 4), profile("domain", 1), profile("Public", 1, 0, 1),
                                         wmi_toml::null("Name", "string") + wmi_toml::u16("Enabled", 1) + wmi_toml::null("DefaultInboundAction", "uint16") +
                                             wmi_toml::null("DefaultOutboundAction", "uint16")},
                                        kNs),
                        dir);
  auto p = collect_firewall_profiles(m->wmi());
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->domain.enabled);
  EXPECT_EQ(p->domain.default_inbound_action, pe::FirewallAction::Unknown);
  EXPECT_EQ(p->domain.default_outbound_action, pe::FirewallAction::Unknown);
  EXPECT_EQ(p->private_profile, pe::WindowsFirewallProfileState{});
  EXPECT_TRUE(p->public_profile.enabled);
  EXPECT_EQ(p->public_profile.default_inbound_action, pe::FirewallAction::Drop);
  EXPECT_EQ(p->public_profile.default_outbound_action, pe::FirewallAction::Accept);
  EXPECT_THAT(lines("WARN"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_firewall: Unexpected firewall profile name, skipping "
                          "profile=domain",
                          "WARN qnl_hostinfo::provider::windows_firewall: Unexpected firewall profile name, skipping "
                          "profile=Unknown",
                          "WARN qnl_hostinfo::provider::windows_firewall: Private profile not found in WMI results, "
                          "using defaults"));
  EXPECT_THAT(lines("Queried"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_firewall: Queried firewall profiles profile_count=4"));

  MachineDir failing;
  auto m2 = machine_with(wmi_toml::failing_namespace(kNs, "0x8004100E"), failing);
  auto p2 = collect_firewall_profiles(m2->wmi());
  ASSERT_FALSE(p2);
  EXPECT_EQ(p2.error().message(),
            "Platform error: Failed to connect to WMI ROOT\\StandardCimv2 for firewall profiles: Platform error: Failed "
            "to connect to WMI namespace ROOT\\StandardCimv2: 0x8004100E");
  MachineDir bad_query;
  auto m3 = machine_with(wmi_toml::failing(kProfiles, "0x80041010", kNs), bad_query);
  auto p3 = collect_firewall_profiles(m3->wmi());
  ASSERT_FALSE(p3);
  EXPECT_EQ(p3.error().message(), "Platform error: MSFT_NetFirewallProfile query failed: HRESULT Call failed with: 0x80041010");
}

// ---------------------------------------------------------------- the collection
class FirewallCollection : public Firewall {
 protected:
  // Five rules with filters, three enabled profiles.
  std::shared_ptr<qnl_platform::Machine> five_rules() {
    return machine_with(three_profiles() +
                            wmi_toml::query(kRules, {rule("r1"), rule("r2"), rule("r3"), rule("r4"), rule("r5")}, kNs) +
                            wmi_toml::query(kPorts, {port_filter("r1", "TCP", {"80"}), port_filter("r2", "UDP", {"53"})}, kNs) +
                            wmi_toml::query(kAddresses, {address_filter("r2", {"Any"}, {"10.0.0.0/8"})}, kNs),
                        dir);
  }
  static std::expected<pe::WindowsFirewallState, HostCollectorError> collect(WindowsFirewallQueryConfig config,
                                                                             FirewallReaders readers) {
    return qnl_runtime_testing::await(collect_windows_firewall(std::move(config), std::move(readers)));
  }
  static std::shared_ptr<const foundation::DigestProvider> sha256();
};

// A digest provider of the test: the SHA-256 of the software provider, or a failing one.
class TestDigests final : public foundation::DigestProvider {
 public:
  explicit TestDigests(bool fail) : fail_(fail) {}
  qnl_runtime::Task<foundation::CryptoResult<std::set<foundation::DigestAlgorithm>>> supported_digests() const override {
    co_return std::set<foundation::DigestAlgorithm>{foundation::DigestAlgorithm::Sha256};
  }
  qnl_runtime::Task<foundation::CryptoResult<foundation::DigestValue>> digest(foundation::DigestAlgorithm algorithm,
                                                                             foundation::ByteView data) const override {
    if (fail_) co_return std::unexpected(foundation::CryptoError::internal(foundation::ProviderKind::Digest, "digest device gone"));
    auto sink = software_stream_digests()->start(algorithm);
    (*sink)->update(data);
    co_return (*sink)->finish();
  }

 private:
  bool fail_;
};

TEST_F(FirewallCollection, EverythingAsked) {
  auto m = five_rules();
  WindowsFirewallQueryConfig config;
  config.include_port_summaries = config.include_rules = config.include_network_segments = true;
  config.max_rules = 2;
  config.digest_provider = std::make_shared<TestDigests>(false);
  auto s = collect(config, FirewallReaders::of(m));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->status, pe::FirewallStatus::VerifiedEnabled);
  EXPECT_EQ(s->rule_count, 5u);
  EXPECT_TRUE(s->is_enrichment_available);
  ASSERT_TRUE(s->rule_samples);
  EXPECT_EQ(s->rule_samples->size(), 2u);
  EXPECT_EQ(s->rules_truncated, true);
  EXPECT_EQ(s->port_summary->open_ports, (std::vector<std::uint16_t>{80}));
  EXPECT_EQ(s->port_summary->conditional_ports, (std::vector<std::uint16_t>{53}));
  EXPECT_THAT(*s->network_segments, ElementsAre("10.0.0.0/8"));
  EXPECT_EQ(s->hash_algorithm, "SHA256");
  ASSERT_TRUE(s->ruleset_hash);
  EXPECT_EQ(s->ruleset_hash->size(), 64u);

  // The digest covers every rule, whatever the sample cut.
  config.max_rules.reset();
  auto all = collect(config, FirewallReaders::of(m));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->ruleset_hash, s->ruleset_hash);
  EXPECT_EQ(all->rule_samples->size(), 5u);
  EXPECT_EQ(all->rules_truncated, false);
  EXPECT_THAT(lines("INFO"),
              ElementsAre("INFO qnl_hostinfo::provider::windows_firewall: Windows Firewall profile query complete "
                          "status=VerifiedEnabled domain_enabled=true private_enabled=true public_enabled=true",
                          "INFO qnl_hostinfo::provider::windows_firewall: Windows Firewall query complete rule_count=5 "
                          "has_port_summary=true has_network_segments=true has_ruleset_hash=true",
                          "INFO qnl_hostinfo::provider::windows_firewall: Windows Firewall profile query complete "
                          "status=VerifiedEnabled domain_enabled=true private_enabled=true public_enabled=true",
                          "INFO qnl_hostinfo::provider::windows_firewall: Windows Firewall query complete rule_count=5 "
                          "has_port_summary=true has_network_segments=true has_ruleset_hash=true"));
}

TEST_F(FirewallCollection, SampleCuts) {
  auto m = five_rules();
  struct Case {
    std::optional<std::size_t> max;
    std::size_t samples;
    bool truncated;
  };
  for (const auto& c : std::vector<Case>{{0, 0, true}, {4, 4, true}, {5, 5, false}, {100, 5, false}, {std::nullopt, 5, false}}) {
    WindowsFirewallQueryConfig config;
    config.include_rules = true;
    config.max_rules = c.max;
    auto s = collect(config, FirewallReaders::of(m));
    ASSERT_TRUE(s && s->rule_samples);
    EXPECT_EQ(s->rule_samples->size(), c.samples);
    EXPECT_EQ(s->rules_truncated, c.truncated);
    EXPECT_FALSE(s->port_summary || s->network_segments || s->ruleset_hash || s->hash_algorithm);
  }
}

TEST_F(FirewallCollection, SummaryWithoutSamples) {
  WindowsFirewallQueryConfig config;
  config.include_port_summaries = true;
  auto s = collect(config, FirewallReaders::of(five_rules()));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->rule_count, 5u);
  EXPECT_TRUE(s->port_summary);
  EXPECT_FALSE(s->rule_samples || s->rules_truncated || s->network_segments);
}

TEST_F(FirewallCollection, NothingAskedRunsNoRuleQuery) {
  auto m = five_rules();
  auto readers = FirewallReaders::of(m);
  auto calls = std::make_shared<std::atomic<int>>(0);
  readers.rules = [calls]() -> std::expected<FirewallRulesResult, HostCollectorError> {
    ++*calls;
    return FirewallRulesResult{};
  };
  auto s = collect({}, readers);
  ASSERT_TRUE(s);
  EXPECT_EQ(*calls, 0);
  EXPECT_EQ(s->rule_count, 0u);
  EXPECT_FALSE(s->is_enrichment_available);
  EXPECT_THAT(lines("Starting"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_firewall: Starting Windows firewall query "
                          "include_port_summaries=false include_rules=false max_rules=None "
                          "include_network_segments=false has_digest_provider=false"));
}

TEST_F(FirewallCollection, NoRulesHashesTheEmptyList) {
  auto m = machine_with(three_profiles() + wmi_toml::query(kRules, {}, kNs) + wmi_toml::query(kPorts, {}, kNs) +
                            wmi_toml::query(kAddresses, {}, kNs),
                        dir);
  WindowsFirewallQueryConfig config;
  config.include_port_summaries = config.include_network_segments = true;
  config.digest_provider = std::make_shared<TestDigests>(false);
  auto s = collect(config, FirewallReaders::of(m));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->ruleset_hash, std::string(kEmptyListDigest));
  EXPECT_EQ(s->port_summary, pe::PortSummary{});
  EXPECT_EQ(s->network_segments, std::vector<std::string>{});
  EXPECT_EQ(s->rule_count, 0u);
}

TEST_F(FirewallCollection, RuleNamespaceUnavailableGivesPartialData) {
  // The profiles come from one machine, the rules from one whose namespace cannot be opened.
  auto profiles_machine = machine_with(
      wmi_toml::query(kProfiles, {profile("Domain", 2), profile("Private", 2), profile("Public", 2)}, kNs), dir);
  MachineDir other;
  auto rules_machine = machine_with(wmi_toml::failing_namespace(kNs, "0x8004100E"), other);
  FirewallReaders readers;
  readers.profiles = [profiles_machine] { return collect_firewall_profiles(profiles_machine->wmi()); };
  readers.rules = [rules_machine] { return collect_firewall_rules(rules_machine->wmi()); };
  WindowsFirewallQueryConfig config;
  config.include_port_summaries = config.include_rules = config.include_network_segments = true;
  config.digest_provider = std::make_shared<TestDigests>(false);
  auto s = collect(config, readers);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->status, pe::FirewallStatus::VerifiedDisabled);
  EXPECT_EQ(s->rule_count, 0u);
  EXPECT_FALSE(s->port_summary || s->network_segments || s->rule_samples || s->rules_truncated || s->ruleset_hash ||
               s->hash_algorithm);
  EXPECT_FALSE(s->is_enrichment_available);
  EXPECT_THAT(lines("WARN"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_firewall: Firewall rule query failed, returning partial "
                          "data error=Platform error: Failed to connect to WMI namespace ROOT\\StandardCimv2: 0x8004100E"));
}

TEST_F(FirewallCollection, LostTasks) {
  auto m = five_rules();
  auto rule_ran = std::make_shared<std::atomic<bool>>(false);
  FirewallReaders readers = FirewallReaders::of(m);
  readers.profiles = []() -> std::expected<pe::WindowsFirewallProfiles, HostCollectorError> {
    throw std::runtime_error("boom");
  };
  readers.rules = [rule_ran, m] {
    *rule_ran = true;
    return collect_firewall_rules(m->wmi());
  };
  WindowsFirewallQueryConfig config;
  config.include_rules = true;
  auto s = collect(config, readers);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "Platform error: Profile query task panicked: task panicked with message \"boom\"");

  // A lost rule task costs only the rules.
  readers = FirewallReaders::of(m);
  readers.rules = []() -> std::expected<FirewallRulesResult, HostCollectorError> { throw std::runtime_error("gone"); };
  LogCapture::clear();
  auto partial = collect(config, readers);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->rule_samples);
  EXPECT_THAT(lines("WARN"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_firewall: Firewall rule query task panicked, returning "
                          "partial data error=task panicked with message \"gone\""));
}

TEST_F(FirewallCollection, DigestFailureLeavesBothHashMembersOut) {
  WindowsFirewallQueryConfig config;
  config.include_rules = true;
  config.digest_provider = std::make_shared<TestDigests>(true);
  auto s = collect(config, FirewallReaders::of(five_rules()));
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->ruleset_hash || s->hash_algorithm);
  EXPECT_EQ(s->rule_samples->size(), 5u);
  EXPECT_EQ(lines("WARN qnl_hostinfo::provider::windows_firewall: Failed to compute ruleset hash error=").size(), 1u);
}

}  // namespace
