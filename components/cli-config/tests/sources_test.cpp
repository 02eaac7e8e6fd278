#include "cli_config/sources.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "config_support.hpp"

namespace fs = std::filesystem;
using cli_config::ConfigLayer;
using cli_config::LayerSettings;
using cli_config::SourcedValue;
using cli_config::TomlSource;
using cli_config::TomlSourceError;
using cli_config::ValueSource;
using cli_config_test::captured;
using cli_config_test::env_of;
using cli_config_test::TempDir;

namespace {

TomlSource exact(fs::path p, ValueSource label = ValueSource::UserConfig) {
  return {TomlSource::Exact{std::move(p)}, label};
}
TomlSource project() { return {TomlSource::UpwardSearch{"tarnu.toml"}, ValueSource::ProjectFile}; }

class SourcesTest : public ::testing::Test {
 protected:
  void SetUp() override { cli_config_test::start_capture(); }
  TempDir dir_;
};

}  // namespace

TEST_F(SourcesTest, ExactFileBecomesProfileTablesWithItsLabel) {
  auto path = dir_.write("config.toml", R"(
profile = "dev"
[profiles.dev]
cloud_proxy_base_url = "http://c/"
acme_ca_cert = "/ca.pem"
[profiles.empty]
)");
  auto layer = cli_config::load_toml_layer(exact(path, ValueSource::SystemConfig), std::nullopt);
  ASSERT_TRUE(layer.has_value()) << to_string(layer.error());
  ConfigLayer expected;
  expected.profile = "dev";
  expected.profiles["dev"].cloud_proxy_base_url = SourcedValue{"http://c/", ValueSource::SystemConfig};
  expected.profiles["dev"].acme_ca_cert = SourcedValue{"/ca.pem", ValueSource::SystemConfig};
  expected.profiles["empty"] = LayerSettings{};
  EXPECT_EQ(*layer, expected);

  auto loading = captured("loading config from path");
  ASSERT_EQ(loading.size(), 1u);
  EXPECT_EQ(loading[0].target, "cli_config::sources::toml");
  EXPECT_EQ(loading[0].field("mode"), "exact");
  auto loaded = captured("successfully loaded config file");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].field("profile_count"), "2");
  EXPECT_EQ(loaded[0].field("selected_profile"), "Some(\"dev\")");
  EXPECT_EQ(loaded[0].field("path"), "\"" + path.string() + "\"");
}

TEST_F(SourcesTest, MissingAndEmptyFilesAreEmptyLayers) {
  auto missing = cli_config::load_toml_layer(exact(dir_.path() / "nope/config.toml"), std::nullopt);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, ConfigLayer{});
  EXPECT_EQ(captured("config file not found at path").size(), 1u);

  // A file where a folder should be is "not found" as well.
  auto file = dir_.write("plain", "x");
  auto under_file = cli_config::load_toml_layer(exact(file / "config.toml"), std::nullopt);
  ASSERT_TRUE(under_file.has_value());
  EXPECT_EQ(*under_file, ConfigLayer{});

  auto empty = cli_config::load_toml_layer(exact(dir_.write("empty.toml", "")), std::nullopt);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, ConfigLayer{});
  auto loaded = captured("successfully loaded config file");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].field("profile_count"), "0");
  EXPECT_EQ(loaded[0].field("selected_profile"), "None");

  // Without a working folder the upward searches find nothing, silently.
  cli_config_test::start_capture();
  EXPECT_EQ(cli_config::load_toml_layer(project(), std::nullopt), ConfigLayer{});
  EXPECT_EQ(cli_config::load_workspace_layer(std::nullopt), ConfigLayer{});
  EXPECT_TRUE(captured().empty());
}

