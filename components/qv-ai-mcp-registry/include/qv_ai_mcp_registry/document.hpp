#pragma once
// The catalogue document of known MCP servers ("registry/mcp/mcp.json") and its reader.
//
//   auto doc = qv_ai_mcp_registry::parse_registry_document(text);
//   if (!doc) std::cerr << doc.error().text();        // "missing field `slug` at line 3 column 5"
//   for (const JsonServer& s : doc->servers) ...       // document order, repeated slugs kept
//
// The document is an object whose "servers" member lists the server records (every other member,
// such as "count" and "last_updated", is skipped), or an array holding that list. A server record
// is an object (or an array of its eleven values in declaration order); the keys it does not hold
// ("name", "versions", "health") are stepped over without being built. `transport` and
// `auth_type` are free text here: the registry decides which texts it takes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/error.hpp"
#include "qnl_wire/value.hpp"

namespace qv_ai_mcp_registry {

struct JsonServer {
  std::string slug;
  std::string display_name;
  std::string description;
  std::string transport;
  std::string auth_type;
  std::optional<std::string> doc_url;
  std::string logo_path;
  std::optional<std::uint32_t> rank;
  std::optional<std::vector<std::string>> known_tool_patterns;
  std::vector<std::string> tags;
  qnl_wire::JsonValue config_template;  // objects keep the key order of the document
  friend bool operator==(const JsonServer&, const JsonServer&) = default;
};

struct JsonOutput {
  std::vector<JsonServer> servers;
  friend bool operator==(const JsonOutput&, const JsonOutput&) = default;
};

// The whole text as one document: the value, then only whitespace. Any error ends the read.
qnl_wire::Result<JsonOutput> parse_registry_document(std::string_view text);

}  // namespace qv_ai_mcp_registry

QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_registry::JsonServer);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_registry::JsonOutput);
