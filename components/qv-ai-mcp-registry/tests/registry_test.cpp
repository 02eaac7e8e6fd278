#include "qv_ai_mcp_registry/registry.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "qnl_wire/json_writer.hpp"

namespace {

using namespace qv_ai_mcp_registry;

std::vector<std::string> slugs(const std::vector<McpRegistryEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.slug);
  return out;
}

const std::vector<std::string> kTemplateOrder = {"exa",        "perplexity", "firecrawl", "brave", "jina-ai",
                                                 "excalidraw", "posthog",    "clay",      "hex",   "skyvia"};

std::string record(std::string_view slug, std::string_view extra = "", std::string_view transport = "stdio",
                   std::string_view auth = "none") {
  std::string s = R"({"slug":")" + std::string(slug) + R"(","display_name":"D-)" + std::string(slug) +
                  R"(","description":"","transport":")" + std::string(transport) + R"(","auth_type":")" +
                  std::string(auth) + R"(","logo_path":"l.png","config_template":{})";
  if (!extra.empty()) s += "," + std::string(extra);
  return s + "}";
}

TEST(McpRegistry, TheCarriedCatalogueUnderTheTemplates) {
  std::ifstream file(TARNU_SOURCE_DIR + "/components/qv-ai-mcp-registry/registry/mcp/mcp.json", std::ios::binary);
  std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(embedded_registry_document(), source);  // byte for byte, CR LF included

  std::ostringstream lines;
  auto built = build_mcp_registry_from(embedded_registry_document(), lines);
  EXPECT_EQ(lines.str(), "");
  ASSERT_GE(built.size(), 10u);
  auto order = slugs(built);
  order.resize(10);
  EXPECT_EQ(order, kTemplateOrder);

  // The process-wide registry: the template wins over the catalogue's own "brave" record.
  const McpRegistryEntry* brave = find_registry_server("brave");
  ASSERT_NE(brave, nullptr);
  EXPECT_EQ(brave->display_name, "Brave Search");
  EXPECT_EQ(brave->rank, 40);
  EXPECT_TRUE(brave->builtin);
  EXPECT_EQ(brave->transport, RegistryTransport::Http);
  EXPECT_EQ(qnl_wire::to_json_text(brave->config_template),
            R"({"headers":{"Authorization":"Bearer "},"url":"https://mcp.search.brave.com/mcp"})");
  EXPECT_EQ(find_registry_server("Brave"), nullptr);
  EXPECT_EQ(find_registry_server("brave "), nullptr);

  // A catalogue record: builtin false, default rank; the first record of a repeated slug wins.
  const McpRegistryEntry* memory = find_registry_server("memory");
  ASSERT_NE(memory, nullptr);
  EXPECT_FALSE(memory->builtin);
  EXPECT_EQ(memory->rank, 999);
  EXPECT_EQ(memory->display_name, "Knowledge Graph Memory");
  const McpRegistryEntry* github = find_registry_server("github");
  ASSERT_NE(github, nullptr);
  EXPECT_EQ(github->auth_type, RegistryAuthType::OAuth);
  const McpRegistryEntry* time = find_registry_server("time");
  ASSERT_NE(time, nullptr);
  EXPECT_EQ(time->doc_url, "");
  EXPECT_EQ(&mcp_registry(), &mcp_registry());
}

TEST(McpRegistry, LookupsFromManyThreadsSeeOneRegistry) {
  std::vector<const McpRegistryEntry*> found(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < found.size(); ++i) threads.emplace_back([&found, i] { found[i] = find_registry_server("exa"); });
  for (auto& t : threads) t.join();
  for (auto* e : found) EXPECT_EQ(e, found[0]);
  ASSERT_NE(found[0], nullptr);
}

TEST(McpRegistry, AnUnreadableDocumentLeavesTheTemplates) {
  std::ostringstream lines;
  auto built = build_mcp_registry_from(R"({"servers":[{"slug":"x"}]})", lines);
  EXPECT_EQ(lines.str(),
            "mcp-registry: registry/mcp/mcp.json parse error: missing field `display_name` at line 1 column 24\n");
  EXPECT_EQ(slugs(built), kTemplateOrder);
  for (const auto& e : built) {
    EXPECT_TRUE(e.builtin);
    EXPECT_TRUE(e.listed);
    EXPECT_EQ(e.tags.size(), 1u);
  }
  EXPECT_EQ(builtin_mcp_server_templates().size(), 10u);
}

TEST(McpRegistry, MergeRules) {
  std::string document = R"({"servers":[)" +
                         record("dup", "", "HTTP") + "," +         // refused, and still claims its slug
                         record("dup") + "," +                       // dropped without a line
                         record("auth-a", "", "sse", "o_auth") + "," +
                         record("auth-b", "", "http", "OAuth") + "," +
                         record("big", R"("rank":70000)") + "," +
                         record("b", R"("rank":999)") + "," +
                         record("aB") + "," + record("a0") + "," + record("a-b") + "," + record("ab") + "," +
                         record("a") + "," +
                         record("exa", R"("rank":1)") + "," +       // replaced by the template
                         record("first", R"("rank":0,"known_tool_patterns":["t"],"doc_url":"https://d")") + "]}";
  std::ostringstream lines;
  auto built = build_mcp_registry_from(document, lines);
  EXPECT_EQ(lines.str(),
            "mcp-registry: skipping entry 'dup' \u2014 unknown transport 'HTTP'\n"
            "mcp-registry: skipping entry 'auth-b' \u2014 unknown auth_type 'OAuth'\n");
  std::vector<std::string> expected = {"first"};
  expected.insert(expected.end(), kTemplateOrder.begin(), kTemplateOrder.end());
  // Rank 999, given or not, in byte order: '-' < digits < capitals < small letters.
  for (auto s : {"a", "a-b", "a0", "aB", "ab", "auth-a", "b"}) expected.push_back(s);
  expected.push_back("big");
  EXPECT_EQ(slugs(built), expected);

  EXPECT_EQ(built.front().known_tool_patterns, std::vector<std::string>{"t"});
  EXPECT_EQ(built.front().doc_url, "https://d");
  EXPECT_EQ(built.back().rank, 65535);
  const auto& auth_a = built[built.size() - 3];
  EXPECT_EQ(auth_a.slug, "auth-a");
  EXPECT_EQ(auth_a.auth_type, RegistryAuthType::OAuth);
  EXPECT_EQ(auth_a.transport, RegistryTransport::Sse);
  EXPECT_TRUE(auth_a.known_tool_patterns.empty());
  EXPECT_EQ(auth_a.doc_url, "");
  EXPECT_FALSE(auth_a.builtin);
  EXPECT_EQ(built[1].slug, "exa");
  EXPECT_TRUE(built[1].builtin);
  EXPECT_EQ(built[1].rank, 10);
}

TEST(McpRegistry, TemplateShapes) {
  auto templates = builtin_mcp_server_templates();
  for (const auto& t : templates) {
    const auto& c = t.config_template;
    ASSERT_TRUE(c.is_object()) << t.slug;
    const auto* url = c.find("url");
    ASSERT_NE(url, nullptr) << t.slug;
    EXPECT_EQ(t.logo_path, t.slug + ".svg");
    EXPECT_FALSE(t.doc_url.empty());
    if (t.slug == "exa") {
      EXPECT_TRUE(url->as_string().ends_with("?exaApiKey="));
    }
    if (const auto* headers = c.find("headers")) {
      EXPECT_EQ(c.as_object().front().first, "headers") << t.slug;
      EXPECT_EQ(qnl_wire::to_json_text(*headers), R"({"Authorization":"Bearer "})") << t.slug;
    }
  }
}

}  // namespace
