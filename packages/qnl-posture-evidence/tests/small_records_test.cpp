#include <gtest/gtest.h>

#include <cmath>

#include "qnl_posture_evidence/small_records.hpp"
#include "qnl_wire/cbor.hpp"

using namespace qnl_posture_evidence;

namespace {

template <class T>
std::string read_error(std::string_view json) {
  auto r = qnl_wire::from_json<T>(json);
  return r ? std::string("ok") : r.error().text();
}

TEST(SmallRecords, ReadingRules) {
  struct Case {
    std::function<std::string(std::string_view)> read;
    std::string json;
    const char* outcome;
  };
  const Case cases[] = {
      {read_error<DeviceCheckToken>, R"({"collected_at":"2025-03-01T12:00:00Z"})",
       "missing field `token` at line 1 column 39"},
      {read_error<DeviceCheckToken>, R"({"token":"AA","token":!!!})", "duplicate field `token` at line 1 column 21"},
      {read_error<DeviceCheckToken>, R"(["AA","2025-03-01T12:00:00+02:00"])", "ok"},
      {read_error<DeviceCheckToken>, R"(["AA","2025-03-01 12:00:00Z"])", "ok"},
      {read_error<DeviceCheckToken>, R"(["AA","2025-03-01"])", "premature end of input at line 1 column 18"},
      {read_error<DeviceCheckToken>, R"(["AA="," 2025-03-01T12:00:00Z"])", "Invalid padding at line 1 column 7"},
      {read_error<DeviceCheckToken>, "null", "invalid type: null, expected struct DeviceCheckToken at line 1 column 4"},
      {read_error<SigmaRuleMatch>, R"(["r1","t","high"])", "ok"},
      {read_error<SigmaRuleMatch>, R"(["r1","t"])",
       "invalid length 2, expected struct SigmaRuleMatch with 5 elements at line 1 column 10"},
      {read_error<SigmaRuleMatch>, R"({"rule_id":"r","title":"t","level":"severe"})",
       "unknown variant `severe`, expected one of `informational`, `low`, `medium`, `high`, `critical` at line 1 "
       "column 43"},
      {read_error<SigmaRuleMatch>, R"(["r","t","low",[],[]])", "ok"},
      {read_error<SigmaRuleMatch>, R"(["r","t","low",[],[[]]])",
       "invalid length 0, expected a tuple of size 2 at line 1 column 21"},
      {read_error<SigmaRuleMatch>, R"(["r","t","low",[],[["a"]]])",
       "invalid length 1, expected a tuple of size 2 at line 1 column 24"},
      {read_error<MacOsPfRule>, R"(["drop",null,true,null,null,null,null,null,null])",
       "invalid length 9, expected struct MacOsPfRule with 10 elements at line 1 column 48"},
      {read_error<MacOsPfRule>, R"({"quick":false,"action":"accept"})", "ok"},
      {read_error<MacOsPfRule>, R"({"action":"accept","quick":true,"port":65536})",
       "invalid value: integer `65536`, expected u16 at line 1 column 44"},
      {read_error<MacOsPfRule>, R"({"action":"accept","quick":true,"port":-1})",
       "invalid value: integer `-1`, expected u16 at line 1 column 41"},
      {read_error<MacOsPfRule>, R"({"action":"accept","quick":true,"tcp_flags":"X/SA"})",
       "invalid set flags in 'X/SA': unknown TCP flag letter 'X' at line 1 column 50"},
      {read_error<FileVaultVolumeInfo>, R"({"encryption_type":"APFS"})", "ok"},
      {read_error<FileVaultVolumeInfo>, R"({"encryption_type":"APFS","encryption_classification":"unknown"})",
       "invalid type: unit variant, expected newtype variant at line 1 column 64"},
      {read_error<SessionInfo>, R"({"session_id":1,"session_type":"rdp","state":"idle","logon_time":null})", "ok"},
      {read_error<AlternateId>, R"({"name":"serial","value":"X1","extra":)" + std::string(200, '[') + std::string(200, ']') + "}", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.json), c.outcome) << c.json;
}

TEST(SmallRecords, ValuesRead) {
  auto rule = qnl_wire::from_json<MacOsPfRule>(
      R"({"action":"drop","quick":true,"protocol":"TCP","port":65535,"tcp_flags":"s/sa"})");
  ASSERT_TRUE(rule) << rule.error().text();
  EXPECT_EQ(rule->protocol->kind(), FirewallProtocol::Kind::Tcp);
  EXPECT_EQ(rule->port, 65535);
  EXPECT_EQ(rule->tcp_flags, (TcpFlagMatch{0x02, 0x12}));
  auto other = qnl_wire::from_json<MacOsPfRule>(R"(["drop",null,true,null,"47",null,null,null,null,null])");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->protocol->kind(), FirewallProtocol::Kind::Other);
  EXPECT_EQ(other->protocol->fmt(), "47");
  auto none = qnl_wire::from_json<MacOsPfRule>(R"({"action":"drop","quick":true,"protocol":null})");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->protocol);

  auto sigma = qnl_wire::from_json<SigmaRuleMatch>(R"(["r1","t","high"])");
  ASSERT_TRUE(sigma);
  EXPECT_TRUE(sigma->tags.empty());
  EXPECT_TRUE(sigma->matched_fields.empty());

  auto volume = qnl_wire::from_json<FileVaultVolumeInfo>(
      R"({"encryption_type":"APFS","encryption_classification":{"unknown":"Tier 9"}})");
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->encryption_classification,
            (FileVaultEncryptionClassification{FileVaultEncryptionClassification::Kind::Unknown, "Tier 9"}));

  // Object and array forms give the same record; numeric offsets become UTC.
  auto a = qnl_wire::from_json<DeviceCheckToken>(R"({"collected_at":"2025-03-01T14:00:00+02:00","token":"-_8"})");
  auto b = qnl_wire::from_json<DeviceCheckToken>(R"(["-_8","2025-03-01T12:00:00Z"])");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->token, (qnl_wire::Bytes{0xFB, 0xFF}));
}

