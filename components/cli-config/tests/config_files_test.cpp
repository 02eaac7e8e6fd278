#include "cli_config/config_files.hpp"

#include <gtest/gtest.h>

using cli_config::TomlConfig;
using cli_config::TomlSettings;
using cli_config::WorkspaceTomlConfig;

TEST(ConfigFiles, DocumentsThatRead) {
  EXPECT_EQ(cli_config::parse_toml_config(""), TomlConfig{});
  EXPECT_EQ(cli_config::parse_workspace_toml_config(""), WorkspaceTomlConfig{});

  auto doc = cli_config::parse_toml_config(R"(
profile = "dev"
agent_base_url = "ignored at the top level"
unknown = [1, 2]

[profiles.dev]
Agent_Base_Url = "wrong case: unknown"
cloud_proxy_base_url = " https://cloud/ "
environment = ""
extra = { nested = true }

[profiles."quoted name"]

[profiles]
inline = { authenticator_base_url = "http://127.0.0.1:9/" }
array = ["a", "c", "au", "e", "acme", "ca"]
)");
  ASSERT_TRUE(doc.has_value()) << doc.error().text();
  EXPECT_EQ(doc->profile, "dev");
  ASSERT_EQ(doc->profiles.size(), 4u);
  TomlSettings dev;
  dev.cloud_proxy_base_url = " https://cloud/ ";
  dev.environment = "";
  EXPECT_EQ(doc->profiles.at("dev"), dev);
  EXPECT_EQ(doc->profiles.at("quoted name"), TomlSettings{});
  EXPECT_EQ(doc->profiles.at("inline").authenticator_base_url, "http://127.0.0.1:9/");
  EXPECT_EQ(doc->profiles.at("array"), (TomlSettings{"a", "c", "au", "e", "acme", "ca"}));

  auto ws = cli_config::parse_workspace_toml_config("project = \"\"\nprofile = \"x\"\n[profiles.y]\n");
  ASSERT_TRUE(ws.has_value());
  EXPECT_EQ(ws->project, "");
}

TEST(ConfigFiles, DocumentsThatFail) {
  struct Case {
    std::string_view text;
    std::string_view expected_part;
  };
  const Case cases[] = {
      {"[profiles.dev]\nagent_base_url = 5\n", "invalid type: integer `5`, expected a string"},
      {"profile = true\n", "invalid type: boolean `true`, expected a string"},
      {"profiles = \"dev\"\n", "expected a map"},
      {"profiles = { dev = 1 }\n", "expected struct TomlSettings"},
      {"profiles = { dev = [\"a\", \"b\"] }\n", "invalid length 2, expected struct TomlSettings with 6 elements"},
      {"[profiles.dev]\nenvironment = [\"x\"]\n", "expected a string"},
      {"a = 1\na = 2\n", "line 2"},  // a key defined twice is the TOML reader's error
      {"[profiles.dev\n", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto doc = cli_config::parse_toml_config(c.text);
    ASSERT_FALSE(doc.has_value());
    EXPECT_NE(doc.error().text().find(c.expected_part), std::string::npos) << doc.error().text();
  }
  auto ws = cli_config::parse_workspace_toml_config("project = 1\n");
  ASSERT_FALSE(ws.has_value());
  EXPECT_NE(ws.error().text().find("expected a string"), std::string::npos) << ws.error().text();
}
