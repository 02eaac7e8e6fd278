#include "cli_config/paths.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "env_guard.hpp"

namespace {
namespace fs = std::filesystem;
using cli_config::expand_env_refs;

TEST(ExpandEnvRefs, PercentReferences) {
  const std::map<std::string, std::string, std::less<>> vars = {
      {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local"}, {"A", "aa"}, {"B", "bb"}, {"EMPTY", ""},
      {"NESTED", "%A%"}, {"HOME", "/home/u"}};
  auto lookup = [&](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string raw, expanded;
    std::vector<std::string> unresolved;
  };
  const std::vector<Case> cases = {
      {"%LOCALAPPDATA%\\x", "C:\\Users\\u\\AppData\\Local\\x", {}},
      {"%NOPE%\\x", "%NOPE%\\x", {"NOPE"}},
      {"100%", "100%", {}},
      {"a%%b", "a%b", {}},
      {"%A%%B%", "aabb", {}},
      {"%A%B%", "aaB%", {}},
      {"%NOPE%B%", "%NOPE%B%", {"NOPE"}},
      {"%NESTED%/x", "%A%/x", {}},
      {"%EMPTY%", "", {}},
      {"x%EMPTY%y", "xy", {}},
      {"$HOME/${HOME}/~/x", "$HOME/${HOME}/~/x", {}},
      {"%A", "%A", {}},
      {"%", "%", {}},
      {"%%%", "%%", {}},
      {"%X%%Y%", "%X%%Y%", {"X", "Y"}},
      {"no refs", "no refs", {}},
  };
  for (const auto& c : cases) {
    auto out = expand_env_refs(c.raw, lookup);
    EXPECT_EQ(out.text, c.expanded) << c.raw;
    EXPECT_EQ(out.unresolved, c.unresolved) << c.raw;
  }
}

// A private folder that stands in for the user's local application data.
class PathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cli-config-test-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    env_.set("LOCALAPPDATA", (root_ / "local").string());
    env_.set("APPDATA", (root_ / "roaming").string());
    env_.set("TARNU_STATE_DIR", std::nullopt);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
  EnvGuard env_;
};

TEST_F(PathsTest, DefaultLayoutPutsLogsBesideData) {
  const fs::path local = root_ / "local";
  EXPECT_EQ(cli_config::state_dir_override(), std::nullopt);
  EXPECT_EQ(cli_config::default_state_dir(), local / "quennel/ai/data");
  EXPECT_EQ(cli_config::state_dir(), local / "quennel/ai/data");
  EXPECT_EQ(cli_config::logs_dir(), local / "quennel/ai/logs");
  EXPECT_EQ(cli_config::profile_state_dir("default"), local / "quennel/ai/data");
  EXPECT_EQ(cli_config::profile_state_dir("work"), local / "quennel/ai/data/profiles/work");
  EXPECT_EQ(cli_config::profile_logs_dir("work"), local / "quennel/ai/logs/profiles/work");
  EXPECT_EQ(cli_config::profile_subdir("/b", "Default"), fs::path("/b/profiles/Default"));
}

TEST_F(PathsTest, DefaultStateDirIsNormalised) {
  env_.set("LOCALAPPDATA", (root_ / "." / "local").string() + "//");
  EXPECT_EQ(cli_config::default_state_dir(), root_ / "local/quennel/ai/data");
}

TEST_F(PathsTest, OverrideIsExpandedAndUsedAsWritten) {
  env_.set("TARNU_TEST_BASE", "/srv/base");
  env_.set("TARNU_STATE_DIR", "%TARNU_TEST_BASE%/x");
  EXPECT_EQ(cli_config::state_dir(), fs::path("/srv/base/x"));
  EXPECT_EQ(cli_config::logs_dir(), fs::path("/srv/base/x/logs"));
  EXPECT_EQ(cli_config::profile_logs_dir("p"), fs::path("/srv/base/x/logs/profiles/p"));

  env_.set("TARNU_STATE_DIR", "/state/");
  EXPECT_EQ(cli_config::state_dir().string(), "/state/");
  EXPECT_EQ(cli_config::logs_dir().string(), "/state/logs");

  // Read again at every call.
  env_.set("TARNU_STATE_DIR", std::nullopt);
  EXPECT_EQ(cli_config::state_dir(), root_ / "local/quennel/ai/data");
  env_.set("TARNU_STATE_DIR", "");
  EXPECT_EQ(cli_config::state_dir_override(), std::nullopt);
  env_.set("TARNU_STATE_DIR", "a\xFF");
  EXPECT_EQ(cli_config::state_dir_override(), std::nullopt);
}

TEST_F(PathsTest, OverrideThatExpandsToNothingIsRelative) {
  env_.set("TARNU_TEST_EMPTY", "");
  env_.set("TARNU_STATE_DIR", "%TARNU_TEST_EMPTY%");
  EXPECT_EQ(cli_config::state_dir_override(), fs::path(""));
  EXPECT_EQ(cli_config::logs_dir(), fs::path("logs"));
  EXPECT_EQ(cli_config::profile_state_dir("P"), fs::path("profiles/P"));
}

std::vector<cli_config::StateDirOverride> g_seen;
void record(const cli_config::StateDirOverride& o) { g_seen.push_back(o); }

TEST_F(PathsTest, SinkSeesEachOverrideRead) {
  g_seen.clear();
  cli_config::set_state_dir_override_sink(&record);
  env_.set("TARNU_TEST_UNSET", std::nullopt);
  env_.set("TARNU_STATE_DIR", "%TARNU_TEST_UNSET%/x");
  EXPECT_EQ(cli_config::state_dir(), fs::path("%TARNU_TEST_UNSET%/x"));
  cli_config::set_state_dir_override_sink(nullptr);
  EXPECT_EQ(cli_config::state_dir(), fs::path("%TARNU_TEST_UNSET%/x"));
  ASSERT_EQ(g_seen.size(), 1u);
  EXPECT_EQ(g_seen[0].raw, "%TARNU_TEST_UNSET%/x");
  EXPECT_EQ(g_seen[0].expanded, "%TARNU_TEST_UNSET%/x");
  EXPECT_EQ(g_seen[0].unresolved, std::vector<std::string>{"TARNU_TEST_UNSET"});
}

TEST_F(PathsTest, EnsureCreatesPrivateFoldersAndReportsFailures) {
  env_.set("TARNU_STATE_DIR", (root_ / "state").string());
  auto dir = cli_config::ensure_profile_state_dir("work");
  ASSERT_TRUE(dir) << dir.error().alternate();
  EXPECT_EQ(*dir, root_ / "state/profiles/work");
  struct stat st {};
  ASSERT_EQ(stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // An existing folder is success.
  EXPECT_EQ(cli_config::ensure_profile_state_dir("work"), *dir);
  auto logs = cli_config::ensure_profile_logs_dir("default");
  ASSERT_TRUE(logs);
  EXPECT_EQ(*logs, root_ / "state/logs");

  // A file where a folder should be.
  std::ofstream(root_ / "blocker") << "x";
  env_.set("TARNU_STATE_DIR", (root_ / "blocker").string());
  auto bad = cli_config::ensure_profile_state_dir("p");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to create state directory " + (root_ / "blocker/profiles/p").string());
  EXPECT_EQ(bad.error().cause_count(), 1u);
  auto bad_logs = cli_config::ensure_profile_logs_dir("default");
  ASSERT_FALSE(bad_logs);
  EXPECT_EQ(bad_logs.error().message(), "failed to create log directory " + (root_ / "blocker/logs").string());
}

TEST_F(PathsTest, PerUserFolders) {
  auto f = cli_config::per_user_folders("com", "quennel", "qv-trust");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->relative_path, fs::path("quennel/qv-trust"));
  EXPECT_EQ(f->data_folder, root_ / "roaming/quennel/qv-trust/data");
  EXPECT_EQ(f->local_data_folder, root_ / "local/quennel/qv-trust/data");
  EXPECT_EQ(f->cache_folder, root_ / "local/quennel/qv-trust/cache");
  EXPECT_EQ(f->config_folder, root_ / "roaming/quennel/qv-trust/config");
  EXPECT_EQ(f->local_config_folder, root_ / "local/quennel/qv-trust/config");
  EXPECT_EQ(f->preference_folder, f->config_folder);
  EXPECT_EQ(f->runtime_folder, std::nullopt);
  EXPECT_EQ(f->state_folder, std::nullopt);
  EXPECT_FALSE(fs::exists(root_ / "local/quennel"));
}

TEST(ProfileName, CheckAndMessage) {
  for (const char* ok : {"work", "a-b_C9", "default", "X"}) {
    EXPECT_TRUE(cli_config::check_profile_name(ok)) << ok;
  }
  struct Bad {
    std::string name, message;
  };
  const std::vector<Bad> bad = {
      {"", R"(invalid profile name "": must match [a-zA-Z0-9_-]+)"},
      {"my work", R"(invalid profile name "my work": must match [a-zA-Z0-9_-]+)"},
      {"../x", R"(invalid profile name "../x": must match [a-zA-Z0-9_-]+)"},
      {"caf\xC3\xA9", "invalid profile name \"caf\xC3\xA9\": must match [a-zA-Z0-9_-]+"},
      {"a\"b\\c", R"(invalid profile name "a\"b\\c": must match [a-zA-Z0-9_-]+)"},
      {std::string("t\tn\nr\r0\0e\x1b", 10), R"(invalid profile name "t\tn\nr\r0\0e\u{1b}": must match [a-zA-Z0-9_-]+)"},
      {"zw\xE2\x80\x8Bsp", R"(invalid profile name "zw\u{200b}sp": must match [a-zA-Z0-9_-]+)"},
      {"e\xCC\x81\xC2\xA0\x7F", R"(invalid profile name "e\u{301}\u{a0}\u{7f}": must match [a-zA-Z0-9_-]+)"},
      {"\xE6\x97\xA5'", "invalid profile name \"\xE6\x97\xA5'\": must match [a-zA-Z0-9_-]+"},
  };
  for (const auto& b : bad) {
    auto r = cli_config::check_profile_name(b.name);
    ASSERT_FALSE(r) << b.name;
    EXPECT_EQ(r.error().name, b.name);
    EXPECT_EQ(to_string(r.error()), b.message);
  }
}

}  // namespace
