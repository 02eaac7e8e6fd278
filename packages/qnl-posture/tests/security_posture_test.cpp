// The system-security record: every reader's loss costs only its own field, the WDAC sources
// joined (the tool's failure text, the policy files with the WMI mode), and the two queries that
// answer it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_posture/provider.hpp"
#include "qnl_posture/security_posture.hpp"

namespace {

using namespace qnl_posture;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::string_view kSystem = "[known_folders]\nSystem = 'C:\\Windows\\System32'\n";
constexpr std::string_view kUmci = R"(
[[namespace]]
name = 'root\Microsoft\Windows\DeviceGuard'
[[query]]
namespace = 'root\Microsoft\Windows\DeviceGuard'
wql = 'SELECT UserModeCodeIntegrityPolicyEnforcementStatus FROM Win32_DeviceGuard'
[[query.rows]]
UserModeCodeIntegrityPolicyEnforcementStatus = { cim = "uint32", value = 1 }
)";

class SecurityPosture : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=debug");
    LogCapture::clear();
  }
  qnl_runtime::Runtime rt{2};
};

TEST_F(SecurityPosture, SurvivesTheLossOfEveryFailingReader) {
  // No WMI (domain and VBS fail), the AppLocker key denied, no policy of any kind.
  MachineDir dir;
  dir.reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\SrpV2]\n"
          "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\Security]\n\"MaxSize\"=dword:01400000\n");
  dir.toml(std::string(kSystem) + "[system]\ndep_policy = 2\n"
           "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\SrpV2'\ncode = 5\n");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  auto before = qnl_wire::utc_now();
  auto security = rt.block_on(collect_security_posture(*m));
  EXPECT_EQ(security.vbs_status, std::nullopt);
  EXPECT_EQ(security.domain_info, std::nullopt);
  EXPECT_EQ(security.applocker_status, std::nullopt);
  EXPECT_THAT(security.wdac_policies, IsEmpty());
  EXPECT_GE(security.collected_at, before);
  // The registry facts are still there.
  EXPECT_EQ(security.exploit_protection.dep_policy, pe::DepPolicy::OptIn);
  EXPECT_EQ(security.audit_policy.security_log_max_size_bytes, 20971520u);
  EXPECT_EQ(security.powershell_security.is_group_policy_managed, false);
  EXPECT_EQ(security.asr_rules.is_group_policy_managed, false);

  auto failures = LogCapture::lines("qnl_hostinfo::provider::system_impl");
  std::vector<std::string> loud;
  for (const auto& l : failures)
    if (l.starts_with("ERROR") || l.starts_with("WARN")) loud.push_back(l);
  EXPECT_THAT(loud, ElementsAre(HasSubstr("ERROR qnl_hostinfo::provider::system_impl: Domain info collection failed: "
                                          "Platform error: Failed to connect to WMI: "),
                                AllOf(HasSubstr("WARN qnl_hostinfo::provider::system_impl: VBS status unavailable: "),
                                      HasSubstr(" (expected on Windows 10 Home or older)")),
                                "WARN qnl_hostinfo::provider::system_impl: AppLocker status query failed error=Platform "
                                "error: Failed to open AppLocker SrpV2 key: Platform error: RegOpenKeyExW failed for "
                                "SOFTWARE\\Policies\\Microsoft\\Windows\\SrpV2: error code 5"));
  EXPECT_THAT(LogCapture::lines("Collecting Windows security posture"), ::testing::SizeIs(1));
  EXPECT_THAT(LogCapture::lines("ASR rules status collected"),
              ElementsAre("DEBUG qnl_hostinfo::provider::system_impl: ASR rules status collected rule_count=0 block=0 "
                          "audit=0 warn=0 gpo_managed=Some(false)"));
}

