// The agent scan report as the cloud reads it: members in order, absent optionals and empty
// optional lists left out, present empty values written, times and the duration's rounding.

#include <gtest/gtest.h>

#include "authenticator/agent_scan/scan_report.hpp"

namespace {

using namespace authenticator;

TEST(ScanReport, WrittenForm) {
  AgentScanReport r;
  r.scanned_at = qnl_wire::from_civil(2026, 1, 2, 12, 0, 0, 0);
  r.sessions.push_back(AgentSession{"a", 42});
  r.scan_duration = 2;
  EXPECT_EQ(qnl_wire::to_json(r),
            R"({"scanned_at":"2026-01-02T12:00:00Z","os_family":"linux","scanned_products":[],"agents":[],)"
            R"("sessions":[{"agent_id":"a","pid":42,"launched_by_tarnu":false}],"scan_duration":2})");

  AgentSession full{"claude", 7, "alice", qnl_wire::from_civil(2026, 1, 2, 3, 4, 5, 120'000'000), "/usr/bin/claude",
                    true, "sha256:ab", 5};
  EXPECT_EQ(qnl_wire::to_json(full),
            R"({"agent_id":"claude","pid":7,"user":"alice","start_time":"2026-01-02T03:04:05.120Z",)"
            R"("executable_path":"/usr/bin/claude","launched_by_tarnu":true,"binary_hash":"sha256:ab","session_root_pid":5})");

  DiscoveredMcpServer bare{"m1", "claude", "files", true, McpTransportType::Stdio};
  bare.config_path = "/home/a/.claude.json";
  EXPECT_EQ(qnl_wire::to_json(bare),
            R"({"mcp_id":"m1","agent_id":"claude","name":"files","enabled":true,"transport_type":"stdio","config_path":"/home/a/.claude.json"})");
  DiscoveredMcpServer empty = bare;
  empty.transport_type = McpTransportType::Sse;
  empty.args = std::vector<std::string>{};
  empty.env = std::map<std::string, std::string>{};
  empty.headers = std::map<std::string, std::string>{{"x", "1"}};
  EXPECT_EQ(qnl_wire::to_json(empty),
            R"({"mcp_id":"m1","agent_id":"claude","name":"files","enabled":true,"transport_type":"sse","args":[],"env":{},)"
            R"("headers":{"x":"1"},"config_path":"/home/a/.claude.json"})");

  r.mcp_servers.push_back(bare);
  r.detected_agents.push_back(DetectedAgent{"claude", "Claude Code", "Anthropic", "cli_tool"});
  r.os_family = qv_ai_domain::OsFamily::Windows;
  const std::string json = qnl_wire::to_json(r);
  EXPECT_NE(json.find(R"("os_family":"windows")"), std::string::npos);
  EXPECT_NE(json.find(R"(],"mcp_servers":[{"mcp_id":"m1")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("detected_agents":[{"id":"claude","display_name":"Claude Code","vendor":"Anthropic","category":"cli_tool"}],"scan_duration":2})"),
            std::string::npos)
      << json;
}

TEST(ScanReport, DurationRoundsHalfUp) {
  EXPECT_EQ(scan_duration_ms(std::chrono::nanoseconds(1'499'900)), 1u);
  EXPECT_EQ(scan_duration_ms(std::chrono::nanoseconds(1'500'000)), 2u);
  EXPECT_EQ(scan_duration_ms(std::chrono::nanoseconds(0)), 0u);
  EXPECT_EQ(scan_duration_ms(std::chrono::seconds(3)), 3000u);
}

}  // namespace