TEST_F(SourcesTest, UnreadableAndInvalidFilesFail) {
  auto bad_utf8 = dir_.write("latin1.toml", "profile = \"caf\xE9\"\n");
  auto r1 = cli_config::load_toml_layer(exact(bad_utf8), std::nullopt);
  ASSERT_FALSE(r1.has_value());
  EXPECT_EQ(to_string(r1.error()),
            "Failed to read TOML file at " + bad_utf8.string() + ": stream did not contain valid UTF-8");

  auto bad_type = dir_.write("type.toml", "[profiles.dev]\nagent_base_url = 5\n");
  auto r2 = cli_config::load_toml_layer(exact(bad_type), std::nullopt);
  ASSERT_FALSE(r2.has_value());
  EXPECT_EQ(r2.error().kind, TomlSourceError::Kind::Parse);
  EXPECT_TRUE(to_string(r2.error()).starts_with("Failed to parse TOML file at " + bad_type.string() + ": "));

  // Not a regular file: refused without blocking on a FIFO that nobody writes.
  auto fifo = dir_.path() / "fifo.toml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto r4 = cli_config::load_toml_layer(exact(fifo), std::nullopt);
  ASSERT_FALSE(r4.has_value());
  EXPECT_EQ(to_string(r4.error()), "Failed to read TOML file at " + fifo.string() + ": not a regular file");
  auto r5 = cli_config::load_toml_layer(exact(dir_.mkdir("folder.toml")), std::nullopt);
  ASSERT_FALSE(r5.has_value());
  EXPECT_EQ(to_string(r5.error()),
            "Failed to read TOML file at " + (dir_.path() / "folder.toml").string() + ": Is a directory (os error 21)");

  // Keys nested thousands deep: a parse error, not a crash.
  auto deep = dir_.write("deep.toml", "a" + [] {
    std::string s;
    for (int i = 0; i < 200000; ++i) s += ".a";
    return s;
  }() + " = 1\n");
  auto r6 = cli_config::load_toml_layer(exact(deep), std::nullopt);
  ASSERT_FALSE(r6.has_value());
  EXPECT_EQ(to_string(r6.error()), "Failed to parse TOML file at " + deep.string() +
                                       ": keys nested more than 128 levels deep at line 1 column 258");

  if (::geteuid() != 0) {
    auto locked = dir_.write("locked.toml", "");
    ::chmod(locked.c_str(), 0);
    auto r3 = cli_config::load_toml_layer(exact(locked), std::nullopt);
    ASSERT_FALSE(r3.has_value());
    EXPECT_EQ(to_string(r3.error()),
              "Failed to read TOML file at " + locked.string() + ": Permission denied (os error 13)");
  }
}

TEST_F(SourcesTest, UpwardSearchUsesTheNearestFileOnly) {
  dir_.write("tarnu.toml", "this is not toml at all = = =");
  dir_.write("repo/tarnu.toml", "profile = \"near\"\n");
  const fs::path start = dir_.mkdir("repo/src/deep");

  auto layer = cli_config::load_toml_layer(project(), start);
  ASSERT_TRUE(layer.has_value()) << to_string(layer.error());
  EXPECT_EQ(layer->profile, "near");
  auto searching = captured("searching for config file upward from current directory");
  ASSERT_EQ(searching.size(), 1u);
  EXPECT_EQ(searching[0].field("start"), "\"" + start.string() + "\"");
  auto found = captured("found config file");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].field("path"), "\"" + (dir_.path() / "repo/tarnu.toml").string() + "\"");
  EXPECT_EQ(captured("loading config from path")[0].field("mode"), "upward_search");

  // A nearer folder of that name is found too, and fails at reading.
  dir_.mkdir("repo/src/tarnu.toml");
  auto folder = cli_config::load_toml_layer(project(), start);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(to_string(folder.error()), "Failed to read TOML file at " + (dir_.path() / "repo/src/tarnu.toml").string() +
                                           ": Is a directory (os error 21)");
}

