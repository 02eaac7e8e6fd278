#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "launcher/config.hpp"
#include "launcher/temp_dir.hpp"
#include "qnl_platform/env_overlay.hpp"
#include "qnl_platform/paths.hpp"

namespace {
namespace fs = std::filesystem;
using launcher::LauncherConfig;
using launcher::PollTimeout;

constexpr const char* kVariables[] = {"TARNU_PROFILE",          "TARNU_ENV",           "ACME_DIRECTORY_URL",
                                      "ACME_CA_CERT",           "ACME_POLL_TIMEOUT_SECS", "AUTHENTICATOR_BASE_URL",
                                      "CLOUD_PROXY_BASE_URL",   "TENANT_UI_URL",       "LAUNCHER_TEST_FILE_ONLY"};

// Each test runs in an empty folder tree (root/a/b/c, working folder c) with none of the
// launcher's variables set and an empty environment overlay.
class LauncherConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      const char* v = std::getenv(name);
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
      unsetenv(name);
    }
    qnl_platform::clear_env_overlay();
    old_cwd_ = fs::current_path();
    root_.emplace(*launcher::create_temp_dir());
    fs::create_directories(root() / "a" / "b" / "c");
    fs::current_path(root() / "a" / "b" / "c");
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    root_.reset();
    qnl_platform::clear_env_overlay();
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  const fs::path& root() const { return root_->path(); }
  static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
  fs::path old_cwd_;
  std::optional<launcher::TempDir> root_;
};

TEST_F(LauncherConfigTest, NothingSetGivesTheDefaults) {
  auto c = LauncherConfig::from_env();
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->authenticator_base_url.href(), "http://127.0.0.1:3334/");
  EXPECT_EQ(c->cloud_proxy_base_url.href(), "http://127.0.0.1:4000/");
  EXPECT_EQ(c->tenant_ui_url.href(), "http://localhost:5111/");
  EXPECT_EQ(c->profile, "default");
  EXPECT_EQ(c->environment, "");
  EXPECT_EQ(c->client_version, "");
  EXPECT_FALSE(c->acme_directory_url);
  EXPECT_FALSE(c->acme_ca_cert);
  EXPECT_FALSE(c->project);
  EXPECT_EQ(c->acme_poll_timeout, PollTimeout{60});
  EXPECT_EQ(*c, launcher::LauncherConfigOverrides{}.resolve());
}

TEST_F(LauncherConfigTest, ValuesOfTheEnvironment) {
  setenv("TARNU_PROFILE", "team-a_2", 1);
  setenv("TARNU_ENV", "staging", 1);
  setenv("ACME_DIRECTORY_URL", "http://127.0.0.1:14000/dir", 1);
  setenv("ACME_CA_CERT", "/no/such/ca.pem", 1);
  setenv("ACME_POLL_TIMEOUT_SECS", "+30", 1);
  setenv("AUTHENTICATOR_BASE_URL", "http://127.0.0.1:4312", 1);
  setenv("CLOUD_PROXY_BASE_URL", "http://127.0.0.1:9000/api", 1);
  setenv("TENANT_UI_URL", "https://tenant.example/ui/?q=1", 1);
  auto c = LauncherConfig::from_env();
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->profile, "team-a_2");
  EXPECT_EQ(c->environment, "staging");
  ASSERT_TRUE(c->acme_directory_url);
  EXPECT_EQ(c->acme_directory_url->href(), "http://127.0.0.1:14000/dir");
  EXPECT_EQ(c->acme_ca_cert, "/no/such/ca.pem");
  EXPECT_EQ(c->acme_poll_timeout, PollTimeout{30});
  EXPECT_EQ(c->authenticator_base_url.href(), "http://127.0.0.1:4312/");
  EXPECT_EQ(c->cloud_proxy_base_url.href(), "http://127.0.0.1:9000/api/");
  EXPECT_EQ(c->tenant_ui_url.href(), "https://tenant.example/ui/?q=1");
}

TEST_F(LauncherConfigTest, EmptyValuesCountAsUnsetExceptForBaseUrls) {
  for (const char* name : {"TARNU_PROFILE", "TARNU_ENV", "ACME_DIRECTORY_URL", "ACME_CA_CERT", "ACME_POLL_TIMEOUT_SECS"}) {
    setenv(name, "", 1);
  }
  auto c = LauncherConfig::from_env();
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(*c, launcher::LauncherConfigOverrides{}.resolve());

  setenv("AUTHENTICATOR_BASE_URL", "", 1);
  auto failed = LauncherConfig::from_env();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "invalid URL in AUTHENTICATOR_BASE_URL");
  EXPECT_EQ(failed.error().cause_count(), 1u);
}

