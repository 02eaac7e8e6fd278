#include "qv_ai_mcp_disco/discovery.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>

#include "proxy_utils/log_capture.hpp"
#include "qnl_platform_testing/temp_dir.hpp"

namespace {

using namespace qv_ai_mcp_disco;
namespace fs = std::filesystem;

// Sets (or unsets) a variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class Discovery : public ::testing::Test {
 protected:
  Discovery()
      : home_("HOME", (dir_.path() / "h").string()),
        appdata_("APPDATA", (dir_.path() / "a").string()),
        profile_("USERPROFILE", std::nullopt) {
    proxy_utils::LogCapture::install("qv_ai_mcp_disco=debug");
    proxy_utils::LogCapture::clear();
  }

  fs::path write(const fs::path& relative, std::string_view text) {
    fs::path p = dir_.path() / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static DiscoveryAgent agent(std::string name, ConfigFormat format, std::vector<std::string> windows_paths) {
    return DiscoveryAgent{std::move(name), {}, {{"windows", std::move(windows_paths)}}, format};
  }
  static std::vector<std::string> events() { return proxy_utils::LogCapture::lines("DEBUG qv_ai_mcp_disco:"); }

  qnl_platform_testing::TempDir dir_{"mcp-disco"};
  EnvVar home_, appdata_, profile_;
};

TEST_F(Discovery, OneFileOfEachFormatUnderTheUsersFolders) {
  fs::path claude = write("a/Claude/claude_desktop_config.json",
                          R"({"mcpServers":{"files":{"command":"npx","args":["-y","fs"]}}})");
  fs::path code = write("a/Code/User/mcp.json", R"({"servers":{"web":{"type":"http","url":"https://w/mcp"}}})");
  fs::path gemini = write("h/.gemini/settings.json", R"({"mcpServers":{"g":{"timeout":5}}})");
  fs::path codex = write("h/.codex/config.toml", "[mcp_servers.c]\ncommand = \"uvx\"\n");

  auto configs = discover_all_mcp_configs(
      {agent("claude", ConfigFormat::Claude, {"%APPDATA%/Claude/claude_desktop_config.json"}),
       agent("vscode", ConfigFormat::Vscode, {"%APPDATA%/Code/User/mcp.json"}),
       agent("gemini", ConfigFormat::Gemini, {"~/.gemini/settings.json"}),
       agent("codex", ConfigFormat::Codex, {"~/.codex/config.toml"})},
      {});
  ASSERT_EQ(configs.size(), 4u);
  std::vector<std::pair<std::string, fs::path>> seen;
  for (const auto& c : configs) {
    seen.emplace_back(c.agent, c.path);
    EXPECT_EQ(c.scope, ConfigScope::Global);
    ASSERT_EQ(c.servers.size(), 1u);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, fs::path>>{
                      {"claude", claude}, {"vscode", code}, {"gemini", gemini}, {"codex", codex}}));
  EXPECT_EQ(configs[0].servers[0].transport, ServerTransport(StdioTransport{"npx", {"-y", "fs"}, {}}));
  EXPECT_EQ(configs[1].servers[0].transport, ServerTransport(HttpTransport{"https://w/mcp", {}}));
  EXPECT_EQ(configs[2].servers[0].timeout, 5u);
  EXPECT_EQ(configs[3].servers[0].name, "c");
  EXPECT_EQ(events().front(),
            "DEBUG qv_ai_mcp_disco: discovered global config: " + claude.string() + " agent=claude count=1");
}

TEST_F(Discovery, PathTemplates) {
  const fs::path h = dir_.path() / "h";
  const fs::path a = dir_.path() / "a";
  struct Row {
    std::string tmpl;
    fs::path expanded;
  } rows[] = {
      {"~/.codex/config.toml", h / ".codex/config.toml"},
      {"%APPDATA%/Claude/x.json", a / "Claude/x.json"},
      {"~", "~"},
      {"~\\x", "~\\x"},
      {"%APPDATA%\\Claude\\x.json", "%APPDATA%\\Claude\\x.json"},
      {"%appdata%/x", "%appdata%/x"},
      {"$HOME/x", "$HOME/x"},
      {"/etc/x.json", "/etc/x.json"},
      {"", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(expand_path_template(row.tmpl), row.expanded) << row.tmpl;
}

TEST_F(Discovery, FiltersAndScopes) {
  write("h/c.json", R"({"mcpServers":{"x":{}}})");
  write("p/.mcp.json", R"({"mcpServers":{"y":{}}})");
  DiscoveryAgent a = agent("claude", ConfigFormat::Claude, {"~/c.json"});
  a.project_paths = {".mcp.json", "missing.json"};

  EXPECT_TRUE(discover_all_mcp_configs({a}, {.agent_filter = std::vector<std::string>{}}).empty());
  EXPECT_TRUE(discover_all_mcp_configs({a}, {.agent_filter = std::vector<std::string>{"Claude"}}).empty());
  EXPECT_TRUE(discover_all_mcp_configs({a}, {.include_global = false}).empty());
  DiscoveryAgent elsewhere{"other", {}, {{"linux", {"~/c.json"}}, {"Windows", {"~/c.json"}}}, ConfigFormat::Claude};
  EXPECT_TRUE(discover_all_mcp_configs({elsewhere}, {}).empty());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(discover_all_mcp_configs({a}, {.agent_filter = std::vector<std::string>{"x", "claude"}}).size(), 1u);

  // Project files after the global ones; the same file twice is listed twice.
  a.global_paths["windows"].push_back("~/c.json");
  auto configs = discover_all_mcp_configs({a}, {.project_root = dir_.path() / "p"});
  ASSERT_EQ(configs.size(), 3u);
  EXPECT_EQ(configs[0].path, configs[1].path);
  EXPECT_EQ(configs[0].servers, configs[1].servers);
  EXPECT_EQ(configs[2].scope, ConfigScope::Project);
  EXPECT_EQ(configs[2].path, dir_.path() / "p" / ".mcp.json");
  EXPECT_EQ(configs[2].servers[0].name, "y");
  auto project = proxy_utils::LogCapture::lines("discovered project config");
  ASSERT_EQ(project.size(), 1u);
  EXPECT_EQ(project[0], "DEBUG qv_ai_mcp_disco: discovered project config agent=claude path=" +
                            (dir_.path() / "p" / ".mcp.json").string() + " count=1");
  EXPECT_EQ(proxy_utils::LogCapture::lines("skipping: file not found"),
            std::vector<std::string>{"DEBUG qv_ai_mcp_disco: skipping: file not found agent=claude path=" +
                                     (dir_.path() / "p" / "missing.json").string()});
}

TEST_F(Discovery, ABadFileCostsOnlyItself) {
  write("h/empty-object.json", "{}");
  write("h/empty.toml", "");
  write("h/empty.json", "");
  write("h/latin1.json", "{\"mcpServers\":{\"caf\xE9\":{}}}");
  write("h/bad.json", R"({"mcpServers":{"a":5}})");
  fs::create_directories(dir_.path() / "h" / "folder.json");
  write("h/good.json", R"({"mcpServers":{"ok":{}}})");
  const std::string h = (dir_.path() / "h").string();

  auto configs = discover_all_mcp_configs(
      {agent("json", ConfigFormat::Claude,
             {"~/missing.json", "~/empty-object.json", "~/empty.json", "~/latin1.json", "~/bad.json", "~/folder.json",
              "~/good.json"}),
       agent("toml", ConfigFormat::Codex, {"~/empty.toml"})},
      {});
  ASSERT_EQ(configs.size(), 3u);
  EXPECT_EQ(configs[0].path, fs::path(h) / "empty-object.json");
  EXPECT_TRUE(configs[0].servers.empty());
  EXPECT_EQ(configs[1].servers[0].name, "ok");
  EXPECT_EQ(configs[2].agent, "toml");
  EXPECT_TRUE(configs[2].servers.empty());

  EXPECT_EQ(events(), (std::vector<std::string>{
                          "DEBUG qv_ai_mcp_disco: skipping: file not found agent=json path=" + h + "/missing.json",
                          "DEBUG qv_ai_mcp_disco: discovered global config: " + h + "/empty-object.json agent=json count=0",
                          "DEBUG qv_ai_mcp_disco: failed to parse config agent=json error=failed to parse JSON config " + h +
                              "/empty.json: EOF while parsing a value at line 1 column 0",
                          "DEBUG qv_ai_mcp_disco: failed to parse config agent=json error=failed to read config file " + h +
                              "/latin1.json: stream did not contain valid UTF-8",
                          "DEBUG qv_ai_mcp_disco: failed to parse config agent=json error=failed to parse JSON config " + h +
                              "/bad.json: invalid type: integer `5`, expected struct ServerEntry at line 1 column 20",
                          "DEBUG qv_ai_mcp_disco: failed to parse config agent=json error=failed to read config file " + h +
                              "/folder.json: Is a directory (os error 21)",
                          "DEBUG qv_ai_mcp_disco: discovered global config: " + h + "/good.json agent=json count=1",
                          "DEBUG qv_ai_mcp_disco: discovered global config: " + h + "/empty.toml agent=toml count=0",
                      }));
}

TEST_F(Discovery, FormatNamesOfThePacks) {
  EXPECT_EQ(config_format_from_text("claude"), ConfigFormat::Claude);
  EXPECT_EQ(config_format_from_text("vscode"), ConfigFormat::Vscode);
  EXPECT_EQ(config_format_from_text("gemini"), ConfigFormat::Gemini);
  EXPECT_EQ(config_format_from_text("codex"), ConfigFormat::Codex);
  EXPECT_FALSE(config_format_from_text("Claude"));
  EXPECT_FALSE(config_format_from_text("cursor"));
}

}  // namespace
