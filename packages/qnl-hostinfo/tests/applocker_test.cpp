// The AppLocker policy reader against small recorded machines: collections and their modes, rule
// kinds, degraded collections and rules, the service state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "proxy_utils/log_capture.hpp"
#include "qnl_hostinfo/windows_applocker.hpp"
#include "qnl_platform_testing/machine_dir.hpp"

namespace {

using namespace qnl_hostinfo;
namespace pe = qnl_posture_evidence;
using proxy_utils::LogCapture;
using qnl_platform_testing::MachineDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::string_view kSrp = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Microsoft\\Windows\\SrpV2";

std::string key(std::string_view sub) { return "[" + std::string(kSrp) + (sub.empty() ? "" : "\\") + std::string(sub) + "]\n"; }
std::string rule(std::string_view collection, std::string_view guid, std::string_view xml) {
  return key(std::string(collection) + "\\" + std::string(guid)) + "\"Value\"=\"" + std::string(xml) + "\"\n";
}

class AppLocker : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_hostinfo=trace");
    LogCapture::clear();
  }
  std::shared_ptr<qnl_platform::Machine> machine(const std::string& reg, std::string_view toml = "") {
    if (!reg.empty()) dir.reg(reg);
    dir.toml(toml);
    auto m = dir.load();
    EXPECT_TRUE(m) << m.error();
    LogCapture::clear();
    return m ? *m : nullptr;
  }
  MachineDir dir;
};

TEST_F(AppLocker, NotConfigured) {
  auto m = machine("[HKEY_LOCAL_MACHINE\\SOFTWARE]\n", "[services]\nAppIDSvc = \"running\"\n");
  auto status = read_applocker_status(m->registry(), m->services());
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status);
  EXPECT_THAT(LogCapture::lines(),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_applocker: AppLocker SrpV2 registry key not present, "
                          "AppLocker not configured",
                          "DEBUG qnl_hostinfo::provider::windows_applocker: AppLocker not configured on this machine "
                          "(SrpV2 registry key absent or no collections)"));  // AppIDSvc not asked
}

TEST_F(AppLocker, KeyWithoutCollections) {
  auto m = machine(key(""));
  auto status = read_applocker_status(m->registry(), m->services());
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status);
  auto lines = LogCapture::lines("windows_applocker");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "DEBUG qnl_hostinfo::provider::windows_applocker: AppLocker collection subkey not present "
                      "collection=Exe");
  EXPECT_THAT(lines[4], HasSubstr("collection=Appx"));
  EXPECT_THAT(lines[5], HasSubstr("AppLocker not configured on this machine"));
}

