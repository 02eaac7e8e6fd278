// The identifier of a discovered MCP server.
#include "qv_ai_mcp_disco/cae_id.hpp"

#include <optional>
#include <vector>

#include "qnl_posture_evidence/unicode_lower.hpp"

namespace qv_ai_mcp_disco {
namespace {

bool is_drive(std::string_view c) {
  return c.size() == 2 && c[1] == ':' && ((c[0] >= 'A' && c[0] <= 'Z') || (c[0] >= 'a' && c[0] <= 'z'));
}

// The last component of a command taken as a Windows path ('/' and '\' both separate): trailing
// separators and "." components do not count; a last ".." or a bare drive has none.
std::optional<std::string_view> last_component(std::string_view command) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= command.size(); ++i) {
    if (i == command.size() || command[i] == '/' || command[i] == '\\') {
      std::string_view part = command.substr(start, i - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = i + 1;
    }
  }
  if (parts.empty() || parts.back() == "..") return std::nullopt;
  if (parts.size() == 1 && is_drive(parts[0]) && command.starts_with(parts[0])) return std::nullopt;
  return parts.back();
}

std::string stdio_target(const StdioTransport& t) {
  std::string base(last_component(t.command).value_or(t.command));
  for (const std::string& arg : t.args) {
    if (!arg.starts_with('-')) return sanitize_id_part(base + "__" + arg);
  }
  return sanitize_id_part(base);
}

}  // namespace

std::string sanitize_id_part(std::string_view text) {
  std::string out = qnl_posture_evidence::unicode_lower(text);
  for (char& c : out) {
    if (c == ':' || c == ' ') c = '_';
  }
  return out;
}

std::string endpoint_target(std::string_view url) {
  std::string_view rest = url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
  rest = rest.substr(0, rest.find('?'));
  rest = rest.substr(0, rest.find('#'));
  if (rest.empty()) return "unknown";
  return sanitize_id_part(rest);
}

std::string mcp_server_cae_id(std::string_view vendor, std::string_view agent_id, std::string_view server_name,
                              const ServerTransport& transport) {
  std::string target;
  if (const auto* stdio = std::get_if<StdioTransport>(&transport)) {
    target = stdio_target(*stdio);
  } else if (const auto* sse = std::get_if<SseTransport>(&transport)) {
    target = endpoint_target(sse->url);
  } else {
    target = endpoint_target(std::get<HttpTransport>(transport).url);
  }
  std::string id = "cae:0.1:mcp:";
  id += sanitize_id_part(vendor);
  id += ':';
  id += sanitize_id_part(agent_id);
  id += ':';
  id += sanitize_id_part(server_name);
  id += ':';
  id += transport_word(transport);
  id += ':';
  id += target;
  return id;
}

}  // namespace qv_ai_mcp_disco
