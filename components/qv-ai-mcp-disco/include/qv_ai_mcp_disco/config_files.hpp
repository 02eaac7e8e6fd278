#pragma once
// The MCP client configuration files of agent tools, as records: three JSON formats ("claude",
// "gemini", "vscode") and one TOML format ("codex"). Each reader takes a file's whole text and
// gives the whole record or one error; nothing of a faulty file is kept.
//
//   auto c = read_claude_config(R"({"mcpServers":{"fs":{"command":"npx","args":["-y","fs"]}}})");
//   c->mcp_servers.at("fs").type;                 // TransportType::Stdio (the default)
//   read_claude_config(R"({"mcpServers":{"a":5}})").error().text();
//       // "invalid type: integer `5`, expected struct ServerEntry at line 1 column 20"
//   read_codex_config("[mcp_servers.x]\nurl = \"u\"\n").error().text();
//       // "TOML parse error at line 1, column 1" ... "missing field `command`\n"
//
// JSON: strict (no comments, no trailing commas), unknown keys skipped, a known key twice is
// "duplicate field `k`", records also read from arrays of their values in field order. Server
// maps keep the later of two entries of one name. In the Claude and Gemini shapes an absent
// `command` or `url` is the empty text and null is refused; in the VS Code shape absent and null
// are both "none". TOML: only `mcp_servers` is read; a server table needs `command`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/error.hpp"
#include "qnl_wire/toml_document.hpp"

namespace qv_ai_mcp_disco {

using StringMap = std::unordered_map<std::string, std::string>;

// "stdio", "sse", "http".
enum class TransportType : std::uint8_t { Stdio, Sse, Http };

struct ClaudeServerEntry {
  TransportType type = TransportType::Stdio;
  std::string command;
  std::vector<std::string> args;
  StringMap env;
  std::string url;
  StringMap headers;
  bool disabled = false;
  std::vector<std::string> auto_approve;  // "autoApprove"
  friend bool operator==(const ClaudeServerEntry&, const ClaudeServerEntry&) = default;
};

struct ClaudeConfig {
  std::unordered_map<std::string, ClaudeServerEntry> mcp_servers;  // "mcpServers"
  std::vector<std::string> disabled_mcp_servers;                   // "disabledMcpServers"
  friend bool operator==(const ClaudeConfig&, const ClaudeConfig&) = default;
};

struct GeminiServerEntry {
  TransportType type = TransportType::Stdio;
  std::string command;
  std::vector<std::string> args;
  StringMap env;
  std::string url;
  StringMap headers;
  bool disabled = false;
  std::optional<std::uint64_t> timeout;
  std::optional<bool> trust;
  friend bool operator==(const GeminiServerEntry&, const GeminiServerEntry&) = default;
};

struct GeminiConfig {
  std::unordered_map<std::string, GeminiServerEntry> mcp_servers;
  std::vector<std::string> disabled_mcp_servers;
  friend bool operator==(const GeminiConfig&, const GeminiConfig&) = default;
};

struct VscodeServerEntry {
  std::optional<TransportType> type;
  std::optional<std::string> command;
  std::vector<std::string> args;
  StringMap env;
  std::optional<std::string> url;
  StringMap headers;
  friend bool operator==(const VscodeServerEntry&, const VscodeServerEntry&) = default;
};

struct VscodeConfig {
  std::unordered_map<std::string, VscodeServerEntry> servers;
  friend bool operator==(const VscodeConfig&, const VscodeConfig&) = default;
};

struct CodexServerEntry {
  std::string command;
  std::vector<std::string> args;
  StringMap env;
  bool disabled = false;
  friend bool operator==(const CodexServerEntry&, const CodexServerEntry&) = default;
};

struct CodexConfig {
  std::unordered_map<std::string, CodexServerEntry> mcp_servers;
  friend bool operator==(const CodexConfig&, const CodexConfig&) = default;
};

qnl_wire::Result<ClaudeConfig> read_claude_config(std::string_view text);
qnl_wire::Result<GeminiConfig> read_gemini_config(std::string_view text);
qnl_wire::Result<VscodeConfig> read_vscode_config(std::string_view text);
// A byte-order mark at the start is skipped.
qnl_wire::TomlResult<CodexConfig> read_codex_config(std::string_view text);

}  // namespace qv_ai_mcp_disco

QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::TransportType);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::ClaudeServerEntry);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::ClaudeConfig);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::GeminiServerEntry);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::GeminiConfig);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::VscodeServerEntry);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::VscodeConfig);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::CodexServerEntry);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_mcp_disco::CodexConfig);
