// Security MdmEnrollment through the hostinfo source: failed tiers cost only their own findings
// and are listed in tier order, whichever finished first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_posture/provider.hpp"

namespace {

using namespace qnl_posture;
using qnl_platform_testing::MachineDir;

constexpr std::string_view kWorkgroup = R"(
[[query]]
namespace = 'ROOT\CIMV2'
wql = 'SELECT PartOfDomain,Domain,Manufacturer,Model FROM Win32_ComputerSystem '
[[query.rows]]
PartOfDomain = { cim = "boolean", value = true }
Domain = { cim = "string", value = "corp.contoso.com" }
Manufacturer = { cim = "string", value = "Dell Inc." }
Model = { cim = "string", value = "Latitude 7420" }
)";

pe::WindowsMdmInfo mdm_of(const std::shared_ptr<qnl_platform::Machine>& m) {
  qnl_runtime::Runtime rt{2};
  PostureProvider provider({std::make_shared<HostInfoAdapter>(m)});
  auto a = rt.block_on(provider.query(SecurityQuery::MdmEnrollment{}));
  EXPECT_TRUE(a) << a.error().message();
  const auto& e = std::get<HostData::MdmEnrollment>(a->data).enrollment;
  return std::get<pe::WindowsMdmInfo>(e);
}

TEST(MdmEnrollment, FailedTiersAreListedInTierOrder) {
  proxy_utils::LogCapture::install("qnl_hostinfo=warn");
  const std::string reg =
      "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin\\JoinInfo]\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Enrollments\\A]\n\"ProviderID\"=\"MS DM Server\"\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\PolicyManager\\current\\device]\n\"Policy\"=dword:00000001\n";
  const std::string aad_fault =
      "[[faults]]\nkey = 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin\\JoinInfo'\ncode = 5\n";

  MachineDir one;
  one.reg(reg);
  one.toml(aad_fault);
  one.write("wmi.toml", kWorkgroup);
  auto m = one.load();
  ASSERT_TRUE(m) << m.error();
  auto info = mdm_of(*m);
  ASSERT_EQ(info.tier_errors.size(), 1u);
  EXPECT_EQ(info.tier_errors[0].tier, pe::MdmDetectionTier::AadJoinRegistry);
  EXPECT_EQ(info.tier_errors[0].message,
            "Platform error: RegOpenKeyExW failed for SYSTEM\\CurrentControlSet\\Control\\CloudDomainJoin\\JoinInfo: "
            "error code 5");
  EXPECT_FALSE(info.is_azure_ad_joined);
  // The other tiers' findings.
  EXPECT_EQ(info.provider_name, "MS DM Server");
  EXPECT_TRUE(info.is_domain_joined);
  EXPECT_EQ(info.is_supervised, true);
  EXPECT_EQ(info.enrollment_type, pe::WindowsMdmEnrollmentType::MdmOnly);
  EXPECT_FALSE(info.has_identity_cert);  // no certificate store on this machine

  // No WMI as well: the domain tier fails too, listed after the registry tier.
  MachineDir two;
  two.reg(reg);
  two.toml(aad_fault);
  auto m2 = two.load();
  ASSERT_TRUE(m2) << m2.error();
  auto info2 = mdm_of(*m2);
  ASSERT_EQ(info2.tier_errors.size(), 2u);
  EXPECT_EQ(info2.tier_errors[0].tier, pe::MdmDetectionTier::AadJoinRegistry);
  EXPECT_EQ(info2.tier_errors[1].tier, pe::MdmDetectionTier::DomainWmi);
  EXPECT_FALSE(info2.is_domain_joined);
  EXPECT_EQ(proxy_utils::LogCapture::lines("Tier 4 (WMI domain info) MDM detection failed").size(), 1u);
}

}  // namespace
