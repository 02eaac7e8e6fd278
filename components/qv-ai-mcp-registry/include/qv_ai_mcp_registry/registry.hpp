#pragma once
// The registry of known MCP servers: the catalogue document carried in the program
// ("registry/mcp/mcp.json") joined with ten built-in server templates, built once, at first use,
// and read-only from then on.
//
//   const McpRegistryEntry* e = qv_ai_mcp_registry::find_registry_server("brave");
//   if (e) use(e->display_name, e->rank, e->builtin);   // "Brave Search", 40, true
//   find_registry_server("Brave");                         // nullptr: slugs match byte for byte
//
// The build (`build_mcp_registry_from`): the document's records in document order, the first
// record of a slug winning (a later one is dropped silently, even when the first was refused);
// records with a transport other than "http", "sse", "stdio" or an auth type other than "none",
// "api_key", "oauth", "o_auth" left out with one line on the diagnostics stream; the templates
// replacing any document record of their slug; then ordered by rank (999 when the document gives
// none, at most 65535) and, within a rank, by the slug's bytes. A document that does not read
// gives one line ("mcp-registry: registry/mcp/mcp.json parse error: ...") and the templates alone.
// The process-wide registry writes its lines to standard error.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_wire/value.hpp"

namespace qv_ai_mcp_registry {

enum class RegistryTransport : std::uint8_t { Http, Sse, Stdio };
enum class RegistryAuthType : std::uint8_t { None, ApiKey, OAuth };

struct McpRegistryEntry {
  std::string slug;
  std::string display_name;
  std::string description;
  std::vector<std::string> tags;
  std::string doc_url;  // empty when the document gives none
  std::string logo_path;
  std::vector<std::string> known_tool_patterns;
  qnl_wire::JsonValue config_template;
  std::uint16_t rank = 999;
  bool listed = true;
  bool builtin = false;
  RegistryTransport transport = RegistryTransport::Http;
  RegistryAuthType auth_type = RegistryAuthType::None;
  friend bool operator==(const McpRegistryEntry&, const McpRegistryEntry&) = default;
};

inline constexpr std::uint16_t kDefaultRank = 999;

// The slugs of the built-in templates.
bool is_builtin_slug(std::string_view slug);

// The ten built-in templates, in slug order.
std::vector<McpRegistryEntry> builtin_mcp_server_templates();

// The accepted records of a document, in document order; a document that does not read gives
// its line on `diagnostics` and no entries.
std::vector<McpRegistryEntry> load_mcp_registry(std::string_view document, std::ostream& diagnostics);

// The whole registry built from `document`, in registry order.
std::vector<McpRegistryEntry> build_mcp_registry_from(std::string_view document, std::ostream& diagnostics);
// ... from the carried document, with lines on standard error.
std::vector<McpRegistryEntry> build_mcp_registry();

// The carried catalogue's text.
std::string_view embedded_registry_document();

// The process-wide registry, built at the first call of either function (callers meanwhile wait).
const std::vector<McpRegistryEntry>& mcp_registry();
// The first entry whose slug equals `name` byte for byte, or nullptr. The entry lives as long as
// the process.
const McpRegistryEntry* find_registry_server(std::string_view name);

}  // namespace qv_ai_mcp_registry
