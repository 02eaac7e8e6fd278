#include "cli_config/config.hpp"

#include <gtest/gtest.h>

#include "cli_config/sources.hpp"
#include "config_support.hpp"
#include "env_guard.hpp"

namespace fs = std::filesystem;
using cli_config::ConfigArgs;
using cli_config::ConfigDefaults;
using cli_config::ConfigError;
using cli_config::ConfigInputs;
using cli_config::ConfigLayer;
using cli_config::LayerSettings;
using cli_config::ResolvedConfig;
using cli_config::ResolveError;
using cli_config::SourcedValue;
using cli_config::ValueSource;
using cli_config_test::env_of;
using cli_config_test::TempDir;

namespace {

const ConfigDefaults kDefaults{"https://agent.example/", "https://agent.example/", "http://127.0.0.1:3334/", "default",
                               "https://ca.example/acme/acme-rats/directory"};

SourcedValue sv(std::string v, ValueSource s) { return {std::move(v), s}; }

// A sandbox: machine-wide and user files, a working folder, and an environment of our own.
class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override { cli_config_test::start_capture(); }

  ConfigInputs inputs(std::vector<std::pair<std::string, std::string>> vars = {}) const {
    ConfigInputs in;
    in.env = env_of(std::move(vars));
    in.cwd = dir_.mkdir("work/sub");
    in.system_file = dir_.path() / "etc/tarnu/config.toml";
    in.user_file = dir_.path() / "home/.tarnu/config.toml";
    return in;
  }
  void system_file(std::string_view text) const { dir_.write("etc/tarnu/config.toml", text); }
  void user_file(std::string_view text) const { dir_.write("home/.tarnu/config.toml", text); }
  void project_file(std::string_view text) const { dir_.write("work/tarnu.toml", text); }

  std::expected<ResolvedConfig, ConfigError> load(ConfigArgs args = {},
                                                  std::vector<std::pair<std::string, std::string>> vars = {}) const {
    return cli_config::load_config(kDefaults, std::move(args), false, inputs(std::move(vars)));
  }
  std::string error_of(ConfigArgs args = {}, std::vector<std::pair<std::string, std::string>> vars = {}) const {
    auto r = load(std::move(args), std::move(vars));
    EXPECT_FALSE(r.has_value());
    return r ? std::string() : to_string(r.error());
  }

  TempDir dir_;
};

}  // namespace

TEST(ValueSource, LabelsAndDisplay) {
  const std::pair<ValueSource, std::string_view> labels[] = {
      {ValueSource::Default, "default"}, {ValueSource::SystemConfig, "system config"},
      {ValueSource::UserConfig, "user config"}, {ValueSource::ProjectFile, "tarnu.toml"},
      {ValueSource::Env, "env"}, {ValueSource::CommandLine, "cli"}};
  for (const auto& [source, text] : labels) EXPECT_EQ(cli_config::label(source), text);
  EXPECT_EQ(to_string(sv("http://x/", ValueSource::Env)), "http://x/");
}

TEST(MergeSettings, PresentReplacesAbsentKeeps) {
  LayerSettings earlier;
  earlier.agent_base_url = sv("a", ValueSource::SystemConfig);
  earlier.environment = sv("e", ValueSource::SystemConfig);
  earlier.project = "p";
  LayerSettings later;
  later.environment = sv("", ValueSource::Env);  // an empty text is a present value
  later.acme_ca_cert = sv("ca", ValueSource::UserConfig);
  auto merged = cli_config::merge_settings(earlier, later);
  EXPECT_EQ(merged.agent_base_url, sv("a", ValueSource::SystemConfig));
  EXPECT_EQ(merged.environment, sv("", ValueSource::Env));
  EXPECT_EQ(merged.project, "p");
  EXPECT_EQ(merged.acme_ca_cert, sv("ca", ValueSource::UserConfig));
  EXPECT_NE(merged, earlier);

  ConfigLayer acc;
  acc.profile = "dev";
  acc.profiles["dev"] = earlier;
  acc.profiles["keep"] = earlier;
  ConfigLayer next;
  next.profiles["dev"] = later;
  next.profiles["new"] = later;
  auto layer = cli_config::merge_layers(acc, next);
  EXPECT_EQ(layer.profile, "dev");
  EXPECT_EQ(layer.profiles.at("dev"), merged);
  EXPECT_EQ(layer.profiles.at("keep"), earlier);
  EXPECT_EQ(layer.profiles.at("new"), later);
}

