// Detection of SCEP settings: the environment first, then the MDM enrollments of a recorded
// Windows registry.

#include <gtest/gtest.h>

#include <cstdlib>

#include "launcher/credentials/mdm_profile.hpp"
#include "log_capture.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "qnl_runtime/runtime.hpp"

namespace {

namespace lc = launcher::credentials;

constexpr const char* kEnrollment = R"([HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Enrollments\A-NoProvider]
"Other"="x"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Enrollments\B-NoScepStore]
"ProviderID"="MS DM Server"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Enrollments\C-Intune]
"ProviderID"="MS DM Server"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Enrollments\C-Intune\DMClient\Provider\MS DM Server\CertificateStore\SCEP\1-Broken]
"URL"="http://[bad"
"Challenge"="not used"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Enrollments\C-Intune\DMClient\Provider\MS DM Server\CertificateStore\SCEP\2-Good]
"URL"="https://scep.example/certsrv/mscep"
"Challenge"="registry-secret"
"SubjectTemplate"="CN={{DeviceId}}"
"KeyLength"="2048"
)";

class ScepDetectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LauncherLogCapture::install(); }
  void SetUp() override {
    ::unsetenv("SCEP_CA_URL");
    ::unsetenv("SCEP_CHALLENGE_PASSWORD");
    ::unsetenv("SCEP_SUBJECT");
    LauncherLogCapture::clear();
  }
  void TearDown() override { SetUp(); }

  std::shared_ptr<qnl_platform::Machine> machine_with(const std::string& reg) {
    if (!reg.empty()) dir_.reg(reg);
    auto m = dir_.load();
    EXPECT_TRUE(m) << (m ? "" : m.error());
    return m ? *m : nullptr;
  }
  lc::ScepConfigResult detect(std::shared_ptr<qnl_platform::Machine> machine) {
    return rt_.block_on(lc::detect_scep_config(std::move(machine)));
  }

  qnl_runtime::Runtime rt_{2};
  qnl_platform_testing::MachineDir dir_;
};

TEST_F(ScepDetectionTest, TheEnvironmentWinsOverTheRegistryAndItsSecretsAreNotLogged) {
  ::setenv("SCEP_CA_URL", "http://127.0.0.1:8080/scep", 1);
  ::setenv("SCEP_CHALLENGE_PASSWORD", "env-secret", 1);
  ::setenv("SCEP_SUBJECT", "CN=subject-text", 1);
  auto found = detect(machine_with(kEnrollment));
  ASSERT_TRUE(found && *found);
  const auto& c = **found;
  EXPECT_EQ(c.source, lc::ScepConfigSource::Manual);
  EXPECT_EQ(lc::to_string(c.source), "manual (env/CLI)");
  EXPECT_EQ(c.ca_url.href(), "http://127.0.0.1:8080/scep");
  ASSERT_TRUE(c.challenge_password);
  EXPECT_EQ(c.challenge_password->expose(), "env-secret");
  EXPECT_EQ(c.subject, std::optional<std::string>("CN=subject-text"));
  EXPECT_FALSE(c.key_algorithm);
  EXPECT_FALSE(c.key_length);
  auto lines = LauncherLogCapture::lines("mdm_profile");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "INFO launcher::credentials::mdm_profile: SCEP config detected source=manual (env/CLI) "
                      "ca_url=http://127.0.0.1:8080/scep");
}

TEST_F(ScepDetectionTest, AnEmptyUrlAsksTheRegistryWhichSkipsUnusableEntries) {
  ::setenv("SCEP_CA_URL", "", 1);
  auto found = detect(machine_with(kEnrollment));
  ASSERT_TRUE(found && *found) << (found ? "none" : found.error().message());
  const auto& c = **found;
  EXPECT_EQ(lc::to_string(c.source), "Intune OMA-DM (registry)");
  EXPECT_EQ(c.ca_url.href(), "https://scep.example/certsrv/mscep");
  EXPECT_EQ(c.challenge_password->expose(), "registry-secret");
  EXPECT_EQ(c.subject, std::optional<std::string>("CN={{DeviceId}}"));
  EXPECT_EQ(c.key_algorithm, std::optional<std::string>("RSA"));
  EXPECT_FALSE(c.key_length);  // stored as text
  auto warned = LauncherLogCapture::lines("Invalid SCEP URL in registry");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("WARN launcher::credentials::mdm_profile::windows"), std::string::npos);
  EXPECT_NE(warned[0].find("url=http://[bad"), std::string::npos);
  for (const auto& l : LauncherLogCapture::lines()) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
}

TEST_F(ScepDetectionTest, ARegistryProfileWithOnlyAUrlAndADwordKeyLength) {
  auto found = detect(machine_with(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Enrollments\E]
"ProviderID"="P"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Enrollments\E\DMClient\Provider\P\CertificateStore\SCEP\only-url]
"URL"="http://ca.example/scep"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Enrollments\E\DMClient\Provider\P\CertificateStore\SCEP\with-length]
"URL"="http://second.example/scep"
)"));
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->ca_url.href(), "http://ca.example/scep");
  EXPECT_FALSE((*found)->challenge_password);
  EXPECT_FALSE((*found)->subject);
  EXPECT_FALSE((*found)->key_length);

  qnl_platform_testing::MachineDir other;
  other.reg(R"([HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Enrollments\E]
"ProviderID"="P"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Enrollments\E\DMClient\Provider\P\CertificateStore\SCEP\p]
"URL"="http://ca.example/scep"
"KeyLength"=dword:00000800
)");
  auto with_length = detect(*other.load());
  ASSERT_TRUE(with_length && *with_length);
  EXPECT_EQ((*with_length)->key_length, std::optional<std::uint32_t>(2048));
}

TEST_F(ScepDetectionTest, ABareWordFailsWithoutAskingTheRegistryAndNothingFoundIsNone) {
  ::setenv("SCEP_CA_URL", "scep", 1);
  auto failed = detect(machine_with(kEnrollment));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "relative URL without a base");
  EXPECT_TRUE(LauncherLogCapture::lines("Invalid SCEP URL").empty());

  ::setenv("SCEP_CA_URL", "http://ok.example/", 1);
  ::setenv("SCEP_CHALLENGE_PASSWORD", "", 1);
  auto no_password = detect(nullptr);
  ASSERT_TRUE(no_password && *no_password);
  EXPECT_FALSE((*no_password)->challenge_password);

  ::unsetenv("SCEP_CA_URL");
  qnl_platform_testing::MachineDir empty;
  auto none = detect(*empty.load());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(LauncherLogCapture::lines("No SCEP/MDM configuration detected on this device").size(), 1u);
}

}  // namespace
