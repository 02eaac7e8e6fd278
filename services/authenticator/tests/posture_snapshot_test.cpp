// The posture snapshot over a scripted host, and the platform conversions its sections go
// through: required sections in order, the hosts without a security record, the bundle's fixed
// evidence, the claim counters, the antivirus flag.

#include <gtest/gtest.h>

#include "authenticator/posture/platform.hpp"
#include "authenticator/posture/query.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_posture/scripted_source.hpp"

namespace {

using namespace authenticator;
namespace pe = qnl_posture_evidence;
namespace qp = qnl_posture;
using qv_ai_domain::OsFamily;

pe::WindowsInfo windows11(std::optional<std::string> build, std::optional<std::string> kernel) {
  pe::WindowsInfo w;
  w.version.kind = pe::WindowsVersion::Kind::Windows11;
  w.edition.kind = pe::WindowsEdition::Kind::Pro;
  w.build_number = std::move(build);
  w.kernel_version = std::move(kernel);
  return w;
}

pe::host::OsInfo host_os(pe::OsIdentity identity) {
  pe::host::OsInfo os;
  os.identity = std::move(identity);
  os.hostname = "ALICE-PC";
  os.total_memory = 34359738368;
  return os;
}

TEST(PosturePlatform, OsInfoOfEachIdentity) {
  pe::LinuxInfo ubuntu;
  ubuntu.distro.kind = pe::LinuxDistro::Kind::Ubuntu;
  ubuntu.version = {22, 4, 0, "", ""};
  ubuntu.kernel_version = "6.5.0";
  pe::MacOsInfo mac;
  mac.version.kind = pe::MacOsVersion::Kind::Sequoia;
  mac.semantic_version = {15, 1, 0, "", ""};
  mac.darwin_version = "24.1.0";
  auto edition_other = windows11(std::nullopt, std::nullopt);
  edition_other.edition = {pe::WindowsEdition::Kind::Other, "ProN"};

  struct Row {
    const char* name;
    pe::OsIdentity identity;
    OsFamily family;
    std::string version, display;
    std::optional<std::string> kernel;
  };
  const std::vector<Row> rows = {
      {"windows", pe::OsIdentity(windows11("22631.4890", "10.0.22631")), OsFamily::Windows, "22631.4890",
       "Windows windows11 Pro", "10.0.22631"},
      {"windows without build", pe::OsIdentity(windows11(std::nullopt, "10.0.22631")), OsFamily::Windows,
       "10.0.22631", "Windows windows11 Pro", "10.0.22631"},
      {"windows without either", pe::OsIdentity(edition_other), OsFamily::Windows, "",
       "Windows windows11 Other(\"ProN\")", std::nullopt},
      {"linux", pe::OsIdentity(ubuntu), OsFamily::Linux, "22.4.0", "Linux (ubuntu 22.4.0)", "6.5.0"},
      {"macos", pe::OsIdentity(mac), OsFamily::MacOs, "15.1.0", "macOS Sequoia (15.1.0)", "24.1.0"},
      {"darwin", pe::OsIdentity(pe::UnknownOsIdentity{"Darwin", "24.1.0", std::nullopt}), OsFamily::MacOs, "24.1.0",
       "macOS (Darwin 24.1.0)", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto os = os_info_from_host(host_os(row.identity));
    ASSERT_TRUE(os) << os.error().message();
    EXPECT_EQ(os->family, row.family);
    EXPECT_EQ(os->version, row.version);
    EXPECT_EQ(os->version_display, row.display);
    EXPECT_EQ(os->kernel_version, row.kernel);
    EXPECT_EQ(os->hostname, "ALICE-PC");
    EXPECT_EQ(os->total_memory_bytes, 34359738368u);
  }
  auto darwin = os_info_from_host(host_os(pe::OsIdentity(pe::UnknownOsIdentity{"Darwin", "24.1.0", std::nullopt})));
  EXPECT_EQ(qnl_wire::to_json(darwin->platform_details), R"({"name":"Darwin","version":"24.1.0","kernel":null})");
  auto linux_details = os_info_from_host(host_os(pe::OsIdentity(ubuntu)));
  EXPECT_EQ(linux_details->platform_details.find("distro")->as_string(), "Ubuntu");

  auto bare = host_os(pe::OsIdentity(ubuntu));
  bare.hostname.reset();
  bare.total_memory.reset();
  auto os = os_info_from_host(bare);
  EXPECT_FALSE(os->hostname);
  EXPECT_EQ(os->total_memory_bytes, 0u);

  for (const auto& [identity, text] : std::vector<std::pair<pe::OsIdentity, std::string>>{
           {pe::OsIdentity(pe::UnknownOsIdentity{"darwin", "24.1.0", std::nullopt}), "unsupported OS identity: \"darwin\""},
           {pe::OsIdentity(pe::AndroidInfo{}), "unsupported OS identity: Android"},
           {pe::OsIdentity(pe::IosInfo{}), "unsupported OS identity: iOS"}}) {
    auto refused = os_info_from_host(host_os(identity));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), text);
  }
}

