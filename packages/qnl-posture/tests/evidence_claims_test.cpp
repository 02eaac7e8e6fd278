// The boot-integrity and firewall claims over a scripted source: the record picked from the
// answer, the two error kinds with their texts, the cache shared by repeated claims, the log line.

#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_posture/evidence_claims.hpp"
#include "qnl_posture/scripted_source.hpp"
#include "qnl_runtime_testing/await.hpp"

using namespace qnl_posture;
namespace pe = qnl_posture_evidence;
using qnl_runtime_testing::await;

namespace {

struct Fixture {
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
  std::unique_ptr<PostureProvider> provider;
  PostureProvider& p() {
    if (!provider) provider = std::make_unique<PostureProvider>(std::vector<std::shared_ptr<HostInfoSource>>{source});
    return *provider;
  }
};

pe::WindowsFirewallState windows_state() {
  pe::WindowsFirewallState s;
  s.status = pe::FirewallEnabledStatus::VerifiedEnabled;
  s.rule_count = 7;
  return s;
}

TEST(EvidenceClaims, BootClaimIsTheAnswersRecordEvenWithoutComponents) {
  Fixture f;
  pe::BootIntegrityEvidence evidence;
  evidence.platform = pe::OsPlatform::Windows;
  f.source->answer(BootQuery::SecureBoot, HostData::BootIntegrity{evidence});
  auto claim = await(collect_boot_integrity_claim(f.p()));
  ASSERT_TRUE(claim);
  EXPECT_EQ(*claim, evidence);
  EXPECT_FALSE(claim->boot_components);
}

TEST(EvidenceClaims, FailuresAndTheirTexts) {
  struct Row {
    const char* name;
    std::function<void(ScriptedSource&)> script;
    bool boot;
    PostureEvidenceError::Kind kind;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"boot: no source takes it", [](ScriptedSource&) {}, true, PostureEvidenceError::Kind::Internal,
       "Internal error: no data source available for query: Boot(SecureBoot)"},
      {"boot: other data",
       [](ScriptedSource& s) { s.answer(BootQuery::SecureBoot, HostData::Uptime{3}); }, true,
       PostureEvidenceError::Kind::DataError, "Data error: No boot integrity data available"},
      {"firewall: answer without state",
       [](ScriptedSource& s) { s.answer(SecurityQuery::Firewall{}, HostData::Firewall{std::nullopt}); }, false,
       PostureEvidenceError::Kind::DataError, "Data error: Firewall state unavailable"},
      {"firewall: another platform's state",
       [](ScriptedSource& s) {
         s.answer(SecurityQuery::Firewall{},
                  HostData::Firewall{pe::Firewall(std::in_place_index<0>, pe::LinuxFirewallState{})});
       },
       false, PostureEvidenceError::Kind::DataError, "Data error: Firewall state unavailable"},
      {"firewall: the source refuses it",
       [](ScriptedSource& s) { s.refuse(SecurityQuery::Firewall{}, "query not supported here"); }, false,
       PostureEvidenceError::Kind::Internal, "Internal error: all sources failed: hostinfo: query not supported: query not supported here"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fixture f;
    row.script(*f.source);
    std::optional<PostureEvidenceError> error;
    if (row.boot) {
      auto r = await(collect_boot_integrity_claim(f.p()));
      ASSERT_FALSE(r);
      error = r.error();
    } else {
      auto r = await(collect_firewall_claim(f.p()));
      ASSERT_FALSE(r);
      error = r.error();
    }
    EXPECT_EQ(error->kind(), row.kind);
    EXPECT_EQ(error->message(), row.text);
  }
}

TEST(EvidenceClaims, OtherKindsRenderTheirTexts) {
  EXPECT_EQ(PostureEvidenceError::unexpected_result_type("Firewall", "Uptime").message(),
            "Unexpected query result type: expected Firewall, got Uptime");
  EXPECT_EQ(PostureEvidenceError::platform_not_supported("linux").message(), "Platform not supported: linux");
  EXPECT_EQ(PostureEvidenceError::query_failed(qnl_hostinfo::HostCollectorError::process_not_found(4)).message(),
            "Query failed: " + qnl_hostinfo::HostCollectorError::process_not_found(4).message());
}

TEST(EvidenceClaims, FirewallClaimTwiceCollectsOnceAndLogsItsSettings) {
  proxy_utils::LogCapture::install("qnl_posture_evidence=debug");
  proxy_utils::LogCapture::clear();
  Fixture f;
  f.source->answer(SecurityQuery::Firewall{}, HostData::Firewall{pe::Firewall(std::in_place_index<1>, windows_state())});
  auto first = await(collect_firewall_claim(f.p()));
  auto second = await(collect_firewall_claim(f.p()));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  ASSERT_EQ(first->index(), 1u);
  EXPECT_EQ(std::get<1>(*first).rule_count, 7u);
  EXPECT_EQ(f.source->runs(SecurityQuery::Firewall{}), 1);
  auto lines = proxy_utils::LogCapture::lines("Collecting firewall claim");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("DEBUG qnl_posture_evidence::security: Collecting firewall claim with config: "
                          "FirewallCollectionConfig { include_port_summaries: true, include_network_segments: true, "
                          "include_rule_samples: false, max_rule_samples: Some(100), include_ruleset_hash: false, "
                          "preset: None }"),
            std::string::npos)
      << lines[0];
}

}  // namespace