TEST(SmallRecords, Writers) {
  MacOsPfRule rule;
  rule.action = FirewallAction::Drop;
  rule.quick = true;
  EXPECT_EQ(qnl_wire::to_json(rule), R"({"action":"drop","quick":true})");
  rule.protocol = FirewallProtocol::other("47");
  rule.tcp_flags = TcpFlagMatch{0x02, 0x12};
  EXPECT_EQ(qnl_wire::to_json(rule), R"({"action":"drop","quick":true,"protocol":"47","tcp_flags":"S/SA"})");
  auto c = qnl_wire::encode_cbor(rule);
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)[0], 0xA4);

  SessionInfo s;
  s.session_id = 2;
  s.session_type = SessionType::RdpTcp;
  s.state = SessionState::Active;
  EXPECT_EQ(qnl_wire::to_json(s),
            R"({"session_id":2,"session_type":"rdp_tcp","state":"active","logon_time":null,"last_input_time":null})");
  auto sc = qnl_wire::encode_cbor(s);
  ASSERT_TRUE(sc);
  EXPECT_EQ((*sc)[0], 0xA5);

  FileVaultVolumeInfo v;
  v.encryption_type = "APFS";
  EXPECT_EQ(qnl_wire::to_json(v), R"({"volume_name":null,"bsd_name":null,"encryption_type":"APFS"})");
  v.mount_point = "/Volumes/Data";
  EXPECT_EQ(qnl_wire::encode_json(v).value(),
            R"({"volume_name":null,"bsd_name":null,"mount_point":"/Volumes/Data","encryption_type":"APFS"})");
  v.mount_point = std::filesystem::path(std::string("/Volumes/") + char(0xFF));
  EXPECT_EQ(qnl_wire::encode_json(v).error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(qnl_wire::encode_cbor(v).error().text(), R"(Custom("path contains invalid UTF-8 characters"))");
  std::vector<std::filesystem::path> modules{"/usr/lib/libc.so.6"};
  EXPECT_EQ(qnl_wire::to_json(modules), R"(["/usr/lib/libc.so.6"])");
  EXPECT_EQ(qnl_wire::from_json<FileVaultVolumeInfo>(R"({"encryption_type":"x","mount_point":1})").error().message,
            "invalid type: integer `1`, expected path string");

  SigmaRuleMatch m{"r", "t", SigmaLevel::Critical, {}, {{"CommandLine", "curl"}}};
  EXPECT_EQ(qnl_wire::to_json(m), R"({"rule_id":"r","title":"t","level":"critical","matched_fields":[["CommandLine","curl"]]})");
}