TEST(PosturePlatform, SecurityInfoOfTheWindowsRecordOnly) {
  auto s = security_info_from_host(qp::HostData::SystemSecurity{});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->family, OsFamily::Windows);
  EXPECT_FALSE(s->volume_encryption_enabled || s->secure_boot_enabled || s->endpoint_protection_enabled);
  EXPECT_TRUE(s->platform_details.is_object());
  auto other = security_info_from_host(qp::HostData::Uptime{1});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "unsupported security answer");
}

// A Windows host: every query of the snapshot answered unless removed.
struct Host {
  std::shared_ptr<qp::ScriptedSource> source = std::make_shared<qp::ScriptedSource>();
  Host() {
    pe::ProcessInfo self;
    self.pid = 4242;
    self.executable_path = "C:\\tarnu.exe";
    source->answer(qp::SelfInfoQuery::ProcessWithModules, qp::HostData::CurrentProcess{self});
    source->answer(qp::SelfInfoQuery::Ancestry, qp::HostData::Ancestry{{self, self}});
    source->answer(qp::SystemQuery::OsInfo,
                   qp::HostData::OsInfo{host_os(pe::OsIdentity(windows11("22631.4890", "10.0.22631")))});
    source->answer(qp::SecurityQuery::SystemSecurity{}, qp::HostData::SystemSecurity{});
    pe::WindowsAntivirus av;
    av.enabled = true;
    source->answer(qp::SecurityQuery::Antivirus{}, qp::HostData::Antivirus{pe::Antivirus(av)});
    source->answer(qp::BootQuery::SecureBoot, qp::HostData::BootIntegrity{});
    source->answer(qp::SecurityQuery::Firewall{},
                   qp::HostData::Firewall{pe::Firewall(std::in_place_index<1>, pe::WindowsFirewallState{})});
  }
  qnl_error::Result<pe::PostureData> snapshot() {
    qnl_runtime::Runtime rt(1);
    auto provider = std::make_unique<qp::PostureProvider>(std::vector<std::shared_ptr<qp::HostInfoSource>>{source});
    return rt.block_on(collect_posture_snapshot_with(std::move(provider)));
  }
};

TEST(PostureSnapshot, AWindowsHostWithBothClaims) {
  Host host;
  auto p = host.snapshot();
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->current_process.pid, 4242u);
  EXPECT_EQ(p->ancestors.size(), 2u);
  EXPECT_EQ(p->os_info.version_display, "Windows windows11 Pro");
  EXPECT_EQ(p->security_info.endpoint_protection_enabled, true);
  EXPECT_FALSE(p->security_info.secure_boot_enabled);
  EXPECT_EQ(p->query_count, 10u);
  ASSERT_EQ(p->capabilities.size(), 1u);
  EXPECT_EQ(p->capabilities[0].name, "hostinfo");
  EXPECT_TRUE(p->capabilities[0].available);
  EXPECT_EQ(p->capabilities[0].supported_categories,
            (std::vector<std::string>{"Self", "System", "Processes", "Security", "Boot", "Network", "Hardware", "Users"}));
  EXPECT_EQ(p->evidence_stats.success_count, 2u);
  EXPECT_EQ(p->evidence_stats.failure_count, 2u);
  EXPECT_EQ(p->evidence_stats.submod_count, 2u);
  EXPECT_EQ(p->evidence_stats.json_size_bytes, p->evidence.to_json()->size());
  ASSERT_TRUE(p->evidence.submods.contains(pe::SubmodKey::Firewall));
  ASSERT_TRUE(p->evidence.submods.contains(pe::SubmodKey::BootIntegrity));
  // The claims asked again what the batch asked: the provider answered them from its cache.
  EXPECT_EQ(host.source->runs(qp::SecurityQuery::Firewall{}), 1);
  EXPECT_EQ(host.source->runs(qp::BootQuery::SecureBoot), 1);

  // The placeholder evidence of a device not enrolled, the same in every snapshot.
  const std::string json = *p->evidence.to_json();
  EXPECT_NE(json.find(R"("eat_nonce":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("attester_id":{"not_enrolled":"local-proxy-posture"})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("cnf_public_key_spki_der":"MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE")"), std::string::npos) << json;
  EXPECT_EQ(json.find("eat_profile"), std::string::npos);
  auto again = host.snapshot();
  EXPECT_EQ(again->evidence.eat_nonce, p->evidence.eat_nonce);
  EXPECT_EQ(again->evidence.attester_id, p->evidence.attester_id);
}

