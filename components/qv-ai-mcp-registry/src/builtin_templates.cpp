// The ten built-in server templates: hosted MCP servers reached over HTTP, which win over any
// catalogue record of the same slug.
#include <algorithm>
#include <array>

#include "qnl_wire/json_reader.hpp"
#include "qv_ai_mcp_registry/registry.hpp"

namespace qv_ai_mcp_registry {
namespace {

struct Template {
  std::string_view slug;
  std::string_view display_name;
  std::string_view description;
  std::string_view tag;
  std::uint16_t rank;
  RegistryAuthType auth;
  std::string_view config;  // JSON text
  std::initializer_list<std::string_view> tools;
  std::string_view doc_url;
};

// Client configuration shapes: the endpoint alone, with an empty bearer header, or with the key
// as a query parameter.
#define PLAIN(url) R"({"url":")" url R"("})"
#define BEARER(url) R"({"headers":{"Authorization":"Bearer "},"url":")" url R"("})"

const Template kTemplates[] = {
    {"brave", "Brave Search", "Privacy-focused web and local search powered by Brave", "research", 40,
     RegistryAuthType::ApiKey, BEARER("https://mcp.search.brave.com/mcp"), {"brave_web_search", "brave_local_search"},
     "https://brave.com/search/api/"},
    {"clay", "Clay", "Contact management \u2014 search, create, and organize contacts", "sales", 80,
     RegistryAuthType::ApiKey, PLAIN("https://mcp.clay.earth/mcp"),
     {"search_contacts", "get_contact", "add_contact", "add_contact_note"}, "https://clay.earth/docs/mcp"},
    {"exa", "Exa", "AI-powered web search with clean, ready-to-use content", "research", 10, RegistryAuthType::ApiKey,
     PLAIN("https://mcp.exa.ai/mcp?exaApiKey="),
     {"web_search_exa", "crawling_exa", "company_research_exa", "get_code_context_exa"},
     "https://docs.exa.ai/reference/exa-mcp"},
    {"excalidraw", "Excalidraw", "Create and edit hand-drawn diagrams via AI agents", "ux_design", 60,
     RegistryAuthType::None, PLAIN("https://mcp.excalidraw.com/mcp"),
     {"create_element", "export_scene", "describe_scene", "clear_canvas"}, "https://docs.excalidraw.com/docs/mcp"},
    {"firecrawl", "Firecrawl", "Web scraping and search \u2014 crawl, scrape, and extract content", "research", 30,
     RegistryAuthType::ApiKey, PLAIN("https://mcp.firecrawl.dev/mcp"),
     {"firecrawl_scrape", "firecrawl_search", "firecrawl_crawl", "firecrawl_map"},
     "https://docs.firecrawl.dev/mcp-server"},
    {"hex", "Hex", "AI-powered data workspace \u2014 run queries, explore projects, and analyze data",
     "data_management", 90, RegistryAuthType::ApiKey, PLAIN("https://app.hex.tech/mcp"),
     {"list_hex_projects", "run_hex_project", "get_hex_run_status", "list_hex_cells"},
     "https://learn.hex.tech/docs/api/mcp-server"},
    {"jina-ai", "Jina AI", "Convert URLs to clean markdown, web search, and embeddings", "research", 50,
     RegistryAuthType::ApiKey, BEARER("https://mcp.jina.ai/mcp"), {"read", "search", "segment", "classify", "embeddings"},
     "https://jina.ai/mcp"},
    {"perplexity", "Perplexity", "AI search with real-time web results via Sonar models", "research", 20,
     RegistryAuthType::ApiKey, BEARER("https://mcp.perplexity.ai/mcp"),
     {"perplexity_ask", "web_search", "deep_research", "reasoning"}, "https://docs.perplexity.ai/guides/mcp-server"},
    {"posthog", "PostHog", "Product analytics \u2014 query insights, manage feature flags, and track events",
     "data_management", 70, RegistryAuthType::ApiKey, BEARER("https://mcp.posthog.com/mcp"),
     {"posthog_list_insights", "posthog_create_insight", "posthog_list_feature_flags", "posthog_create_annotation"},
     "https://posthog.com/docs/model-context-protocol"},
    {"skyvia", "Skyvia", "Cloud data integration \u2014 connect SaaS, databases, and files", "data_management", 100,
     RegistryAuthType::ApiKey, BEARER("https://mcp.skyvia.com/mcp"), {"query_connection", "list_connections"},
     "https://docs.skyvia.com/mcp/"},
};

#undef PLAIN
#undef BEARER

}  // namespace

bool is_builtin_slug(std::string_view slug) {
  return std::any_of(std::begin(kTemplates), std::end(kTemplates), [&](const Template& t) { return t.slug == slug; });
}

std::vector<McpRegistryEntry> builtin_mcp_server_templates() {
  std::vector<McpRegistryEntry> out;
  out.reserve(std::size(kTemplates));
  for (const Template& t : kTemplates) {
    McpRegistryEntry e;
    e.slug = t.slug;
    e.display_name = t.display_name;
    e.description = t.description;
    e.tags = {std::string(t.tag)};
    e.doc_url = t.doc_url;
    e.logo_path = std::string(t.slug) + ".svg";
    for (auto tool : t.tools) e.known_tool_patterns.emplace_back(tool);
    // The constants are well-formed JSON; a template is never without its configuration.
    e.config_template = qnl_wire::parse_json(t.config).value_or(qnl_wire::JsonValue::object());
    e.rank = t.rank;
    e.listed = true;
    e.builtin = true;
    e.transport = RegistryTransport::Http;
    e.auth_type = t.auth;
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace qv_ai_mcp_registry