TEST_F(LauncherConfigTest, FailuresNameTheVariableAndTheCause) {
  struct Row {
    const char* name;
    const char* value;
    const char* error;  // the whole chain
  };
  const Row rows[] = {
      {"TARNU_PROFILE", "team a", R"(invalid profile name "team a": must match [a-zA-Z0-9_-]+)"},
      {"TARNU_PROFILE", "a\"b", R"(invalid profile name "a\"b": must match [a-zA-Z0-9_-]+)"},
      {"ACME_DIRECTORY_URL", "no url", "Invalid ACME_DIRECTORY_URL: relative URL without a base"},
      {"CLOUD_PROXY_BASE_URL", "ftp://127.0.0.1/", "invalid URL in CLOUD_PROXY_BASE_URL: expected http or https scheme, found ftp"},
      {"TENANT_UI_URL", "http://", "invalid URL in TENANT_UI_URL: empty host"},
  };
  for (const auto& row : rows) {
    setenv(row.name, row.value, 1);
    auto c = LauncherConfig::from_env();
    unsetenv(row.name);
    ASSERT_FALSE(c) << row.name;
    EXPECT_EQ(c.error().alternate(), row.error);
  }
  setenv("TARNU_PROFILE", "team a", 1);
  auto profile = launcher::resolve_launcher_profile();
  ASSERT_FALSE(profile);
  EXPECT_EQ(profile.error().message(), R"(invalid profile name "team a": must match [a-zA-Z0-9_-]+)");
}

TEST_F(LauncherConfigTest, PollTimeoutIsWholeSecondsWithAnOptionalPlus) {
  const std::pair<const char*, std::optional<std::uint64_t>> rows[] = {
      {"+30", 30},   {"30", 30},   {"0", 0},       {"-5", std::nullopt}, {" 30", std::nullopt}, {"30 ", std::nullopt},
      {"30s", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"++1", std::nullopt}, {"٣", std::nullopt},
      {"18446744073709551615", 18446744073709551615ull}, {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, secs] : rows) {
    auto got = launcher::parse_poll_timeout_secs(text);
    EXPECT_EQ(got ? std::optional<std::uint64_t>(got->count()) : std::nullopt, secs) << text;
  }
  for (const char* text : {"-5", " 30", "30s", "18446744073709551616"}) {
    setenv("ACME_POLL_TIMEOUT_SECS", text, 1);
    auto c = LauncherConfig::from_env();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->acme_poll_timeout, PollTimeout{60}) << text;
  }
}

TEST_F(LauncherConfigTest, TheLauncherFileIsFoundUpwardAndNeverOverridesTheEnvironment) {
  write(root() / "a" / ".env.launcher",
        "TARNU_PROFILE=from-file\nTARNU_ENV=file\nCLOUD_PROXY_BASE_URL=http://127.0.0.1:9000/api\n"
        "LAUNCHER_TEST_FILE_ONLY=\"seen ${TARNU_ENV}\"\n");
  write(root() / "a" / "b" / ".env", "TENANT_UI_URL=http://from-dot-env/\n");
  setenv("TARNU_ENV", "process", 1);

  auto c = LauncherConfig::from_env();
  ASSERT_TRUE(c) << c.error().report();
  EXPECT_EQ(c->profile, "from-file");
  EXPECT_EQ(c->environment, "process");
  EXPECT_EQ(c->cloud_proxy_base_url.href(), "http://127.0.0.1:9000/api/");
  EXPECT_EQ(c->tenant_ui_url.href(), "http://localhost:5111/");  // .env is not read
  // Later readers of the environment see the file's values.
  EXPECT_EQ(qnl_platform::env_var("LAUNCHER_TEST_FILE_ONLY"), "seen process");
  EXPECT_EQ(qnl_platform::env_var("TARNU_ENV"), "process");
}

TEST_F(LauncherConfigTest, DotEnvIsReadWhenNoLauncherFileCanBeLoaded) {
  write(root() / "a" / "b" / ".env", "TENANT_UI_URL=http://from-dot-env/\n");
  auto only_dot_env = LauncherConfig::from_env();
  ASSERT_TRUE(only_dot_env) << only_dot_env.error().report();
  EXPECT_EQ(only_dot_env->tenant_ui_url.href(), "http://from-dot-env/");

  qnl_platform::clear_env_overlay();
  write(root() / ".env.launcher", "TARNU_PROFILE='unclosed\n");
  write(root() / "a" / "b" / ".env", "TARNU_PROFILE=from-dot-env\n");
  auto malformed = launcher::resolve_launcher_profile();
  ASSERT_TRUE(malformed) << malformed.error().report();
  EXPECT_EQ(*malformed, "from-dot-env");
}

TEST_F(LauncherConfigTest, AnEarlierLoadWinsOverALaterOne) {
  write(root() / "a" / "b" / "c" / ".env.launcher", "TARNU_PROFILE=first\n");
  ASSERT_EQ(launcher::resolve_launcher_profile(), "first");
  write(root() / "a" / "b" / "c" / ".env.launcher", "TARNU_PROFILE=second\n");
  EXPECT_EQ(launcher::resolve_launcher_profile(), "first");
}

}  // namespace
