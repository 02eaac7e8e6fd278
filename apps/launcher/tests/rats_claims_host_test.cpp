// The evidence's host claims through the posture provider: a recorded Windows machine gives its
// firewall state and its Secure Boot record; the bare Linux host has neither, and each claim fails
// with the provider's words. The machine is read once per process (ctest runs each test in its own).

#include <gtest/gtest.h>

#include "launcher/credentials/rats_evidence.hpp"
#include "qnl_posture_evidence/attestation_records.hpp"
#include "qnl_posture_evidence/firewall_records.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_tpm_testing/swtpm.hpp"

namespace {

namespace lc = launcher::credentials;
namespace pe = qnl_posture_evidence;

TEST(HostRatsClaims, ARecordedWindowsMachineGivesBothClaims) {
  qnl_tpm_testing::ScopedEnv machine{"TARNU_HOST_FIXTURE", TARNU_SOURCE_DIR + "/tests/fixtures/hosts/win11-pro"};
  qnl_runtime::Runtime rt{2};
  auto source = lc::host_rats_claim_source();
  ASSERT_TRUE(source) << source.error().report();

  auto firewall = rt.block_on((*source)->firewall_claim());
  ASSERT_TRUE(firewall) << firewall.error().report();
  const auto* windows = std::get_if<pe::WindowsFirewallState>(&*firewall);
  ASSERT_NE(windows, nullptr);
  EXPECT_EQ(windows->status, pe::FirewallEnabledStatus::VerifiedEnabled);
  EXPECT_EQ(windows->rule_count, 7u);

  auto boot = rt.block_on((*source)->boot_integrity_claim());
  ASSERT_TRUE(boot) << boot.error().report();
  EXPECT_EQ(boot->platform, pe::OsPlatform::Windows);
  ASSERT_TRUE(boot->secure_boot);
  EXPECT_EQ(boot->secure_boot->enabled, pe::SecureBootEnabled::Enabled);
}

TEST(HostRatsClaims, TheLinuxHostHasNeitherClaim) {
  ::unsetenv("TARNU_HOST_FIXTURE");
  qnl_runtime::Runtime rt{2};
  auto source = lc::host_rats_claim_source();
  ASSERT_TRUE(source) << source.error().report();
  auto firewall = rt.block_on((*source)->firewall_claim());
  ASSERT_FALSE(firewall);
  EXPECT_EQ(firewall.error().message().rfind("Internal error: all sources failed: hostinfo: query not supported: "
                                             "Security(Firewall",
                                             0),
            0u)
      << firewall.error().message();
  auto boot = rt.block_on((*source)->boot_integrity_claim());
  ASSERT_FALSE(boot);
  EXPECT_EQ(boot.error().message(), "Internal error: all sources failed: hostinfo: query not supported: Boot(SecureBoot)");
}

}  // namespace