TEST_F(SourcesTest, WorkspaceFileGivesOnlyTheProject) {
  const fs::path start = dir_.mkdir("ws/a/b");
  dir_.mkdir("ws/a/.tarnu");  // a .tarnu folder without config.toml does not stop the search
  dir_.write("ws/.tarnu/config.toml", "project = \"demo\"\nprofile = \"x\"\n[profiles.x]\ncloud_proxy_base_url = \"u\"\n");

  auto layer = cli_config::load_workspace_layer(start);
  ASSERT_TRUE(layer.has_value()) << to_string(layer.error());
  ConfigLayer expected;
  expected.settings.project = "demo";
  EXPECT_EQ(*layer, expected);
  auto loaded = captured("loaded .tarnu/config.toml");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].target, "cli_config::sources::workspace_toml");
  EXPECT_EQ(loaded[0].field("project"), "Some(\"demo\")");

  dir_.write("ws/a/.tarnu/config.toml", "project = 3\n");
  auto bad = cli_config::load_workspace_layer(start);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, TomlSourceError::Kind::Parse);
  EXPECT_EQ(bad.error().path, dir_.path() / "ws/a/.tarnu/config.toml");
}

TEST(EnvironmentsByCloudProxyUrl, OnlyProfilesWithBothValues) {
  std::map<std::string, LayerSettings> profiles;
  auto sv = [](std::string v) { return SourcedValue{std::move(v), ValueSource::UserConfig}; };
  profiles["a"].cloud_proxy_base_url = sv("https://a/");
  profiles["a"].environment = sv("prod");
  profiles["b"].cloud_proxy_base_url = sv("https://a");  // no URL normalisation: another key
  profiles["b"].environment = sv("stage");
  profiles["c"].cloud_proxy_base_url = sv("https://c/");
  profiles["c"].environment = sv("");
  profiles["d"].environment = sv("dev");
  const std::map<std::string, std::string> expected{{"https://a/", "prod"}, {"https://a", "stage"}};
  EXPECT_EQ(cli_config::environments_by_cloud_proxy_url(profiles), expected);
}

TEST_F(SourcesTest, EnvironmentLayer) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> vars;
    std::optional<std::string> profile;
    std::optional<std::string> agent;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt, {}},
      {{{"TARNU_PROFILE", "prod"}}, "prod", std::nullopt, {}},
      {{{"TARNU_PROFILE", ""}, {"PROFILE", "dev"}}, "dev", std::nullopt, {"PROFILE is deprecated; use TARNU_PROFILE"}},
      {{{"TARNU_PROFILE", "dev"}, {"PROFILE", "dev"}}, "dev", std::nullopt, {"PROFILE is deprecated; use TARNU_PROFILE"}},
      {{{"TARNU_PROFILE", "prod"}, {"PROFILE", "dev"}},
       "prod",
       std::nullopt,
       {"PROFILE and TARNU_PROFILE are both set with different values; using TARNU_PROFILE"}},
      {{{"AGENT_BASE_URL", ""}, {"TENANT_UI_URL", "http://t/"}}, std::nullopt, "http://t/", {}},
      {{{"AGENT_BASE_URL", "http://a/"}, {"TENANT_UI_URL", "http://t/"}}, std::nullopt, "http://a/", {}},
  };
  for (const auto& c : cases) {
    cli_config_test::start_capture();
    auto layer = cli_config::load_env_layer(false, env_of(c.vars), std::nullopt);
    ASSERT_TRUE(layer.has_value());
    EXPECT_EQ(layer->profile, c.profile);
    EXPECT_EQ(layer->settings.agent_base_url,
              c.agent ? std::optional(SourcedValue{*c.agent, ValueSource::Env}) : std::nullopt);
    std::vector<std::string> warnings;
    for (const auto& e : captured()) {
      if (e.level == "WARN" && e.target == "cli_config::sources::env") warnings.push_back(e.message);
    }
    EXPECT_EQ(warnings, c.warnings);
  }

  auto only_env = cli_config::load_env_layer(false, env_of({{"TARNU_ENV", "staging"}, {"CLOUD_PROXY_BASE_URL", ""}}),
                                             std::nullopt);
  ASSERT_TRUE(only_env.has_value());
  ConfigLayer expected;
  expected.settings.environment = SourcedValue{"staging", ValueSource::Env};
  EXPECT_EQ(*only_env, expected);
}