TEST_F(LoadTest, NothingConfigured) {
  auto r = load();
  ASSERT_TRUE(r.has_value()) << to_string(r.error());
  ResolvedConfig expected;
  expected.profile = "default";
  expected.agent_base_url = sv("https://agent.example/", ValueSource::Default);
  expected.cloud_proxy_base_url = sv("https://agent.example/", ValueSource::Default);
  expected.authenticator_base_url = sv("http://127.0.0.1:3334/", ValueSource::Default);
  expected.environment = sv("default", ValueSource::Default);
  expected.acme_directory_url = sv("https://ca.example/acme/acme-rats/directory", ValueSource::Default);
  expected.environments = {{"https://agent.example/", "default"}};
  EXPECT_EQ(*r, expected);
  EXPECT_EQ(cli_config::render_config_list(*r, false),
            "profile = default\n"
            "agent_base_url = https://agent.example/\n"
            "cloud_proxy_base_url = https://agent.example/\n"
            "authenticator_base_url = http://127.0.0.1:3334/\n"
            "environment = default\n");

  auto trace = cli_config_test::captured("resolved configuration");
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].target, "cli_config::config");
  EXPECT_EQ(trace[0].level, "DEBUG");
  EXPECT_EQ(trace[0].field("cloud_proxy_base_url"), "https://agent.example/");
  EXPECT_EQ(trace[0].field("acme_directory_url"), std::nullopt);
  // The not-found events of the four file places.
  EXPECT_EQ(cli_config_test::captured("config file not found at path").size(), 2u);
  EXPECT_EQ(cli_config_test::captured("config file not found after searching to filesystem root").size(), 1u);
  EXPECT_EQ(cli_config_test::captured(".tarnu/config.toml not found after searching to filesystem root").size(), 1u);
}

TEST_F(LoadTest, ResolutionErrors) {
  // The command line cannot make up for a missing profile table.
  EXPECT_EQ(error_of({"staging", "http://a/", "http://c/", "http://l/"}), "Profile 'staging' not found");
  EXPECT_EQ(error_of({"bad name"}), "invalid profile name \"bad name\": must match [a-zA-Z0-9_-]+");
  EXPECT_EQ(error_of({""}), "invalid profile name \"\": must match [a-zA-Z0-9_-]+");

  // The built-in defaults do not reach other profiles.
  system_file("[profiles.staging]\ncloud_proxy_base_url = \"http://stage/\"\n");
  EXPECT_EQ(error_of({}, {{"TARNU_PROFILE", "staging"}}),
            "Chosen profile 'staging' is missing required setting: authenticator_base_url");
  system_file("[profiles.staging]\n");
  EXPECT_EQ(error_of({}, {{"TARNU_PROFILE", "staging"}}),
            "Chosen profile 'staging' is missing required setting: cloud_proxy_base_url");

  // A file's empty profile name fails the check; an empty TARNU_PROFILE is ignored.
  user_file("profile = \"\"\n");
  EXPECT_TRUE(load({}, {{"TARNU_PROFILE", "default"}}).has_value());
  EXPECT_EQ(error_of(), "invalid profile name \"\": must match [a-zA-Z0-9_-]+");
  user_file("");
  EXPECT_TRUE(load({}, {{"TARNU_PROFILE", ""}}).has_value());
}

TEST_F(LoadTest, FileErrorsStopTheLoad) {
  system_file("profile = [");
  user_file("profile = \"dev\"\n[profiles.dev]\n");
  const std::string e = error_of();
  EXPECT_TRUE(e.starts_with("Failed to parse TOML file: Failed to parse TOML file at " +
                            (dir_.path() / "etc/tarnu/config.toml").string() + ": "))
      << e;
  // The user's file was never read.
  EXPECT_TRUE(cli_config_test::captured("successfully loaded config file").empty());

  system_file("");
  fs::remove(dir_.path() / "home/.tarnu/config.toml");
  dir_.mkdir("home/.tarnu/config.toml");
  EXPECT_EQ(error_of(), "Failed to parse TOML file: Failed to read TOML file at " +
                            (dir_.path() / "home/.tarnu/config.toml").string() + ": Is a directory (os error 21)");
}

