#pragma once
// MCP discovery: which MCP servers the agent tools on this machine are configured to use.
// Nothing about where the tools keep their configuration is built in: the rule packs' managed MCP
// agent entries say it (format and path templates), and the caller hands them over.
//
//   DiscoveryAgent agent{.name = "claude-desktop",
//                        .global_paths = {{"windows", {"%APPDATA%/Claude/claude_desktop_config.json"}}},
//                        .config_format = ConfigFormat::Claude};
//   for (const DiscoveredConfig& c : discover_all_mcp_configs({agent}, {.include_global = true}))
//     for (const DiscoveredServer& s : c.servers)
//       mcp_server_cae_id("Anthropic", "claude-desktop", s.name, s.transport);   // cae_id.hpp
//
// The walk, per agent: the agent filter; the global templates of the "windows" platform key,
// "~/" expanded to the user's profile folder and "%APPDATA%/" to the roaming application-data
// folder (every other template literal); then the project paths joined to the project root, when
// one is given. A path without metadata is skipped; a file that does not read or parse is
// skipped; both with a debug event (target "qv_ai_mcp_disco"), never failing the walk. Every
// file is read whole and anew on each call; nothing is cached, nothing is written.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qv_ai_mcp_disco/servers.hpp"

namespace qv_ai_mcp_disco {

enum class ConfigFormat : std::uint8_t { Claude = 0, Vscode = 1, Gemini = 2, Codex = 3 };

// The format a pack entry's `config_format` names ("claude", "vscode", "gemini", "codex"; exact,
// case-sensitive), or nothing.
std::optional<ConfigFormat> config_format_from_text(std::string_view text);

struct DiscoveryAgent {
  std::string name;
  std::vector<std::string> project_paths;
  std::map<std::string, std::vector<std::string>> global_paths;  // per platform name
  ConfigFormat config_format = ConfigFormat::Claude;
};

struct DiscoveryOptions {
  std::optional<std::filesystem::path> project_root;
  std::optional<std::vector<std::string>> agent_filter;  // present and empty: nothing is discovered
  bool include_global = true;
};

enum class ConfigScope : std::uint8_t { Global = 0, Project = 1 };

struct DiscoveredConfig {
  std::string agent;
  std::filesystem::path path;
  std::vector<DiscoveredServer> servers;
  ConfigScope scope = ConfigScope::Global;
};

// A configuration file larger than this is not read (a path may lead to a device that never ends).
inline constexpr std::uint64_t kMaxConfigFileBytes = 16u << 20;

// Every agent in list order, with the platform key "windows".
std::vector<DiscoveredConfig> discover_all_mcp_configs(const std::vector<DiscoveryAgent>& agents,
                                                       const DiscoveryOptions& options);
// One agent: its global files in template order, then its project files.
std::vector<DiscoveredConfig> discover_mcp_configs(const DiscoveryAgent& agent, std::string_view platform_key,
                                                   const DiscoveryOptions& options);
// "~/rest" and "%APPDATA%/rest" under their folders (nothing when the folder is unknown); any
// other template as a literal path.
std::optional<std::filesystem::path> expand_path_template(std::string_view tmpl);
// Reads the file whole (it must be UTF-8) and converts it by its format.
ServersResult parse_config_file(ConfigFormat format, const std::filesystem::path& path);

}  // namespace qv_ai_mcp_disco