TEST_F(SecurityPosture, FailedToolRunFallsBackToPolicyFilesWithTheWmiMode) {
  MachineDir dir;
  dir.toml(std::string(kSystem) +
           "[[programs]]\ncommand = 'C:\\Windows\\System32\\citool.exe -lp -json'\nexit_code = 1\n"
           "stderr = \"\"\"The policy store could not be opened.\r\n\"\"\"\n");
  dir.write("wmi.toml", kUmci);
  dir.write("fs/C/Windows/System32/CodeIntegrity/CiPolicies/Active/{d2bda982-ccf6-4344-ac5b-0b44427b6816}.cip", "p");
  dir.write("fs/C/Windows/System32/CodeIntegrity/CiPolicies/Active/5951a96ae0b54d3d8fb83e5b61030784.cip", "p");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  auto policies = rt.block_on(collect_wdac_policies(*m));
  ASSERT_EQ(policies.size(), 2u);
  EXPECT_EQ(qnl_wire::format_uuid(policies[0].policy_id), "5951a96a-e0b5-4d3d-8fb8-3e5b61030784");
  for (const auto& p : policies) {
    EXPECT_EQ(p.enforcement_mode, pe::WdacEnforcementMode::Audit);
    EXPECT_EQ(p.policy_name, std::nullopt);
    EXPECT_EQ(p.version, std::nullopt);
    EXPECT_EQ(p.is_base_policy, std::nullopt);
  }
  EXPECT_THAT(LogCapture::lines("citool.exe unavailable or failed"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_wdac: citool.exe unavailable or failed "
                          "graceful_degradation=true error=`C:\\Windows\\System32\\citool.exe -lp -json` failed (exit "
                          "Some(1)): The policy store could not be opened."));
  EXPECT_THAT(LogCapture::lines("Using file-based + WMI detection (CiTool unavailable)"), ::testing::SizeIs(1));
}

TEST_F(SecurityPosture, BothQueriesAnswerTheSameRecord) {
  MachineDir dir;
  dir.reg("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows Defender\\Windows Defender Exploit "
          "Guard\\ASR\\Rules]\n\"9e6c4e1f-7d60-472f-ba1a-a39ef669e4b2\"=\"2\"\n"
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\SrpV2\\Exe]\n\"EnforcementMode\"=dword:00000001\n");
  dir.toml(std::string(kSystem) + "[services]\nAppIDSvc = \"running\"\n");
  dir.write("wmi.toml", kUmci);
  dir.write("fs/C/Windows/System32/CodeIntegrity/SiPolicy.p7b", "p");
  auto m = dir.load();
  ASSERT_TRUE(m) << m.error();
  PostureProvider provider({std::make_shared<HostInfoAdapter>(*m)});
  std::vector<pe::WindowsSystemSecurity> answers;
  for (HostQueryKind q : {HostQueryKind(SecurityQuery::SystemSecurity{SecureBootPreference::RequirePcr7}),
                          HostQueryKind(SecurityQuery::SystemSecurity{std::nullopt}),
                          HostQueryKind(SecurityQuery::SecurityModules{})}) {
    auto a = rt.block_on(provider.query(q));
    ASSERT_TRUE(a) << a.error().message();
    auto record = std::get<HostData::SystemSecurity>(a->data).security;
    record.collected_at = {};
    ASSERT_TRUE(record.applocker_status);
    record.applocker_status->collected_at = {};
    answers.push_back(std::move(record));
  }
  EXPECT_EQ(answers[0], answers[1]);
  EXPECT_EQ(answers[0], answers[2]);
  const auto& r = answers[0];
  EXPECT_EQ(r.asr_rules.audit_count, 1u);
  EXPECT_EQ(r.applocker_status->service_running, true);
  EXPECT_TRUE(r.applocker_status->is_configured);
  ASSERT_EQ(r.wdac_policies.size(), 1u);  // SiPolicy.p7b: the nil GUID, with the WMI mode
  EXPECT_EQ(r.wdac_policies[0].policy_id, qnl_wire::Uuid{});
  EXPECT_EQ(r.wdac_policies[0].enforcement_mode, pe::WdacEnforcementMode::Audit);
}

}  // namespace