TEST(PostureSnapshot, ClaimsThatFailCountButNeverFailTheSnapshot) {
  proxy_utils::LogCapture::install("authenticator=debug,qnl_posture_evidence=debug");
  proxy_utils::LogCapture::clear();
  Host host;
  host.source->answer(qp::SecurityQuery::Firewall{}, qp::HostData::Firewall{std::nullopt});
  host.source->refuse(qp::BootQuery::SecureBoot, "Boot(SecureBoot)");
  auto p = host.snapshot();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->evidence_stats, (pe::EvidenceStats{0, 4, 0, p->evidence_stats.json_size_bytes}));
  EXPECT_TRUE(p->evidence.submods.empty());
  EXPECT_EQ(proxy_utils::LogCapture::lines("failed to collect Firewall claim: Data error: Firewall state unavailable").size(),
            1u);
  EXPECT_EQ(proxy_utils::LogCapture::lines("failed to collect BootIntegrity claim: Internal error: ").size(), 1u);
  EXPECT_EQ(proxy_utils::LogCapture::lines("skipped VolumeEncryption claim: not supported on this platform").size(), 1u);
}

TEST(PostureSnapshot, RequiredSectionsInTheirOrder) {
  struct Row {
    const char* name;
    std::vector<qp::HostQueryKind> removed;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"nothing answers",
       {qp::SelfInfoQuery::ProcessWithModules, qp::SelfInfoQuery::Ancestry, qp::SystemQuery::OsInfo,
        qp::SecurityQuery::SystemSecurity{}, qp::SecurityQuery::Antivirus{}, qp::BootQuery::SecureBoot,
        qp::SecurityQuery::Firewall{}},
       "Failed to query current process information"},
      {"no OS and no security", {qp::SystemQuery::OsInfo, qp::SecurityQuery::SystemSecurity{}},
       "Failed to query OS information"},
      {"a Windows host without security", {qp::SecurityQuery::SystemSecurity{}}, "Failed to query security posture"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Host host;
    for (const auto& q : row.removed) host.source->refuse(q, "gone");
    auto p = host.snapshot();
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), row.error);
    EXPECT_EQ(p.error().cause_count(), 0u);
  }
}

TEST(PostureSnapshot, OptionalAnswersLeftOut) {
  Host host;
  host.source->refuse(qp::SelfInfoQuery::Ancestry, "gone");
  host.source->refuse(qp::SecurityQuery::Antivirus{}, "gone");
  auto p = host.snapshot();
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->ancestors.empty());
  EXPECT_FALSE(p->security_info.endpoint_protection_enabled);
}

TEST(PostureSnapshot, ALinuxHostWithoutSecurityRecord) {
  Host host;
  pe::LinuxInfo debian;
  debian.distro.kind = pe::LinuxDistro::Kind::Debian;
  debian.version = {12, 0, 0, "", ""};
  host.source->answer(qp::SystemQuery::OsInfo, qp::HostData::OsInfo{host_os(pe::OsIdentity(debian))});
  for (qp::HostQueryKind q : {qp::HostQueryKind(qp::SecurityQuery::SystemSecurity{}),
                              qp::HostQueryKind(qp::SecurityQuery::Antivirus{}), qp::HostQueryKind(qp::BootQuery::SecureBoot),
                              qp::HostQueryKind(qp::SecurityQuery::Firewall{})})
    host.source->refuse(q, "query not supported");
  auto p = host.snapshot();
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_EQ(p->os_info.version_display, "Linux (debian 12.0.0)");
  EXPECT_EQ(p->security_info.family, OsFamily::Linux);
  EXPECT_TRUE(p->security_info.platform_details.is_null());
  EXPECT_EQ(p->evidence_stats.success_count, 0u);
  EXPECT_EQ(p->evidence_stats.failure_count, 4u);
}

TEST(PostureSnapshot, WholeMilliseconds) {
  EXPECT_EQ(whole_milliseconds(std::chrono::nanoseconds(1'999'900'000)), 1999u);
  EXPECT_EQ(whole_milliseconds(std::chrono::nanoseconds(999'999)), 0u);
  EXPECT_EQ(posture_snapshot_queries().size(), 10u);
}

}  // namespace
