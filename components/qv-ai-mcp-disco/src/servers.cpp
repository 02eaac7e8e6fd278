// Each format's entries turned into discovered servers.
#include "qv_ai_mcp_disco/servers.hpp"

#include <expected>
#include <span>
#include <unordered_set>

#include "proxy_utils/log.hpp"
#include "qnl_wire/utf8_lossy.hpp"

namespace qv_ai_mcp_disco {
namespace {

constexpr const char* kVscodeTarget = "qv_ai_mcp_disco::parser::vscode";

DiscoveryError json_error(const std::filesystem::path& path, const qnl_wire::WireError& e) {
  return {DiscoveryError::Kind::ParseJson, path, e.text()};
}

// Claude and Gemini entries: every field has a value, absent ones the empty text.
template <class Entry>
ServerTransport transport_of(Entry& e) {
  switch (e.type) {
    case TransportType::Sse: return SseTransport{std::move(e.url), std::move(e.headers)};
    case TransportType::Http: return HttpTransport{std::move(e.url), std::move(e.headers)};
    case TransportType::Stdio: break;
  }
  return StdioTransport{std::move(e.command), std::move(e.args), std::move(e.env)};
}

template <class Config>
std::vector<DiscoveredServer> claude_like(Config& config) {
  std::unordered_set<std::string> disabled(config.disabled_mcp_servers.begin(), config.disabled_mcp_servers.end());
  std::vector<DiscoveredServer> out;
  out.reserve(config.mcp_servers.size());
  for (auto& [name, entry] : config.mcp_servers) {
    DiscoveredServer s;
    s.name = name;
    s.enabled = !(disabled.contains(name) || entry.disabled);
    s.transport = transport_of(entry);
    if constexpr (requires { entry.auto_approve; }) s.auto_approve = std::move(entry.auto_approve);
    if constexpr (requires { entry.timeout; }) {
      s.timeout = entry.timeout;
      s.trust = entry.trust;
    }
    s.registry_entry = qv_ai_mcp_registry::find_registry_server(name);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::string_view transport_word(const ServerTransport& t) {
  switch (t.index()) {
    case 0: return "stdio";
    case 1: return "sse";
    default: return "http";
  }
}

std::string path_text(const std::filesystem::path& p) {
  const std::string& native = p.native();
  return qnl_wire::utf8_lossy(std::span(reinterpret_cast<const std::uint8_t*>(native.data()), native.size()));
}

std::string DiscoveryError::text() const {
  std::string_view head = kind == Kind::ReadFile    ? "failed to read config file "
                          : kind == Kind::ParseJson ? "failed to parse JSON config "
                                                    : "failed to parse TOML config ";
  return std::string(head) + path_text(path) + ": " + cause;
}

ServersResult parse_claude_config(std::string_view text, const std::filesystem::path& path) {
  auto config = read_claude_config(text);
  if (!config) return std::unexpected(json_error(path, config.error()));
  return claude_like(*config);
}

ServersResult parse_gemini_config(std::string_view text, const std::filesystem::path& path) {
  auto config = read_gemini_config(text);
  if (!config) return std::unexpected(json_error(path, config.error()));
  return claude_like(*config);
}

ServersResult validate_server_entry(std::string_view text, const std::filesystem::path& path) {
  auto config = read_vscode_config(text);
  if (!config) return std::unexpected(json_error(path, config.error()));
  std::vector<DiscoveredServer> out;
  for (auto& [name, entry] : config->servers) {
    DiscoveredServer s;
    s.name = name;
    TransportType type = entry.type.value_or(TransportType::Stdio);
    const char* skipped = nullptr;
    if (type == TransportType::Sse) {
      if (entry.url) s.transport = SseTransport{std::move(*entry.url), std::move(entry.headers)};
      else skipped = "skipping SSE server: missing url field";
    } else if (type == TransportType::Http) {
      if (entry.url) s.transport = HttpTransport{std::move(*entry.url), std::move(entry.headers)};
      else skipped = "skipping HTTP server: missing url field";
    } else if (entry.command) {
      s.transport = StdioTransport{std::move(*entry.command), std::move(entry.args), std::move(entry.env)};
    } else {
      skipped = "skipping stdio server: missing command field";
    }
    if (skipped) {
      TLOG_DEBUG(kVscodeTarget, skipped, proxy_utils::log::field("server", name),
                 proxy_utils::log::field("path", path_text(path)));
      continue;
    }
    s.registry_entry = qv_ai_mcp_registry::find_registry_server(name);
    out.push_back(std::move(s));
  }
  return out;
}

ServersResult parse_codex_config(std::string_view text, const std::filesystem::path& path) {
  auto config = read_codex_config(text);
  if (!config) return std::unexpected(DiscoveryError{DiscoveryError::Kind::ParseToml, path, config.error().text()});
  std::vector<DiscoveredServer> out;
  out.reserve(config->mcp_servers.size());
  for (auto& [name, entry] : config->mcp_servers) {
    DiscoveredServer s;
    s.name = name;
    s.transport = StdioTransport{std::move(entry.command), std::move(entry.args), std::move(entry.env)};
    s.enabled = !entry.disabled;
    s.registry_entry = qv_ai_mcp_registry::find_registry_server(name);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace qv_ai_mcp_disco
