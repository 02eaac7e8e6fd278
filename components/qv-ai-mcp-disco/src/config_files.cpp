// The four configuration formats' records and the servers' transports, declared once, and the
// formats' readers.
#include "qv_ai_mcp_disco/config_files.hpp"
#include "qv_ai_mcp_disco/servers.hpp"

#include "qnl_wire/record.hpp"

namespace md = qv_ai_mcp_disco;

#define MD_F(T, m, name) qnl_wire::field<&md::T::m>(name)
#define MD_SCHEMA(T) \
  template <>        \
  inline constexpr auto qnl_wire::schema<md::T>

MD_SCHEMA(TransportType) = qnl_wire::unit_enum<md::TransportType>("TransportType", "stdio", "sse", "http");

MD_SCHEMA(ClaudeServerEntry) = qnl_wire::record<md::ClaudeServerEntry>(
    "ServerEntry", MD_F(ClaudeServerEntry, type, "type").defaulted(),
    MD_F(ClaudeServerEntry, command, "command").defaulted(), MD_F(ClaudeServerEntry, args, "args").defaulted(),
    MD_F(ClaudeServerEntry, env, "env").defaulted(), MD_F(ClaudeServerEntry, url, "url").defaulted(),
    MD_F(ClaudeServerEntry, headers, "headers").defaulted(),
    MD_F(ClaudeServerEntry, disabled, "disabled").defaulted(),
    MD_F(ClaudeServerEntry, auto_approve, "autoApprove").defaulted());

MD_SCHEMA(ClaudeConfig) = qnl_wire::record<md::ClaudeConfig>(
    "ClaudeConfig", MD_F(ClaudeConfig, mcp_servers, "mcpServers").defaulted(),
    MD_F(ClaudeConfig, disabled_mcp_servers, "disabledMcpServers").defaulted());

// `timeout` and `trust` may be left out of an object but hold their places in the array form.
MD_SCHEMA(GeminiServerEntry) = qnl_wire::record<md::GeminiServerEntry>(
    "ServerEntry", MD_F(GeminiServerEntry, type, "type").defaulted(),
    MD_F(GeminiServerEntry, command, "command").defaulted(), MD_F(GeminiServerEntry, args, "args").defaulted(),
    MD_F(GeminiServerEntry, env, "env").defaulted(), MD_F(GeminiServerEntry, url, "url").defaulted(),
    MD_F(GeminiServerEntry, headers, "headers").defaulted(),
    MD_F(GeminiServerEntry, disabled, "disabled").defaulted(), MD_F(GeminiServerEntry, timeout, "timeout"),
    MD_F(GeminiServerEntry, trust, "trust"));

MD_SCHEMA(GeminiConfig) = qnl_wire::record<md::GeminiConfig>(
    "GeminiConfig", MD_F(GeminiConfig, mcp_servers, "mcpServers").defaulted(),
    MD_F(GeminiConfig, disabled_mcp_servers, "disabledMcpServers").defaulted());

// `type`, `command` and `url` likewise.
MD_SCHEMA(VscodeServerEntry) = qnl_wire::record<md::VscodeServerEntry>(
    "ServerEntry", MD_F(VscodeServerEntry, type, "type"), MD_F(VscodeServerEntry, command, "command"),
    MD_F(VscodeServerEntry, args, "args").defaulted(), MD_F(VscodeServerEntry, env, "env").defaulted(),
    MD_F(VscodeServerEntry, url, "url"), MD_F(VscodeServerEntry, headers, "headers").defaulted());

MD_SCHEMA(VscodeConfig) =
    qnl_wire::record<md::VscodeConfig>("VscodeConfig", MD_F(VscodeConfig, servers, "servers").defaulted());

MD_SCHEMA(CodexServerEntry) = qnl_wire::record<md::CodexServerEntry>(
    "ServerEntry", MD_F(CodexServerEntry, command, "command"), MD_F(CodexServerEntry, args, "args").defaulted(),
    MD_F(CodexServerEntry, env, "env").defaulted(), MD_F(CodexServerEntry, disabled, "disabled").defaulted());

MD_SCHEMA(CodexConfig) =
    qnl_wire::record<md::CodexConfig>("CodexConfig", MD_F(CodexConfig, mcp_servers, "mcp_servers").defaulted());

MD_SCHEMA(StdioTransport) = qnl_wire::struct_variant<md::StdioTransport>(
    "ServerTransport::Stdio", MD_F(StdioTransport, command, "command"), MD_F(StdioTransport, args, "args"),
    MD_F(StdioTransport, env, "env"));
MD_SCHEMA(SseTransport) = qnl_wire::struct_variant<md::SseTransport>(
    "ServerTransport::Sse", MD_F(SseTransport, url, "url"), MD_F(SseTransport, headers, "headers"));
MD_SCHEMA(HttpTransport) = qnl_wire::struct_variant<md::HttpTransport>(
    "ServerTransport::Http", MD_F(HttpTransport, url, "url"), MD_F(HttpTransport, headers, "headers"));
MD_SCHEMA(ServerTransport) =
    qnl_wire::internal_enum<md::ServerTransport>("ServerTransport", "type", "stdio", "sse", "http");

#undef MD_SCHEMA
#undef MD_F

QNL_WIRE_CODEC_DEFINE(md::TransportType);
QNL_WIRE_CODEC_DEFINE(md::ClaudeServerEntry);
QNL_WIRE_CODEC_DEFINE(md::ClaudeConfig);
QNL_WIRE_CODEC_DEFINE(md::GeminiServerEntry);
QNL_WIRE_CODEC_DEFINE(md::GeminiConfig);
QNL_WIRE_CODEC_DEFINE(md::VscodeServerEntry);
QNL_WIRE_CODEC_DEFINE(md::VscodeConfig);
QNL_WIRE_CODEC_DEFINE(md::CodexServerEntry);
QNL_WIRE_CODEC_DEFINE(md::CodexConfig);
QNL_WIRE_CODEC_DEFINE(md::StdioTransport);
QNL_WIRE_CODEC_DEFINE(md::SseTransport);
QNL_WIRE_CODEC_DEFINE(md::HttpTransport);
QNL_WIRE_CODEC_DEFINE(md::ServerTransport);

namespace qv_ai_mcp_disco {

qnl_wire::Result<ClaudeConfig> read_claude_config(std::string_view text) {
  return qnl_wire::from_json<ClaudeConfig>(text);
}
qnl_wire::Result<GeminiConfig> read_gemini_config(std::string_view text) {
  return qnl_wire::from_json<GeminiConfig>(text);
}
qnl_wire::Result<VscodeConfig> read_vscode_config(std::string_view text) {
  return qnl_wire::from_json<VscodeConfig>(text);
}
qnl_wire::TomlResult<CodexConfig> read_codex_config(std::string_view text) {
  return qnl_wire::read_toml_document<CodexConfig>(text);
}

}  // namespace qv_ai_mcp_disco
