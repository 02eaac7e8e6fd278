// The scan submission and the per-agent signals records built from a scan result: the entity key
// and agent identifier rules, the session and MCP server entries, and the JSON the cloud gets.

#include <gtest/gtest.h>

#include "authenticator/agent_scan/agent_records.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_wire/json_writer.hpp"
#include "qnl_wire/record.hpp"

namespace {

using namespace authenticator;
namespace pa = qv_ai_posture;
namespace pe = qnl_posture_evidence;
namespace md = qv_ai_mcp_disco;

const qnl_wire::UtcTimestamp kScannedAt = *qnl_wire::parse_rfc3339("2026-01-02T12:00:00Z");
const qnl_wire::UtcTimestamp kStarted = *qnl_wire::parse_rfc3339("2026-01-02T11:00:00.5Z");

pa::DetectedAgent agent(std::string catalog, std::vector<std::string> installs, std::vector<std::string> sessions = {}) {
  pa::DetectedAgent a;
  a.catalog_id = std::move(catalog);
  a.display_name = "Acme CLI";
  a.vendor = "acme";
  a.category = qv_ai_posture::AgentCategory::CliTool;
  for (auto& c : installs) a.installations.push_back(pa::AgentInstallation{c, "pack", "/opt/acme/bin/acme", std::nullopt});
  std::uint32_t pid = 100;
  for (auto& c : sessions) {
    pa::AgentSession s;
    s.cae_id = c;
    s.pid = pid++;
    a.sessions.push_back(std::move(s));
  }
  return a;
}

pa::PackScanResult result_of(std::vector<pa::DetectedAgent> agents) {
  pa::PackScanResult r;
  r.detected_agents = std::move(agents);
  r.scanned_at = kScannedAt;
  r.scan_duration_ms = 1500;
  r.os_family = 1;
  return r;
}

TEST(AgentIdentity, KeyAndIdentifier) {
  struct Case {
    const char* what;
    pa::DetectedAgent agent;
    std::string key;
    std::string id;
    bool warned;
  };
  const std::vector<Case> cases = {
      {"six pieces", agent("cat", {"cae:agent:acme:acme:acme-cli:1"}), "cae:agent:acme:acme:acme-cli:1", "acme-cli", false},
      {"five pieces, the last empty", agent("cat", {"a:b:c:d:"}), "a:b:c:d:", "", false},
      {"four pieces", agent("cat", {"a:b:c:d"}), "a:b:c:d", "cat", false},
      {"a session only", agent("cat", {}, {"s:t:u:v:w"}), "s:t:u:v:w", "w", false},
      {"the first installation", agent("cat", {"a:b:c:d:first", "a:b:c:d:second"}, {"s:t:u:v:w"}), "a:b:c:d:first",
       "first", false},
      {"neither", agent("cat", {}), "cat", "cat", true},
      {"neither, a long catalog id", agent("k:l:m:n:o", {}), "k:l:m:n:o", "o", true},
  };
  proxy_utils::LogCapture::install("authenticator=debug");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    proxy_utils::LogCapture::clear();
    auto signals = resolve_agent_entity_id(result_of({c.agent}));
    ASSERT_EQ(signals.size(), 1u);
    const pe::DetectedEntity& self = signals[0].entities.at(0);
    EXPECT_EQ(self.entity_class, "ai_agent");
    EXPECT_EQ(self.cae_id, c.key);
    EXPECT_EQ(self.definition_id, c.id);
    EXPECT_EQ(self.definition_title, "Acme CLI");
    EXPECT_FALSE(self.config_path || self.transport_type || self.endpoint_url);
    auto report = build_scan_submission(result_of({c.agent}));
    ASSERT_EQ(report.detected_agents.size(), 1u);
    EXPECT_EQ(report.detected_agents[0], (DetectedAgent{c.id, "Acme CLI", "acme", "cli_tool"}));
    EXPECT_EQ(proxy_utils::LogCapture::lines(
                  "WARN authenticator::agent_scan: Agent has no installation or session; falling back to catalog_id as "
                  "cae_id — entity deduplication may break catalog_id=" +
                  c.agent.catalog_id + " display_name=Acme CLI")
                  .size(),
              c.warned ? 1u : 0u);
  }
}