TEST_F(LoadTest, EnvFileErrorIsWrapped) {
  dir_.write("work/.env", "NOT VALID\n");
  auto r = cli_config::load_config(kDefaults, {}, true, inputs());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(to_string(r.error()),
            "Failed to load environment configuration: Failed to load .env file: Error parsing line: 'NOT VALID', "
            "error at line index: 4");
  // Without the flag the file is not read.
  EXPECT_TRUE(load().has_value());
}

TEST_F(LoadTest, PrecedenceAndFallbacks) {
  system_file(R"(
profile = "staging"
[profiles.staging]
cloud_proxy_base_url = "http://sys-cloud/"
authenticator_base_url = "http://sys-auth/"
[profiles.default]
cloud_proxy_base_url = "http://sys-default/"
)");
  // The system file's table: agent falls back to the cloud proxy URL with its label.
  auto staging = load();
  ASSERT_TRUE(staging.has_value()) << to_string(staging.error());
  EXPECT_EQ(staging->profile, "staging");
  EXPECT_EQ(staging->agent_base_url, sv("http://sys-cloud/", ValueSource::SystemConfig));
  EXPECT_EQ(staging->environment, sv("", ValueSource::Default));
  EXPECT_EQ(staging->acme_directory_url, sv("", ValueSource::Default));
  EXPECT_EQ(staging->acme_ca_cert, std::nullopt);

  user_file(R"(
profile = "dev"
[profiles.default]
cloud_proxy_base_url = "http://user-default/"
[profiles.dev]
cloud_proxy_base_url = "http://user-dev/"
authenticator_base_url = "http://user-auth/"
acme_ca_cert = "/user/ca.pem"
environment = "dev-env"
)");
  project_file("profile = \"prod\"\n[profiles.prod]\ncloud_proxy_base_url = \"http://proj/\"\n"
               "authenticator_base_url = \"http://proj-auth/\"\nenvironment = \"prod-env\"\n");
  dir_.write("work/.tarnu/config.toml", "project = \"demo\"\n");

  // tarnu.toml's profile beats the user's; TARNU_PROFILE beats both; --profile beats that.
  auto prod = load();
  ASSERT_TRUE(prod.has_value()) << to_string(prod.error());
  EXPECT_EQ(prod->profile, "prod");
  EXPECT_EQ(prod->cloud_proxy_base_url, sv("http://proj/", ValueSource::ProjectFile));
  EXPECT_EQ(prod->project, "demo");
  EXPECT_EQ(prod->environments, (std::map<std::string, std::string>{{"http://user-default/", "default"},
                                                                    {"http://user-dev/", "dev-env"},
                                                                    {"http://proj/", "prod-env"}}));

  auto dev = load({}, {{"TARNU_PROFILE", "dev"}});
  ASSERT_TRUE(dev.has_value());
  EXPECT_EQ(dev->profile, "dev");
  EXPECT_EQ(dev->acme_ca_cert, "/user/ca.pem");
  EXPECT_EQ(dev->environment, sv("dev-env", ValueSource::UserConfig));

  // Environment over the table, command line over the environment.
  auto def = load({"default", std::nullopt, "http://cli/"},
                  {{"TARNU_PROFILE", "dev"}, {"CLOUD_PROXY_BASE_URL", "http://env/"}, {"TARNU_ENV", "env-env"},
                   {"AUTHENTICATOR_BASE_URL", "not a url"}});
  ASSERT_TRUE(def.has_value());
  EXPECT_EQ(def->profile, "default");
  EXPECT_EQ(def->cloud_proxy_base_url, sv("http://cli/", ValueSource::CommandLine));
  EXPECT_EQ(def->agent_base_url, sv("https://agent.example/", ValueSource::Default));
  EXPECT_EQ(def->authenticator_base_url, sv("not a url", ValueSource::Env));
  EXPECT_EQ(def->environment, sv("env-env", ValueSource::Env));

  // The table of "default" merges per setting: user file over machine-wide over built-in.
  auto user_default = load({"default"});
  ASSERT_TRUE(user_default.has_value());
  EXPECT_EQ(user_default->cloud_proxy_base_url, sv("http://user-default/", ValueSource::UserConfig));
  EXPECT_EQ(user_default->agent_base_url, sv("https://agent.example/", ValueSource::Default));
  EXPECT_EQ(cli_config::render_config_list(*user_default, true),
            "profile = default\n"
            "agent_base_url = https://agent.example/  (default)\n"
            "cloud_proxy_base_url = http://user-default/  (user config)\n"
            "authenticator_base_url = http://127.0.0.1:3334/  (default)\n"
            "environment = default  (default)\n");
}

