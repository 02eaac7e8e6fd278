#include "qv_ai_mcp_disco/servers.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "proxy_utils/log_capture.hpp"

namespace {

using namespace qv_ai_mcp_disco;

// The servers by name (the conversions promise no order).
std::vector<DiscoveredServer> sorted(std::vector<DiscoveredServer> v) {
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return v;
}

TEST(DiscoveredServers, ClaudeAndGeminiKeepEveryEntry) {
  auto claude = parse_claude_config(
      R"({"mcpServers":{"a":{"type":"sse","command":"dropped"},"b":{},"c":{"disabled":false,"autoApprove":["x"]},
          "d":{"type":"http","url":"https://h/mcp","headers":{"K":"v"},"disabled":true},"brave":{"type":"http"}},
          "disabledMcpServers":["c","nobody"]})",
      "/f.json");
  ASSERT_TRUE(claude) << claude.error().text();
  auto s = sorted(*claude);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].name, "a");
  EXPECT_EQ(s[0].transport, ServerTransport(SseTransport{"", {}}));
  EXPECT_TRUE(s[0].enabled);
  EXPECT_EQ(s[1].transport, ServerTransport(StdioTransport{}));  // "b"
  EXPECT_FALSE(s[3].enabled);                                    // "c": listed as disabled
  EXPECT_EQ(s[3].auto_approve, std::vector<std::string>{"x"});
  EXPECT_EQ(s[4].transport, ServerTransport(HttpTransport{"https://h/mcp", {{"K", "v"}}}));
  EXPECT_FALSE(s[4].enabled);  // "d": disabled in its entry
  // "brave" matches the registry's template by name; nothing else does.
  EXPECT_EQ(s[2].name, "brave");
  ASSERT_NE(s[2].registry_entry, nullptr);
  EXPECT_EQ(s[2].registry_entry->slug, "brave");
  EXPECT_EQ(s[0].registry_entry, nullptr);
  EXPECT_FALSE(s[0].timeout);

  auto gemini = parse_gemini_config(R"({"mcpServers":{"g":{"timeout":30000,"trust":true,"autoApprove":["x"]},
                                        "h":{"trust":null}},"disabledMcpServers":["h"]})",
                                    "/g.json");
  ASSERT_TRUE(gemini) << gemini.error().text();
  auto g = sorted(*gemini);
  EXPECT_EQ(g[0].timeout, 30000u);
  EXPECT_EQ(g[0].trust, true);
  EXPECT_TRUE(g[0].auto_approve.empty());
  EXPECT_FALSE(g[1].timeout);
  EXPECT_FALSE(g[1].trust);
  EXPECT_FALSE(g[1].enabled);

  auto bad = parse_claude_config(R"({"mcpServers":{"a":5}})", "/x/claude.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(),
            "failed to parse JSON config /x/claude.json: invalid type: integer `5`, expected struct ServerEntry at "
            "line 1 column 20");
}

TEST(DiscoveredServers, VscodeSkipsEntriesWithoutWhatTheirTransportNeeds) {
  proxy_utils::LogCapture::install("qv_ai_mcp_disco=debug");
  proxy_utils::LogCapture::clear();
  auto servers = validate_server_entry(
      R"({"servers":{"url-only":{"url":"https://x"},"sse-no-url":{"type":"sse"},"http-null":{"type":"http","url":null},
          "http-empty":{"type":"http","url":""},"sse":{"type":"sse","command":"c","url":"https://s"},
          "plain":{"command":"node","args":["s.js"],"env":{"A":"1"}},"stdio":{"type":"stdio","command":""}}})",
      "/w/mcp.json");
  ASSERT_TRUE(servers) << servers.error().text();
  auto s = sorted(*servers);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].name, "http-empty");
  EXPECT_EQ(s[0].transport, ServerTransport(HttpTransport{"", {}}));
  EXPECT_EQ(s[1].transport, ServerTransport(StdioTransport{"node", {"s.js"}, {{"A", "1"}}}));
  EXPECT_EQ(s[2].transport, ServerTransport(SseTransport{"https://s", {}}));
  EXPECT_EQ(s[3].transport, ServerTransport(StdioTransport{"", {}, {}}));
  for (const auto& x : s) EXPECT_TRUE(x.enabled);

  auto lines = proxy_utils::LogCapture::lines("qv_ai_mcp_disco::parser::vscode");
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "DEBUG qv_ai_mcp_disco::parser::vscode: skipping HTTP server: missing url field server=http-null "
                       "path=/w/mcp.json",
                       "DEBUG qv_ai_mcp_disco::parser::vscode: skipping SSE server: missing url field server=sse-no-url "
                       "path=/w/mcp.json",
                       "DEBUG qv_ai_mcp_disco::parser::vscode: skipping stdio server: missing command field "
                       "server=url-only path=/w/mcp.json",
                   }));
}

TEST(DiscoveredServers, CodexEntriesAreStdioServers) {
  auto servers = parse_codex_config(
      "[mcp_servers.on]\ncommand = \"npx\"\nargs = [\"-y\"]\n[mcp_servers.off]\ncommand = \"x\"\ndisabled = true\n",
      "/c.toml");
  ASSERT_TRUE(servers) << servers.error().text();
  auto s = sorted(*servers);
  EXPECT_EQ(s[0].name, "off");
  EXPECT_FALSE(s[0].enabled);
  EXPECT_EQ(s[1].transport, ServerTransport(StdioTransport{"npx", {"-y"}, {}}));
  EXPECT_TRUE(s[1].enabled);

  auto bad = parse_codex_config("[mcp_servers.a]\nurl = \"u\"\n", "/c.toml");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("failed to parse TOML config /c.toml: TOML parse error at line 1, column 1\n"))
      << bad.error().text();
  EXPECT_TRUE(bad.error().text().ends_with("missing field `command`\n"));
}

}  // namespace
