// The hostinfo source's firewall and antivirus answers: the query's settings turned into the
// collector's, a failed firewall collection answered without state, the records platform-tagged.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "proxy_utils/log_capture.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_posture/protection_collectors.hpp"
#include "qnl_posture/provider.hpp"
#include "qnl_runtime_testing/await.hpp"

namespace {

using namespace qnl_posture;
using proxy_utils::LogCapture;
using qnl_hostinfo::HostCollectorError;
using ::testing::ElementsAre;

class NoDigests final : public foundation::DigestProvider {
 public:
  qnl_runtime::Task<foundation::CryptoResult<std::set<foundation::DigestAlgorithm>>> supported_digests() const override {
    co_return std::set<foundation::DigestAlgorithm>{};
  }
  qnl_runtime::Task<foundation::CryptoResult<foundation::DigestValue>> digest(foundation::DigestAlgorithm,
                                                                             foundation::ByteView) const override {
    co_return std::unexpected(foundation::CryptoError::internal(foundation::ProviderKind::Digest, "none"));
  }
};

TEST(ProtectionCollectors, FirewallSettings) {
  FirewallCollectionConfig q;
  q.include_port_summaries = true;
  q.include_network_segments = false;
  q.include_rule_samples = true;
  q.max_rule_samples = 3;
  std::shared_ptr<const foundation::DigestProvider> digests = std::make_shared<NoDigests>();
  auto c = firewall_query_config(q, digests);
  EXPECT_TRUE(c.include_port_summaries && c.include_rules && !c.include_network_segments);
  EXPECT_EQ(c.max_rules, 3u);
  EXPECT_EQ(c.digest_provider, nullptr);  // the digest was not asked for
  q.include_ruleset_hash = true;
  EXPECT_EQ(firewall_query_config(q, digests).digest_provider, digests);
}

TEST(ProtectionCollectors, FailedFirewallAnswersWithoutState) {
  LogCapture::install("qnl_posture=warn,qnl_hostinfo=warn");
  LogCapture::clear();
  qnl_hostinfo::FirewallReaders readers;
  readers.profiles = []() -> std::expected<pe::WindowsFirewallProfiles, HostCollectorError> {
    throw std::runtime_error("boom");
  };
  readers.rules = [] { return std::expected<qnl_hostinfo::FirewallRulesResult, HostCollectorError>{}; };
  FirewallCollectionConfig q;
  q.include_port_summaries = false;
  q.include_rule_samples = true;
  auto data = qnl_runtime_testing::await(firewall_answer(q, readers, nullptr));
  ASSERT_TRUE(std::holds_alternative<HostData::Firewall>(data));
  EXPECT_FALSE(std::get<HostData::Firewall>(data).firewall);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("WARN qnl_posture::source: Failed to query Windows firewall state error=Platform error: "
                          "Profile query task panicked: task panicked with message \"boom\" "
                          "include_port_summaries=false include_rules=true"));
}

TEST(ProtectionCollectors, WiredIntoTheSource) {
  qnl_platform_testing::MachineDir dir;
  dir.write("wmi.toml", R"(
[[query]]
namespace = 'ROOT\StandardCimv2'
wql = 'SELECT Name,Enabled,DefaultInboundAction,DefaultOutboundAction FROM MSFT_NetFirewallProfile '
[[query.rows]]
Name = { cim = "string", value = "Public" }
Enabled = { cim = "uint16", value = 1 }
DefaultInboundAction = { cim = "uint16", value = 0 }
DefaultOutboundAction = { cim = "uint16", value = 1 }
)");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  PostureProvider provider({std::make_shared<HostInfoAdapter>(*m)});
  SecurityQuery::Firewall profiles_only;
  profiles_only.collection_config.include_port_summaries = false;
  profiles_only.collection_config.include_network_segments = false;
  auto fw = qnl_runtime_testing::await(provider.query(profiles_only));
  ASSERT_TRUE(fw) << fw.error().message();
  const auto& firewall = std::get<HostData::Firewall>(fw->data).firewall;
  ASSERT_TRUE(firewall && firewall->index() == 1);
  const auto& state = std::get<1>(*firewall);
  EXPECT_EQ(state.status, pe::FirewallStatus::VerifiedEnabled);
  EXPECT_EQ(state.rule_count, 0u);  // nothing derived from rules was asked for

  // No Defender, no Security Center: still an antivirus record.
  auto av = qnl_runtime_testing::await(provider.query(SecurityQuery::Antivirus{}));
  ASSERT_TRUE(av) << av.error().message();
  const auto& antivirus = std::get<HostData::Antivirus>(av->data).antivirus;
  ASSERT_TRUE(antivirus && antivirus->index() == 0);
  EXPECT_EQ(std::get<0>(*antivirus).vendor, "");
  EXPECT_FALSE(std::get<0>(*antivirus).enabled);
}

}  // namespace
