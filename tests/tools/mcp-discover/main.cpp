// mcp-discover --pack MANIFEST... [--vendor TEXT] [--project-root DIR]
//
// Runs MCP discovery for the managed MCP agents of the given pack manifests (in manifest order)
// and prints, as JSON, each configuration file found with its servers (by name) and their "cae:"
// identifiers, made with the given vendor ("unknown" by default) and the agent's entity id. An
// agent whose format the discovery does not know is left out with a line on stderr. Files that do
// not read are reported by discovery's debug events on stderr (TARNU_LOG, default
// "qv_ai_mcp_disco=debug").
#include <algorithm>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "../common/tool_logging.hpp"

#include "qnl_pack_loader/manifest.hpp"
#include "qnl_wire/json_writer.hpp"
#include "qv_ai_mcp_disco/cae_id.hpp"
#include "qv_ai_mcp_disco/discovery.hpp"

using namespace qv_ai_mcp_disco;
using qnl_wire::JsonValue;

namespace {

int usage(const std::string& why) {
  std::cerr << "mcp-discover: " << why
            << "\nusage: mcp-discover --pack MANIFEST... [--vendor TEXT] [--project-root DIR]\n";
  return 2;
}

JsonValue string_map(const StringMap& m) {
  std::vector<std::pair<std::string, std::string>> sorted(m.begin(), m.end());
  std::sort(sorted.begin(), sorted.end());
  JsonValue out = JsonValue::object();
  for (auto& [k, v] : sorted) out.insert(k, v);
  return out;
}

JsonValue server_json(const DiscoveredServer& s, const std::string& vendor, const std::string& agent) {
  JsonValue out = JsonValue::object();
  out.insert("name", s.name);
  out.insert("cae_id", mcp_server_cae_id(vendor, agent, s.name, s.transport));
  out.insert("transport", std::string(transport_word(s.transport)));
  if (const auto* stdio = std::get_if<StdioTransport>(&s.transport)) {
    out.insert("command", stdio->command);
    JsonValue args = JsonValue::array();
    for (const auto& a : stdio->args) args.push_back(a);
    out.insert("args", std::move(args));
    out.insert("env", string_map(stdio->env));
  } else {
    const auto& remote = s.transport.index() == 1 ? std::get<SseTransport>(s.transport).url
                                                  : std::get<HttpTransport>(s.transport).url;
    const auto& headers = s.transport.index() == 1 ? std::get<SseTransport>(s.transport).headers
                                                   : std::get<HttpTransport>(s.transport).headers;
    out.insert("url", remote);
    out.insert("headers", string_map(headers));
  }
  out.insert("enabled", s.enabled);
  if (s.registry_entry) out.insert("registry_slug", s.registry_entry->slug);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> packs;
  std::string vendor = "unknown";
  DiscoveryOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--pack") {
      const char* v = value();
      if (!v) return usage("--pack needs a file");
      packs.emplace_back(v);
    } else if (arg == "--vendor") {
      const char* v = value();
      if (!v) return usage("--vendor needs a text");
      vendor = v;
    } else if (arg == "--project-root") {
      const char* v = value();
      if (!v) return usage("--project-root needs a folder");
      options.project_root = v;
    } else {
      return usage("unknown argument " + arg);
    }
  }
  if (packs.empty()) return usage("no --pack given");
  // Discovery reports unreadable files only in its debug events.
  ::setenv(proxy_utils::kLogFilterEnv, "qv_ai_mcp_disco=debug", 0);
  auto log_writer = tool_support::log_to_stderr("mcp-discover");

  std::vector<DiscoveryAgent> agents;
  for (const std::string& file : packs) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "mcp-discover: cannot read " << file << "\n";
      return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    auto manifest = qnl_pack_loader::parse_pack_manifest(text.str());
    if (!manifest) {
      std::cerr << "mcp-discover: " << file << ": " << manifest.error().text();
      return 1;
    }
    for (const auto& entry : manifest->mcp_agents) {
      auto format = config_format_from_text(entry.config_format);
      if (!format) {
        std::cerr << "mcp-discover: unknown MCP config format '" << entry.config_format << "' of " << entry.entity_id
                  << "; skipped\n";
        continue;
      }
      agents.push_back(DiscoveryAgent{entry.entity_id, entry.project_paths, entry.global_paths, *format});
    }
  }

  JsonValue configs = JsonValue::array();
  for (DiscoveredConfig& c : discover_all_mcp_configs(agents, options)) {
    std::sort(c.servers.begin(), c.servers.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    JsonValue config = JsonValue::object();
    config.insert("agent", c.agent);
    config.insert("path", path_text(c.path));
    config.insert("scope", c.scope == ConfigScope::Global ? "global" : "project");
    JsonValue servers = JsonValue::array();
    for (const auto& s : c.servers) servers.push_back(server_json(s, vendor, c.agent));
    config.insert("servers", std::move(servers));
    configs.push_back(std::move(config));
  }
  std::cout << qnl_wire::to_json_text(configs, qnl_wire::JsonWriter::Style::Pretty) << "\n";
  return 0;
}
