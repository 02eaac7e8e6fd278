#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "proxy_utils/log_capture.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qv_ai_posture/pack_scanner.hpp"

namespace {

using namespace qv_ai_posture;

InstallHit install(std::string def, std::string cae, std::string title, std::string path) {
  return InstallHit{std::move(def), std::move(cae), std::move(title), std::move(path), "ab12"};
}
ProcessHit process(std::string def, std::string cae, std::string title, std::uint32_t pid) {
  return ProcessHit{std::move(def), std::move(cae), std::move(title), "/bin/" + std::to_string(pid), std::nullopt,
                    "cd34", pid, qnl_wire::UtcTimestamp{1700000000, 0}};
}

TEST(PackScannerGroup, AgentsFromHits) {
  proxy_utils::LogCapture::install("qv_ai_posture=debug");
  proxy_utils::LogCapture::clear();
  ProcessTable table = index_process_table({{"tarnu", "/t", 1, 5}, {"a", "/a", 5, 100}, {"a", "/a", 100, 101},
                                            {"b", "/b", 1, 200}});
  auto agents = pack_scanner_group(
      {install("d1", "cae:0.1:agent:acme:a", "Acme Desktop", "/x/a"), install("d2", "c:b", "Beta", "/y/b"),
       install("d1", "cae:0.1:agent:acme:a", "Acme Desktop", "/x/a2"),
       install("d1", "cae:0.1:agent:acme:a", "Acme Desktop", "/x/a2")},
      {process("d3", "cae:0.1:agent::only", "Only Running", 200), process("d1", "cae:p", "Acme (proc)", 101),
       process("d1", "cae:p", "Acme (proc)", 100), process("d1", "cae:dup", "Acme (proc)", 100),
       process("d2", "c:b", "Beta", 100)},
      table, std::string("tarnu"));
  ASSERT_EQ(agents.size(), 3u);

  const DetectedAgent& a = agents[0];
  EXPECT_EQ(a.catalog_id, "d1");
  EXPECT_EQ(a.display_name, "Acme Desktop");
  EXPECT_EQ(a.vendor, "acme");
  EXPECT_EQ(a.category, AgentCategory::DesktopApp);
  ASSERT_EQ(a.installations.size(), 3u);  // the same path twice stays twice
  EXPECT_EQ(a.installations[1], (AgentInstallation{"cae:0.1:agent:acme:a", "pack", "/x/a2", std::nullopt}));
  ASSERT_EQ(a.sessions.size(), 2u);
  EXPECT_EQ(a.sessions[0].pid, 100u);
  EXPECT_EQ(a.sessions[0].cae_id, "cae:p");  // the first hit of a pid wins
  EXPECT_EQ(a.sessions[0].session_root_pid, 100u);
  EXPECT_TRUE(a.sessions[0].launched_by_tarnu);
  EXPECT_EQ(a.sessions[0].binary_hash, "cd34");
  EXPECT_EQ(a.sessions[0].source, "pack");
  EXPECT_EQ(a.sessions[1].session_root_pid, 100u);  // its parent is the agent's own process
  EXPECT_TRUE(a.sessions[1].launched_by_tarnu);

  EXPECT_EQ(agents[1].catalog_id, "d2");
  EXPECT_EQ(agents[1].vendor, "unknown");
  EXPECT_EQ(agents[1].sessions.size(), 1u);  // one process matched two definitions

  const DetectedAgent& only = agents[2];  // seen running only: after every installed agent
  EXPECT_EQ(only.display_name, "Only Running");
  EXPECT_EQ(only.vendor, "unknown");     // empty fourth piece
  EXPECT_FALSE(only.sessions[0].launched_by_tarnu);
  EXPECT_TRUE(only.installations.empty());

  EXPECT_EQ(proxy_utils::LogCapture::lines("agent installed"),
            std::vector<std::string>({"DEBUG qv_ai_posture::pack_scanner: agent installed agent=Acme Desktop "
                                      "paths=/x/a, /x/a2, /x/a2",
                                      "DEBUG qv_ai_posture::pack_scanner: agent installed agent=Beta paths=/y/b"}));
  EXPECT_EQ(proxy_utils::LogCapture::lines("agent running agent=Acme"),
            std::vector<std::string>{"DEBUG qv_ai_posture::pack_scanner: agent running agent=Acme Desktop pids=100, 101"});

  auto unnamed = pack_scanner_group({}, {process("d9", "x", "X", 101)}, table, std::nullopt);
  EXPECT_FALSE(unnamed[0].sessions[0].launched_by_tarnu);
}

TEST(PackScannerGroup, VendorAndCategoryRules) {
  EXPECT_EQ(agent_vendor_from_cae_id("a:b:c:acme:tool"), "acme");
  EXPECT_EQ(agent_vendor_from_cae_id("a:b:c:acme"), "acme");
  EXPECT_EQ(agent_vendor_from_cae_id("a:b:c"), "unknown");
  EXPECT_EQ(agent_vendor_from_cae_id("a:b:c::d"), "unknown");
  EXPECT_EQ(agent_vendor_from_cae_id(""), "unknown");

  struct Row {
    std::string name, cae;
    AgentCategory category;
  } rows[] = {
      {"Acme Desktop", "", AgentCategory::DesktopApp},  {"Acme", "x:desktop", AgentCategory::DesktopApp},
      {"Acme IDE", "", AgentCategory::IdePlugin},       {"Acme Guide", "", AgentCategory::IdePlugin},
      {"Acme", "cae:acme-ide", AgentCategory::IdePlugin}, {"Acme", "cae:acmeide", AgentCategory::CliTool},
      {"Acme Terminal", "", AgentCategory::Terminal},   {"Acme Runtime", "", AgentCategory::LocalRuntime},
      {"Acme Ollama", "", AgentCategory::LocalRuntime}, {"Acme Coder", "", AgentCategory::CliTool},
      {"Desktop IDE", "", AgentCategory::DesktopApp},
  };
  for (const Row& row : rows) EXPECT_EQ(classify_agent_category(row.cae, row.name), row.category) << row.name;
}

TEST(PackScannerGroup, McpServersOfInstalledAgents) {
  proxy_utils::LogCapture::install("qv_ai_posture=debug");
  proxy_utils::LogCapture::clear();
  qnl_platform_testing::TempDir home("posture-mcp");
  std::ofstream(home.path() / ".claude.json") << R"({"mcpServers":{"My Server":{"command":"npx","args":["-y","s.js"]},)"
                                                 R"("brave":{"type":"http","url":"https://h/mcp"}}})";
  const char* old_home = ::getenv("HOME");
  std::string saved = old_home ? old_home : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("USERPROFILE");

  McpAgentsByEntity entries;
  entries["d1"] = {"d1", "gemini", {{"windows", {"~/missing.json"}}}, {}};
  entries["d1"] = {"d1", "claude", {{"windows", {"~/.claude.json"}}}, {}};  // the later entry of an id
  entries["d2"] = {"d2", "Claude", {{"windows", {"~/.claude.json"}}}, {}};
  entries["d3"] = {"d3", "claude", {{"windows", {"~/.claude.json"}}}, {}};
  std::vector<DetectedAgent> agents(3);
  agents[0].catalog_id = "d1";
  agents[0].vendor = "Example";
  agents[0].installations.push_back({"c", "pack", "/p", std::nullopt});
  agents[1].catalog_id = "d2";
  agents[1].installations.push_back({"c", "pack", "/p", std::nullopt});
  agents[2].catalog_id = "d3";  // running only: no discovery
  agents = attach_mcp_servers(entries, std::move(agents));
  if (old_home) ::setenv("HOME", saved.c_str(), 1);

  ASSERT_EQ(agents[0].mcp_servers.size(), 2u);
  std::sort(agents[0].mcp_servers.begin(), agents[0].mcp_servers.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  const McpServerRecord& s = agents[0].mcp_servers[0];
  EXPECT_EQ(s.id, "cae:0.1:mcp:example:d1:my_server:stdio:npx__s.js");
  EXPECT_EQ(s.config_path, (home.path() / ".claude.json").string());
  EXPECT_FALSE(s.registry_slug);
  EXPECT_TRUE(s.enabled);
  EXPECT_EQ(agents[0].mcp_servers[1].registry_slug, "brave");
  EXPECT_EQ(qnl_wire::to_json(agents[0].mcp_servers[1].transport), R"({"type":"http","url":"https://h/mcp","headers":{}})");
  EXPECT_TRUE(agents[1].mcp_servers.empty());
  EXPECT_TRUE(agents[2].mcp_servers.empty());
  EXPECT_EQ(proxy_utils::LogCapture::lines("unknown MCP config format"),
            std::vector<std::string>{"WARN qv_ai_posture::pack_scanner: PackScanner: unknown MCP config format \u2014 "
                                     "skipping MCP discovery for this agent config_format=Claude"});
}

}  // namespace