TEST_F(LoadTest, UserFileServesAsWorkspaceFileBelowHome) {
  user_file("project = \"mine\"\nprofile = \"dev\"\n[profiles.dev]\ncloud_proxy_base_url = \"c\"\n"
            "authenticator_base_url = \"a\"\n");
  auto in = inputs();
  in.cwd = dir_.mkdir("home/code/x");
  auto r = cli_config::load_config(kDefaults, {}, false, in);
  ASSERT_TRUE(r.has_value()) << to_string(r.error());
  EXPECT_EQ(r->profile, "dev");
  EXPECT_EQ(r->project, "mine");
  EXPECT_EQ(r->agent_base_url, sv("c", ValueSource::UserConfig));
}

// The whole road through the process's own inputs: HOME, PROGRAMDATA, the working folder and
// the environment.
TEST(LoadConfigProcess, UserFileProjectFileEnvironmentAndCommandLine) {
  TempDir dir;
  EnvGuard env;
  env.set("HOME", (dir.path() / "home").string());
  env.set("USERPROFILE", std::nullopt);
  env.set("PROGRAMDATA", (dir.path() / "programdata").string());
  for (const char* name : {"TARNU_PROFILE", "PROFILE", "AGENT_BASE_URL", "TENANT_UI_URL", "CLOUD_PROXY_BASE_URL",
                           "AUTHENTICATOR_BASE_URL", "TARNU_ENV"}) {
    env.set(name, std::nullopt);
  }
  dir.write("home/.tarnu/config.toml", R"(
[profiles.dev]
agent_base_url = "https://agent.dev/"
cloud_proxy_base_url = "https://cloud.dev/"
authenticator_base_url = "http://127.0.0.1:4444/"
environment = "development"
)");
  dir.write("repo/tarnu.toml", "profile = \"dev\"\n");
  const fs::path sub = dir.mkdir("repo/src/lib");
  env.set("AUTHENTICATOR_BASE_URL", "http://127.0.0.1:5555/");
  cli_config_test::CwdGuard cwd(sub);

  ConfigArgs args;
  args.cloud_proxy_base_url = "http://x/";
  auto r = cli_config::load_config(kDefaults, args, false);
  ASSERT_TRUE(r.has_value()) << to_string(r.error());
  EXPECT_EQ(cli_config::render_config_list(*r, true),
            "profile = dev\n"
            "agent_base_url = https://agent.dev/  (user config)\n"
            "cloud_proxy_base_url = http://x/  (cli)\n"
            "authenticator_base_url = http://127.0.0.1:5555/  (env)\n"
            "environment = development  (user config)\n");

  auto nope = cli_config::load_config(kDefaults, {"nope"}, false);
  ASSERT_FALSE(nope.has_value());
  EXPECT_EQ(to_string(nope.error()), "Profile 'nope' not found");

  // The machine-wide file lies under PROGRAMDATA.
  EXPECT_EQ(cli_config::system_config_path(), dir.path() / "programdata/tarnu/config.toml");
  EXPECT_EQ(cli_config::user_config_path(), dir.path() / "home/.tarnu/config.toml");
}

TEST(BuiltinDefaults, Shape) {
  const auto d = cli_config::builtin_config_defaults();
  EXPECT_TRUE(d.agent_base_url.starts_with("https://"));
  EXPECT_TRUE(d.agent_base_url.ends_with("/"));
  EXPECT_EQ(d.agent_base_url.find('/', 8), d.agent_base_url.size() - 1);
  EXPECT_EQ(d.cloud_proxy_base_url, d.agent_base_url);
  EXPECT_EQ(d.authenticator_base_url, "http://127.0.0.1:3334/");
  EXPECT_EQ(d.environment, "default");
  EXPECT_TRUE(d.acme_directory_url.starts_with("https://"));
  EXPECT_TRUE(d.acme_directory_url.ends_with("/acme/acme-rats/directory"));
}
