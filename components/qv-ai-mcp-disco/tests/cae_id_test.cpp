#include "qv_ai_mcp_disco/cae_id.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qv_ai_mcp_disco;

TEST(McpServerCaeId, WorkedCases) {
  struct Row {
    std::string vendor, agent, server;
    ServerTransport transport;
    std::string id;
  } rows[] = {
      {"Example", "desk:app", "My Server", StdioTransport{"C:\\Tools\\NPX.CMD", {"-y", "server.js"}, {}},
       "cae:0.1:mcp:example:desk_app:my_server:stdio:npx.cmd__server.js"},
      {"example", "a1", "fs", StdioTransport{"node", {"-y", "--quiet"}, {}}, "cae:0.1:mcp:example:a1:fs:stdio:node"},
      {"example", "a1", "fs", StdioTransport{"node", {"", "x"}, {}}, "cae:0.1:mcp:example:a1:fs:stdio:node__"},
      {"example", "a1", "web", HttpTransport{"https://Host1:8443/mcp?key=1#top", {{"K", "v"}}},
       "cae:0.1:mcp:example:a1:web:http:host1_8443/mcp"},
      {"example", "a1", "web", SseTransport{"https://?x", {}}, "cae:0.1:mcp:example:a1:web:sse:unknown"},
      {"example", "a1", "local", SseTransport{"localhost:9000/sse", {}},
       "cae:0.1:mcp:example:a1:local:sse:localhost_9000/sse"},
      // Edges: a trailing separator, an empty command, Unicode lower case, a fragment before a query.
      {"example", "a1", "t", StdioTransport{"tools/", {}, {}}, "cae:0.1:mcp:example:a1:t:stdio:tools"},
      {"example", "a1", "t", StdioTransport{"/usr/bin/../", {}, {}}, "cae:0.1:mcp:example:a1:t:stdio:/usr/bin/../"},
      {"example", "a1", "e", StdioTransport{"", {}, {}}, "cae:0.1:mcp:example:a1:e:stdio:"},
      {"ÉDITEUR", "Ä b", "Ω", HttpTransport{"http://h#f?q", {}}, "cae:0.1:mcp:éditeur:ä_b:ω:http:h"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(mcp_server_cae_id(row.vendor, row.agent, row.server, row.transport), row.id) << row.id;
  }
}

TEST(McpServerCaeId, Parts) {
  EXPECT_EQ(sanitize_id_part("A:B C/D.e-F"), "a_b_c/d.e-f");
  EXPECT_EQ(endpoint_target(""), "unknown");
  EXPECT_EQ(endpoint_target("https://"), "unknown");
  EXPECT_EQ(endpoint_target("HOST"), "host");
  EXPECT_EQ(endpoint_target("a://b://C"), "b_//c");
}

}  // namespace
