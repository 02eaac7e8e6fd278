#pragma once
// The "cae:" identifier of a discovered MCP server: eight colon-separated parts derived from the
// agent and the server's name, transport and endpoint only, so the same server configured for
// the same agent has the same identifier on every scan, whatever file it came from.
//
//   mcp_server_cae_id("Example", "desk:app", "My Server",
//                     StdioTransport{"C:\\Tools\\NPX.CMD", {"-y", "server.js"}, {}});
//       // "cae:0.1:mcp:example:desk_app:my_server:stdio:npx.cmd__server.js"
//   endpoint_target("https://Host1:8443/mcp?key=1#top")   // "host1_8443/mcp"

#include <string>
#include <string_view>

#include "qv_ai_mcp_disco/servers.hpp"

namespace qv_ai_mcp_disco {

// Lower-cased (Unicode mapping), each ':' and ' ' replaced by '_'.
std::string sanitize_id_part(std::string_view text);
// A remote server's URL without its scheme, query and fragment, sanitized; "unknown" when nothing
// is left.
std::string endpoint_target(std::string_view url);
// "cae:0.1:mcp:<vendor>:<agent>:<server>:<transport>:<target>".
std::string mcp_server_cae_id(std::string_view vendor, std::string_view agent_id, std::string_view server_name,
                              const ServerTransport& transport);

}  // namespace qv_ai_mcp_disco