TEST(SmallParsers, TcpFlagMatch) {
  EXPECT_EQ((TcpFlagMatch{0x02, 0x12}.fmt()), "S/SA");
  EXPECT_EQ((TcpFlagMatch{0, 0}.fmt()), "/");
  EXPECT_EQ((TcpFlagMatch{0xFF, 0xFF}.fmt()), "FSRPAUEW/FSRPAUEW");
  EXPECT_EQ(TcpFlagMatch::parse("s/sa").value(), (TcpFlagMatch{0x02, 0x12}));
  EXPECT_EQ(TcpFlagMatch::parse("/").value(), (TcpFlagMatch{0, 0}));
  EXPECT_EQ(TcpFlagMatch::parse("SS/A").value(), (TcpFlagMatch{0x02, 0x10}));
  EXPECT_EQ(TcpFlagMatch::parse("SA").error(), "expected '<set>/<mask>' notation, got 'SA'");
  EXPECT_EQ(TcpFlagMatch::parse("X/SA").error(), "invalid set flags in 'X/SA': unknown TCP flag letter 'X'");
  EXPECT_EQ(TcpFlagMatch::parse("x/SA").error(), "invalid set flags in 'x/SA': unknown TCP flag letter 'X'");
  EXPECT_EQ(TcpFlagMatch::parse("S/S/A").error(), "invalid mask flags in 'S/S/A': unknown TCP flag letter '/'");
  EXPECT_EQ(TcpFlagMatch::parse("X/Y").error(), "invalid set flags in 'X/Y': unknown TCP flag letter 'X'");
}

TEST(SmallParsers, SecurityModulesProtocolsAndPercentages) {
  EXPECT_EQ(LinuxSecurityModule::parse("apparmor").kind, LinuxSecurityModule::Kind::Apparmor);
  EXPECT_EQ(LinuxSecurityModule::parse("AppArmor").kind, LinuxSecurityModule::Kind::Apparmor);
  auto blank = LinuxSecurityModule::parse("AppArmor ");
  EXPECT_EQ(blank.kind, LinuxSecurityModule::Kind::Other);
  EXPECT_EQ(blank.other, "AppArmor ");
  EXPECT_EQ(LinuxSecurityModule::parse("bpf").kind, LinuxSecurityModule::Kind::Other);
  EXPECT_EQ(LinuxSecurityModule::parse("").kind, LinuxSecurityModule::Kind::Other);
  EXPECT_EQ(LinuxSecurityModule::parse("selinux2").fmt(), "selinux2");
  std::vector<LinuxSecurityModule> lsm{LinuxSecurityModule::parse("yama"), LinuxSecurityModule::parse("custom")};
  EXPECT_EQ(qnl_wire::to_json(lsm), R"(["yama","custom"])");

  EXPECT_EQ(format_firewall_protocol(FirewallProtocol::from_text("icmpv6")), "icmpv6");
  EXPECT_EQ(format_firewall_protocol(FirewallProtocol::other("47")), "47");

  EXPECT_EQ(clamp_percentage(150.0), 100.0);
  EXPECT_EQ(clamp_percentage(-3.5), 0.0);
  EXPECT_EQ(clamp_percentage(42.25), 42.25);
  EXPECT_FALSE(clamp_percentage(std::nan("")));
  EXPECT_FALSE(clamp_percentage(INFINITY));
  EXPECT_FALSE(clamp_percentage(-INFINITY));
}

TEST(SmallParsers, IpAddressesAndHashMaps) {
  auto v4 = qnl_wire::from_json<IpAddr>(R"("10.0.0.1")");
  ASSERT_TRUE(v4);
  EXPECT_EQ(qnl_wire::to_json(*v4), R"("10.0.0.1")");
  auto v6 = qnl_wire::from_json<IpAddr>(R"("2001:DB8:0:0:1:0:0:1")");
  ASSERT_TRUE(v6);
  EXPECT_EQ(qnl_wire::to_json(*v6), R"("2001:db8::1:0:0:1")");
  auto mapped = qnl_wire::from_json<IpAddr>(R"("::ffff:192.0.2.1")");
  ASSERT_TRUE(mapped);
  EXPECT_EQ(qnl_wire::to_json(*mapped), R"("::ffff:192.0.2.1")");
  auto c = qnl_wire::encode_cbor(*v4);
  ASSERT_TRUE(c);
  EXPECT_EQ(qnl_wire::hex_encode(*c), "6831302e302e302e31");
  auto bad = qnl_wire::from_json<IpAddr>(R"("10.0.0.256")");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid IP address syntax at line 1 column 12");
  EXPECT_EQ(qnl_wire::from_json<IpAddr>("7").error().message, "invalid type: integer `7`, expected IP address");

  std::unordered_map<std::string, std::uint64_t> breakdown{{"console", 1}, {"rdp", 4294967296u}};
  auto json = qnl_wire::to_json(breakdown);
  auto back = qnl_wire::from_json<std::unordered_map<std::string, std::uint64_t>>(json);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, breakdown);
  auto cb = qnl_wire::encode_cbor(breakdown);
  ASSERT_TRUE(cb);
  EXPECT_EQ((*cb)[0], 0xA2);
  EXPECT_NE(qnl_wire::hex_encode(*cb).find("1b0000000100000000"), std::string::npos);
  EXPECT_EQ(qnl_wire::to_json(std::unordered_map<std::string, std::string>{}), "{}");
}

}  // namespace