// Sessions: the submission's entry keeps the session's own cae_id and leaves out what is absent;
// the signals' session takes the agent's key and the scan time when the start is unknown.
TEST(AgentRecords, SessionsAndServers) {
  auto a = agent("cat", {"a:b:c:d:acme"}, {"x:y:z:w:own", "x:y:z:w:own"});
  a.sessions[0].start_time = kStarted;
  a.sessions[0].executable_path = "/opt/acme/bin/acme";
  a.sessions[0].user = "dev";
  a.sessions[0].launched_by_tarnu = true;
  a.sessions[0].session_root_pid = 7;
  a.sessions[0].binary_hash = "ab";
  pa::McpServerRecord stdio;
  stdio.id = "cae:mcp:1";
  stdio.name = "files";
  stdio.config_path = "/home/u/.acme.json";
  stdio.transport = md::StdioTransport{"npx", {}, {}};
  pa::McpServerRecord sse;
  sse.id = "cae:mcp:2";
  sse.name = "remote";
  sse.config_path = "/home/u/.acme.json";
  sse.registry_slug = "remote-slug";
  sse.enabled = false;
  sse.transport = md::SseTransport{"https://mcp.example/sse", {{"x-k", "v"}}};
  a.mcp_servers = {stdio, sse};
  const auto result = result_of({a});

  auto signals = resolve_agent_entity_id(result);
  ASSERT_EQ(signals.size(), 1u);
  ASSERT_EQ(signals[0].sessions.size(), 2u);
  EXPECT_EQ(signals[0].sessions[0],
            (pe::ProcessSession{100, "a:b:c:d:acme", "/opt/acme/bin/acme", "ab", kStarted, 7}));
  EXPECT_EQ(signals[0].sessions[1], (pe::ProcessSession{101, "a:b:c:d:acme", std::nullopt, std::nullopt, kScannedAt, std::nullopt}));
  ASSERT_EQ(signals[0].entities.size(), 3u);
  EXPECT_EQ(signals[0].entities[1],
            (pe::DetectedEntity{"mcp_server", "cae:mcp:1", "files", "files", "/home/u/.acme.json", "stdio", std::nullopt}));
  EXPECT_EQ(signals[0].entities[2], (pe::DetectedEntity{"mcp_server", "cae:mcp:2", "remote-slug", "remote",
                                                        "/home/u/.acme.json", "sse", "https://mcp.example/sse"}));

  const std::string json = qnl_wire::to_json(build_scan_submission(result));
  EXPECT_EQ(json,
            R"({"scanned_at":"2026-01-02T12:00:00Z","os_family":"windows","scanned_products":[],)"
            R"("agents":[{"agent_id":"a:b:c:d:acme"}],)"
            R"("sessions":[{"agent_id":"x:y:z:w:own","pid":100,"user":"dev","start_time":"2026-01-02T11:00:00.500Z",)"
            R"("executable_path":"/opt/acme/bin/acme","launched_by_tarnu":true,"binary_hash":"ab","session_root_pid":7},)"
            R"({"agent_id":"x:y:z:w:own","pid":101,"launched_by_tarnu":false}],)"
            R"("mcp_servers":[{"mcp_id":"cae:mcp:1","agent_id":"acme","name":"files","enabled":true,"transport_type":"stdio",)"
            R"("command":"npx","config_path":"/home/u/.acme.json"},)"
            R"({"mcp_id":"cae:mcp:2","agent_id":"acme","name":"remote","enabled":false,"transport_type":"sse",)"
            R"("url":"https://mcp.example/sse","headers":{"x-k":"v"},"registry_slug":"remote-slug",)"
            R"("config_path":"/home/u/.acme.json"}],)"
            R"("detected_agents":[{"id":"acme","display_name":"Acme CLI","vendor":"acme","category":"cli_tool"}],)"
            R"("scan_duration":1500})");
}

TEST(AgentRecords, NothingDetected) {
  EXPECT_EQ(qnl_wire::to_json(build_scan_submission(result_of({}))),
            R"({"scanned_at":"2026-01-02T12:00:00Z","os_family":"windows","scanned_products":[],"agents":[],)"
            R"("sessions":[],"scan_duration":1500})");
  EXPECT_TRUE(resolve_agent_entity_id(result_of({})).empty());
}

}  // namespace