TEST_F(AppLocker, CollectionsModesAndRuleKinds) {
  std::string reg = key("Exe") + "\"EnforcementMode\"=dword:00000001\n" +
                    rule("Exe", "r1", "<FilePublisherRule Id=x><FilePathRule/></FilePublisherRule>") +
                    rule("Exe", "r2", "<FilePathRule Id=y/><FileHashRule/>") + rule("Exe", "r3", "<FileHashRule/>") +
                    rule("Exe", "r4", "") + rule("Exe", "r5", std::string(120, 'x')) + key("Exe\\r6") +
                    "\"Value\"=dword:00000001\n" +
                    key("Msi") + "\"EnforcementMode\"=dword:00000000\n" +     // stored 0: not configured
                    key("Script") + "\"EnforcementMode\"=dword:00000002\n" +  // any other: audit only
                    key("Dll") + "\"EnforcementMode\"=\"1\"\n" +              // not a DWORD
                    key("Appx") + key("Appx\\r1") + "\"Value\"=\"<FilePathRule/>\"\n";
  auto m = machine(reg, "[services]\nAppIDSvc = \"stopped\"\n"
                        "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\SrpV2\\Appx'\n"
                        "call = 'RegEnumKeyExW'\ncode = 5\n");
  auto status = read_applocker_status(m->registry(), m->services());
  ASSERT_TRUE(status && *status);
  const auto& s = **status;
  EXPECT_EQ(s.service_running, false);
  EXPECT_TRUE(s.is_configured);
  ASSERT_EQ(s.collections.size(), 4u);  // Appx failed
  EXPECT_EQ(s.collections[0], (pe::AppLockerCollectionStatus{pe::AppLockerCollection::Exe,
                                                             pe::AppLockerEnforcementMode::Enforced, 3, {1, 1, 1}}));
  EXPECT_EQ(s.collections[1].enforcement_mode, pe::AppLockerEnforcementMode::NotConfigured);
  EXPECT_EQ(s.collections[2].enforcement_mode, pe::AppLockerEnforcementMode::AuditOnly);
  EXPECT_EQ(s.collections[3].collection, pe::AppLockerCollection::Dll);
  EXPECT_EQ(s.collections[3].enforcement_mode, pe::AppLockerEnforcementMode::NotConfigured);
  EXPECT_THAT(LogCapture::lines("Unknown AppLocker rule XML type"),
              ElementsAre("DEBUG qnl_hostinfo::provider::windows_applocker: Unknown AppLocker rule XML type, not "
                          "counted in type breakdown xml_prefix=" + std::string(100, 'x')));
  EXPECT_THAT(LogCapture::lines("Failed to read AppLocker rule XML"),
              ElementsAre(HasSubstr("index=5")));
  EXPECT_THAT(LogCapture::lines("EnforcementMode absent"), ::testing::SizeIs(2));  // Dll and Appx
  EXPECT_THAT(LogCapture::lines("Failed to read AppLocker collection status"),
              ElementsAre("WARN qnl_hostinfo::provider::windows_applocker: Failed to read AppLocker collection status, "
                          "skipping error=Platform error: Failed to enumerate AppLocker rule subkeys: Platform error: "
                          "RegEnumKeyExW failed at index 0: error code 5 collection=Appx"));
  EXPECT_THAT(LogCapture::lines("AppLocker status collected"),
              ElementsAre("INFO qnl_hostinfo::provider::windows_applocker: AppLocker status collected "
                          "collection_count=4 is_configured=true service_running=Some(false)"));
}

TEST_F(AppLocker, OnlyUnconfiguredCollectionsAndNoService) {
  auto m = machine(key("Exe") + "\"EnforcementMode\"=dword:00000000\n" + rule("Exe", "a", "<FileHashRule/>") +
                   key("Script"));
  auto status = read_applocker_status(m->registry(), m->services());
  ASSERT_TRUE(status && *status);
  EXPECT_FALSE((*status)->is_configured);
  EXPECT_EQ((*status)->collections.size(), 2u);
  EXPECT_EQ((*status)->collections[0].rule_count, 1u);
  EXPECT_EQ((*status)->service_running, std::nullopt);
  EXPECT_THAT(LogCapture::lines("AppIDSvc service status check failed, enforcement state unknown"), ::testing::SizeIs(1));
}

TEST_F(AppLocker, FailuresOfKeys) {
  auto m = machine(key("Exe") + key("Exe\\locked") + "\"Value\"=\"<FilePathRule/>\"\n" + key("Msi"),
                   "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\SrpV2\\Exe\\locked'\ncode = 5\n"
                   "[[faults]]\nkey = 'HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\SrpV2\\Msi'\ncode = 5\n");
  auto status = read_applocker_status(m->registry(), m->services());
  ASSERT_TRUE(status && *status);
  ASSERT_EQ((*status)->collections.size(), 1u);
  EXPECT_EQ((*status)->collections[0].rule_count, 0u);
  EXPECT_THAT(LogCapture::lines("Failed to open AppLocker rule GUID subkey, skipping"), ElementsAre(HasSubstr("index=0")));
  EXPECT_THAT(LogCapture::lines("collection=Msi"),
              ElementsAre(HasSubstr("error=Platform error: Failed to open AppLocker collection Msi: Platform error: "
                                    "RegOpenKeyExW failed for Msi: error code 5")));

  MachineDir denied;
  denied.reg(key(""));
  denied.toml("[[faults]]\nkey = 'HKLM\\SOFTWARE\\Policies\\Microsoft\\Windows\\SrpV2'\ncode = 5\n");
  auto d = denied.load();
  ASSERT_TRUE(d) << d.error();
  auto failed = read_applocker_status((*d)->registry(), (*d)->services());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Platform error: Failed to open AppLocker SrpV2 key: Platform error: RegOpenKeyExW "
                                      "failed for SOFTWARE\\Policies\\Microsoft\\Windows\\SrpV2: error code 5");
}

}  // namespace
