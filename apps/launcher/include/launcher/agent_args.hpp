#pragma once
// The agent's command line: the profile's arguments (for claude "--mcp-config" with the local
// service as MCP server "tarnu") followed by the user's, reworked so that the agent receives one
// inline MCP configuration holding the profile's server, the cloud's stdio servers and the
// servers the user passed inline.
//
//   auto args = launcher::agent_arguments({.program = "claude",
//                                          .profile_args = prepared.args,
//                                          .user_args = {"--mcp-config", R"({"mcpServers":{"u":{}}})", "-c"},
//                                          .enrolled_this_launch = false,
//                                          .managed_servers = fetched.servers});
//   // "--mcp-config", {"mcpServers":{"tarnu":{...},"<stdio server>":{...},"u":{}}}, "-c"
//
// Objects keep insertion order: an existing key is replaced in place, a new one goes last. The
// value after "--mcp-config" counts only when it is one complete JSON document (blanks around it
// allowed); anything else (a file path, say) passes through untouched. Nothing here fails.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_wire/value.hpp"
#include "qv_ai_c2/mcp_server_config.hpp"

namespace launcher {

using ArgList = std::vector<std::string>;

inline constexpr std::string_view MCP_CONFIG_OPTION = "--mcp-config";
inline constexpr std::string_view RESUME_OPTION = "--resume";

// The user's arguments without the first one when it repeats the agent's own path: not an
// option ("" or not starting with "-"), last component (split at "/" or "\") equal to `program`
// byte for byte, and naming an existing regular file.
ArgList strip_program_path(std::string_view program, const ArgList& args);

// `args` without every `option` and the element right after it (an `option` at the end goes
// alone).
ArgList remove_option_with_value(const ArgList& args, std::string_view option);

// The servers whose transport type is exactly "stdio", in their order.
std::vector<qv_ai_c2::McpServerConfig> select_stdio_servers(const std::vector<qv_ai_c2::McpServerConfig>& servers);

struct ExtractedMcpConfig {
  // The last inline configuration (any JSON value), if any.
  std::optional<qnl_wire::JsonValue> config;
  // The arguments without the pairs that carried one.
  ArgList args;
};
ExtractedMcpConfig extract_mcp_config(const ArgList& args);

// The profile's arguments with the stdio servers that have a command added to the "mcpServers"
// of its inline configuration (a new "--mcp-config" at the end when it has none). A configuration
// that is not an object leaves the arguments as they are.
ArgList inject_stdio_mcp_servers(const ArgList& profile_args, const std::vector<qv_ai_c2::McpServerConfig>& stdio_servers);

struct MergedArgs {
  ArgList profile_args;
  ArgList user_args;
};
// When both lists carry an inline configuration, the user's "mcpServers" entries join the
// profile's (replacing entries of the same name in place) and the user's pair is dropped;
// otherwise both lists come back unchanged.
MergedArgs merge_user_mcp_config(const ArgList& profile_args, const ArgList& user_args);

struct AgentArgsInput {
  std::string_view program;
  ArgList profile_args;
  ArgList user_args;
  // The device was enrolled in this launch: "--resume" and its value are left out.
  bool enrolled_this_launch = false;
  // The cloud's managed servers (empty when they could not be fetched).
  std::vector<qv_ai_c2::McpServerConfig> managed_servers;
};
// The agent's final arguments: the reworked profile list followed by the reworked user list.
ArgList agent_arguments(const AgentArgsInput& input);

}  // namespace launcher
