// The developer tool over a pack that names one file of each format under a temporary HOME and
// APPDATA.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "qnl_platform_testing/command_output.hpp"
#include "qnl_platform_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST(McpDiscoverTool, ListsEachFileWithItsServers) {
  const std::string tool = TARNU_BINARY_DIR + "/tests/tools/mcp-discover/mcp-discover";
  if (!fs::exists(tool)) GTEST_SKIP() << "mcp-discover not built";
  qnl_platform_testing::TempDir t("mcp-discover");
  write(t.path() / "a/Claude/claude_desktop_config.json",
        R"({"mcpServers":{"My Server":{"command":"C:\\Tools\\NPX.CMD","args":["-y","server.js"]}}})");
  write(t.path() / "a/Code/User/mcp.json", R"({"servers":{"brave":{"type":"http","url":"https://Host1:8443/mcp?k=1"}}})");
  write(t.path() / "h/.gemini/settings.json", R"({"mcpServers":{"a":5}})");
  write(t.path() / "h/.codex/config.toml", "[mcp_servers.fs]\ncommand = \"node\"\nargs = [\"-y\", \"--quiet\"]\n");
  const fs::path pack = t.path() / "pack.toml";
  write(pack,
        "[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\ntitle = \"t\"\nschema_version = \"1\"\n"
        "version = \"1\"\n"
        "[[mcp_agents]]\nentity_id = \"desk:app\"\nconfig_format = \"claude\"\n"
        "global_paths = { windows = [\"%APPDATA%/Claude/claude_desktop_config.json\"] }\n"
        "[[mcp_agents]]\nentity_id = \"code\"\nconfig_format = \"vscode\"\n"
        "global_paths = { windows = [\"%APPDATA%/Code/User/mcp.json\"] }\n"
        "[[mcp_agents]]\nentity_id = \"gem\"\nconfig_format = \"gemini\"\n"
        "global_paths = { windows = [\"~/.gemini/settings.json\"] }\n"
        "[[mcp_agents]]\nentity_id = \"a1\"\nconfig_format = \"codex\"\n"
        "global_paths = { windows = [\"~/.codex/config.toml\"] }\n"
        "[[mcp_agents]]\nentity_id = \"cur\"\nconfig_format = \"cursor\"\n");

  const std::string env = "env -u USERPROFILE -u TARNU_LOG HOME='" + (t.path() / "h").string() + "' APPDATA='" +
                          (t.path() / "a").string() + "' ";
  auto out = qnl_platform_testing::command_output(env + tool + " --vendor Example --pack '" + pack.string() + "' 2>&1");
  for (std::string_view want : {
           R"("cae_id": "cae:0.1:mcp:example:desk_app:my_server:stdio:npx.cmd__server.js")",
           R"("cae_id": "cae:0.1:mcp:example:code:brave:http:host1_8443/mcp")",
           R"("registry_slug": "brave")",
           R"("cae_id": "cae:0.1:mcp:example:a1:fs:stdio:node")",
           "unknown MCP config format 'cursor' of cur; skipped",
           "failed to parse JSON config ",
           "invalid type: integer `5`, expected struct ServerEntry at line 1 column 20",
       }) {
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  }
  EXPECT_EQ(out.find("\"agent\": \"gem\""), std::string::npos) << out;
}

}  // namespace
