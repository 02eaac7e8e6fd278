#pragma once
// The MCP servers of one configuration file: each format's entries turned into discovered
// servers with their transport, enabled flag, extras and registry match.
//
//   auto servers = parse_claude_config(text, path);     // or a DiscoveryError naming the file
//   std::get<StdioTransport>(servers->at(0).transport).command;
//
// Claude and Gemini keep every entry ("type" picks the transport; a server named in
// "disabledMcpServers" or marked "disabled" is not enabled); VS Code skips an entry without the
// `url` (sse, http) or `command` (stdio, or no type) its transport needs, with a debug event;
// Codex entries are always stdio servers. The order of the servers is the reader's map order: none
// is promised.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qv_ai_mcp_disco/config_files.hpp"
#include "qv_ai_mcp_registry/registry.hpp"

namespace qv_ai_mcp_disco {

struct StdioTransport {
  std::string command;
  std::vector<std::string> args;
  StringMap env;
  friend bool operator==(const StdioTransport&, const StdioTransport&) = default;
};
struct SseTransport {
  std::string url;
  StringMap headers;
  friend bool operator==(const SseTransport&, const SseTransport&) = default;
};
struct HttpTransport {
  std::string url;
  StringMap headers;
  friend bool operator==(const HttpTransport&, const HttpTransport&) = default;
};
// Written as an object tagged by "type": {"type":"stdio","command":...,"args":[...],"env":{...}}.
struct ServerTransport : qnl_wire::Enum<StdioTransport, SseTransport, HttpTransport> {
  using Enum::Enum;
};

// "stdio", "sse", "http".
std::string_view transport_word(const ServerTransport& t);

struct DiscoveredServer {
  std::string name;  // the server's key in the file
  ServerTransport transport;
  bool enabled = true;
  std::vector<std::string> auto_approve;  // Claude only
  std::optional<std::uint64_t> timeout;   // Gemini only
  std::optional<bool> trust;              // Gemini only
  // The registry entry whose slug is `name`; lives as long as the process.
  const qv_ai_mcp_registry::McpRegistryEntry* registry_entry = nullptr;
  friend bool operator==(const DiscoveredServer&, const DiscoveredServer&) = default;
};

// Why one configuration file gave no servers.
struct DiscoveryError {
  enum class Kind : std::uint8_t { ReadFile, ParseJson, ParseToml };
  Kind kind = Kind::ReadFile;
  std::filesystem::path path;
  std::string cause;  // the I/O error's or the reader's text

  // "failed to read config file <path>: <cause>", "failed to parse JSON config <path>: <cause>",
  // "failed to parse TOML config <path>: <cause>".
  std::string text() const;
};
inline std::string to_string(const DiscoveryError& e) { return e.text(); }

using ServersResult = std::expected<std::vector<DiscoveredServer>, DiscoveryError>;

ServersResult parse_claude_config(std::string_view text, const std::filesystem::path& path);
ServersResult parse_gemini_config(std::string_view text, const std::filesystem::path& path);
// The VS Code conversion.
ServersResult validate_server_entry(std::string_view text, const std::filesystem::path& path);
ServersResult parse_codex_config(std::string_view text, const std::filesystem::path& path);

// A path as text for messages (names that are not UTF-8 shown with U+FFFD).
std::string path_text(const std::filesystem::path& p);

}  // namespace qv_ai_mcp_disco

QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::StdioTransport);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::SseTransport);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::HttpTransport);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::ServerTransport);
