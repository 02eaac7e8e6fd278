// The catalogue document's two records, declared once.
#include "qv_ai_mcp_registry/document.hpp"

#include "qnl_wire/record.hpp"

namespace mr = qv_ai_mcp_registry;

// `doc_url`, `known_tool_patterns` and `tags` may be left out of either form; `rank` may be left
// out of an object (or be null) but holds a place in the array form.
template <>
inline constexpr auto qnl_wire::schema<mr::JsonServer> = qnl_wire::record<mr::JsonServer>(
    "JsonServer", qnl_wire::field<&mr::JsonServer::slug>("slug"),
    qnl_wire::field<&mr::JsonServer::display_name>("display_name"),
    qnl_wire::field<&mr::JsonServer::description>("description"),
    qnl_wire::field<&mr::JsonServer::transport>("transport"),
    qnl_wire::field<&mr::JsonServer::auth_type>("auth_type"),
    qnl_wire::field<&mr::JsonServer::doc_url>("doc_url").defaulted(),
    qnl_wire::field<&mr::JsonServer::logo_path>("logo_path"), qnl_wire::field<&mr::JsonServer::rank>("rank"),
    qnl_wire::field<&mr::JsonServer::known_tool_patterns>("known_tool_patterns").defaulted(),
    qnl_wire::field<&mr::JsonServer::tags>("tags").defaulted(),
    qnl_wire::field<&mr::JsonServer::config_template>("config_template").required());

template <>
inline constexpr auto qnl_wire::schema<mr::JsonOutput> =
    qnl_wire::record<mr::JsonOutput>("JsonOutput", qnl_wire::field<&mr::JsonOutput::servers>("servers"));

QNL_WIRE_CODEC_DEFINE(mr::JsonServer);
QNL_WIRE_CODEC_DEFINE(mr::JsonOutput);

namespace qv_ai_mcp_registry {

qnl_wire::Result<JsonOutput> parse_registry_document(std::string_view text) {
  return qnl_wire::from_json<JsonOutput>(text);
}

}  // namespace qv_ai_mcp_registry