TEST_F(SourcesTest, EndpointVariablesThatAreNotUtf8AreErrors) {
  for (const char* name : {"AGENT_BASE_URL", "TENANT_UI_URL", "CLOUD_PROXY_BASE_URL", "AUTHENTICATOR_BASE_URL"}) {
    auto r = cli_config::load_env_layer(false, env_of({{name, "https://caf\xE9.example/"}}), std::nullopt);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(to_string(r.error()), std::string("invalid URL in ") + name + ": value is not valid UTF-8");
  }
}

TEST_F(SourcesTest, EnvFileFillsGapsOnlyWhenAsked) {
  dir_.write(".env", "CLOUD_PROXY_BASE_URL=http://from-file/\nTARNU_ENV=file-env\nAUTHENTICATOR_BASE_URL=$HOST\n");
  const fs::path start = dir_.mkdir("x/y");
  auto env = env_of({{"CLOUD_PROXY_BASE_URL", "http://process/"}, {"HOST", "http://h/"}});

  auto off = cli_config::load_env_layer(false, env, start);
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(off->settings.environment, std::nullopt);

  auto on = cli_config::load_env_layer(true, env, start);
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(on->settings.cloud_proxy_base_url, (SourcedValue{"http://process/", ValueSource::Env}));
  EXPECT_EQ(on->settings.environment, (SourcedValue{"file-env", ValueSource::Env}));
  EXPECT_EQ(on->settings.authenticator_base_url, (SourcedValue{"http://h/", ValueSource::Env}));
  auto loaded = captured("loaded .env file");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].field("path"), (dir_.path() / ".env").string());
  // The process environment is not touched.
  const char* process_value = ::getenv("TARNU_ENV");
  EXPECT_TRUE(process_value == nullptr || std::string(process_value) != "file-env");

  TempDir empty;
  cli_config_test::start_capture();
  ASSERT_TRUE(cli_config::load_env_layer(true, env, empty.path()).has_value());
  // (a .env above the temporary folder would be found; none is expected there)
  EXPECT_EQ(captured(".env file not found (this is normal)").size(), 1u);
}

TEST_F(SourcesTest, EnvFileErrors) {
  dir_.write(".env", "GOOD=1\nBAD LINE\n");
  auto r = cli_config::load_env_layer(true, env_of({}), dir_.path());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(to_string(r.error()), "Failed to load .env file: Error parsing line: 'BAD LINE', error at line index: 4");

  if (::geteuid() != 0) {
    ::chmod((dir_.path() / ".env").c_str(), 0);
    cli_config_test::start_capture();
    auto denied = cli_config::load_env_layer(true, env_of({{"TARNU_ENV", "e"}}), dir_.path());
    ASSERT_TRUE(denied.has_value());
    EXPECT_EQ(denied->settings.environment, (SourcedValue{"e", ValueSource::Env}));
    auto warned = captured("permission denied loading .env file: Permission denied (os error 13)");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].level, "WARN");
  }
}

TEST_F(SourcesTest, UpwardSearchesPassOverOtherUsersFiles) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  const fs::path start = dir_.mkdir("shared/mine");
  dir_.write("tarnu.toml", "profile = \"own\"\n");
  auto planted = dir_.write("shared/tarnu.toml", "profile = \"planted\"\n");
  auto planted_env = dir_.write("shared/.env", "CLOUD_PROXY_BASE_URL=http://planted/\n");
  auto planted_ws = dir_.write("shared/.tarnu/config.toml", "project = \"planted\"\n");
  for (const auto& p : {planted, planted_env, planted_ws}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);

  auto layer = cli_config::load_toml_layer(project(), start);
  ASSERT_TRUE(layer.has_value());
  EXPECT_EQ(layer->profile, "own");
  auto warned = captured("ignoring config file owned by another user");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, "WARN");
  EXPECT_EQ(warned[0].field("path"), "\"" + planted.string() + "\"");

  auto ws = cli_config::load_workspace_layer(start);
  ASSERT_TRUE(ws.has_value());
  EXPECT_NE(ws->settings.project, "planted");

  auto env = cli_config::load_env_layer(true, env_of({}), start);
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->settings.cloud_proxy_base_url, std::nullopt);
  EXPECT_EQ(captured("ignoring .env file owned by another user").size(), 1u);
}
