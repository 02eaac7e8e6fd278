// The registry's build from the catalogue document and the templates, and its lookup.
#include "qv_ai_mcp_registry/registry.hpp"

#include <algorithm>
#include <iostream>
#include <optional>
#include <unordered_set>

#include "qv_ai_mcp_registry/document.hpp"

namespace qv_ai_mcp_registry {
namespace detail {
// The catalogue's bytes, compiled in by the build.
extern const char kRegistryDocument[];
extern const std::size_t kRegistryDocumentSize;
}  // namespace detail

namespace {

std::optional<RegistryTransport> transport_of(std::string_view t) {
  if (t == "http") return RegistryTransport::Http;
  if (t == "sse") return RegistryTransport::Sse;
  if (t == "stdio") return RegistryTransport::Stdio;
  return std::nullopt;
}

std::optional<RegistryAuthType> auth_of(std::string_view t) {
  if (t == "none") return RegistryAuthType::None;
  if (t == "api_key") return RegistryAuthType::ApiKey;
  if (t == "oauth" || t == "o_auth") return RegistryAuthType::OAuth;
  return std::nullopt;
}

}  // namespace

std::vector<McpRegistryEntry> load_mcp_registry(std::string_view document, std::ostream& diagnostics) {
  auto doc = parse_registry_document(document);
  if (!doc) {
    diagnostics << "mcp-registry: registry/mcp/mcp.json parse error: " << doc.error().text() << "\n";
    return {};
  }
  std::vector<McpRegistryEntry> out;
  out.reserve(doc->servers.size());
  std::unordered_set<std::string> seen;
  seen.reserve(doc->servers.size());
  for (JsonServer& s : doc->servers) {
    // The first record of a slug claims it, whether or not it is taken.
    if (!seen.insert(s.slug).second) continue;
    auto transport = transport_of(s.transport);
    if (!transport) {
      diagnostics << "mcp-registry: skipping entry '" << s.slug << "' \u2014 unknown transport '" << s.transport << "'\n";
      continue;
    }
    auto auth = auth_of(s.auth_type);
    if (!auth) {
      diagnostics << "mcp-registry: skipping entry '" << s.slug << "' \u2014 unknown auth_type '" << s.auth_type << "'\n";
      continue;
    }
    McpRegistryEntry e;
    e.builtin = is_builtin_slug(s.slug);
    e.slug = std::move(s.slug);
    e.display_name = std::move(s.display_name);
    e.description = std::move(s.description);
    e.tags = std::move(s.tags);
    e.doc_url = s.doc_url.value_or("");
    e.logo_path = std::move(s.logo_path);
    if (s.known_tool_patterns) e.known_tool_patterns = std::move(*s.known_tool_patterns);
    e.config_template = std::move(s.config_template);
    e.rank = s.rank ? static_cast<std::uint16_t>(std::min<std::uint32_t>(*s.rank, 65535)) : kDefaultRank;
    e.listed = true;
    e.transport = *transport;
    e.auth_type = *auth;
    out.push_back(std::move(e));
  }
  return out;
}

std::vector<McpRegistryEntry> build_mcp_registry_from(std::string_view document, std::ostream& diagnostics) {
  std::vector<McpRegistryEntry> entries = load_mcp_registry(document, diagnostics);
  std::vector<McpRegistryEntry> templates = builtin_mcp_server_templates();
  std::erase_if(entries, [&](const McpRegistryEntry& e) {
    return std::any_of(templates.begin(), templates.end(), [&](const McpRegistryEntry& t) { return t.slug == e.slug; });
  });
  for (auto& t : templates) entries.push_back(std::move(t));
  // std::string's ordering is the bytes' (as unsigned characters), the shorter first on a prefix.
  std::stable_sort(entries.begin(), entries.end(), [](const McpRegistryEntry& a, const McpRegistryEntry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.slug < b.slug;
  });
  return entries;
}

std::string_view embedded_registry_document() {
  return {detail::kRegistryDocument, detail::kRegistryDocumentSize};
}

std::vector<McpRegistryEntry> build_mcp_registry() {
  return build_mcp_registry_from(embedded_registry_document(), std::cerr);
}

const std::vector<McpRegistryEntry>& mcp_registry() {
  static const std::vector<McpRegistryEntry> registry = build_mcp_registry();
  return registry;
}

const McpRegistryEntry* find_registry_server(std::string_view name) {
  for (const McpRegistryEntry& e : mcp_registry()) {
    if (e.slug.size() == name.size() && e.slug == name) return &e;
  }
  return nullptr;
}

}  // namespace qv_ai_mcp_registry
