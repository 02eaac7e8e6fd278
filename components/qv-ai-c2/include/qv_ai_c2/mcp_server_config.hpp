#pragma once
// The managed MCP server configurations the cloud delivers (the local service's answer at
// "mcp/mcp-servers/cfg"), read as one whole document:
//
//   auto list = qnl_wire::from_json<qv_ai_c2::McpServerConfigListResponse>(body);
//   for (const auto& server : list->servers) { ... server.transport_type == "stdio" ... }
//
// `transport_type` is free text; `url` and `command` read null as none; `headers`, `env`, `args`
// and `oauth` refuse null and take their default only when absent. `headers` and `env` keep no
// order of their keys (a key given twice keeps its last value).

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "qnl_wire/record.hpp"

namespace qv_ai_c2 {

struct McpServerConfig {
  std::string name;
  std::string transport_type;
  std::optional<std::string> url;
  std::unordered_map<std::string, std::string> headers;
  std::optional<std::string> command;
  std::vector<std::string> args;
  std::unordered_map<std::string, std::string> env;
  bool oauth = false;
  friend bool operator==(const McpServerConfig&, const McpServerConfig&) = default;
};

struct McpServerConfigListResponse {
  std::vector<McpServerConfig> servers;
  friend bool operator==(const McpServerConfigListResponse&, const McpServerConfigListResponse&) = default;
};

}  // namespace qv_ai_c2

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::McpServerConfig> = qnl_wire::record<qv_ai_c2::McpServerConfig>(
    "McpServerConfig",
    qnl_wire::field<&qv_ai_c2::McpServerConfig::name>("name"),
    qnl_wire::field<&qv_ai_c2::McpServerConfig::transport_type>("transport_type"),
    qnl_wire::field<&qv_ai_c2::McpServerConfig::url>("url").defaulted(),
    qnl_wire::field<&qv_ai_c2::McpServerConfig::headers>("headers").defaulted(),
    qnl_wire::field<&qv_ai_c2::McpServerConfig::command>("command").defaulted(),
    qnl_wire::field<&qv_ai_c2::McpServerConfig::args>("args").defaulted(),
    qnl_wire::field<&qv_ai_c2::McpServerConfig::env>("env").defaulted(),
    qnl_wire::field<&qv_ai_c2::McpServerConfig::oauth>("oauth").defaulted());

template <>
inline constexpr auto qnl_wire::schema<qv_ai_c2::McpServerConfigListResponse> =
    qnl_wire::record<qv_ai_c2::McpServerConfigListResponse>(
        "McpServerConfigListResponse", qnl_wire::field<&qv_ai_c2::McpServerConfigListResponse::servers>("servers"));
