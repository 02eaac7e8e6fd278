// The scan's hits grouped into detected agents, and their MCP servers.
#include <algorithm>
#include <unordered_set>

#include "proxy_utils/log.hpp"
#include "qv_ai_mcp_disco/cae_id.hpp"
#include "qv_ai_posture/pack_scanner.hpp"

namespace qv_ai_posture {
namespace {

namespace plog = proxy_utils::log;
constexpr const char* kTarget = "qv_ai_posture::pack_scanner";

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <class T, class F>
std::string joined(const std::vector<T>& items, F text) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += text(item);
  }
  return out;
}

// One agent from its groups; either may be missing.
DetectedAgent assemble_agent(const std::string& key, std::vector<InstallHit>* installs,
                             std::map<std::uint32_t, ProcessHit>* processes, const ProcessTable& table,
                             const std::optional<std::string>& product_name) {
  const InstallHit* first_install = installs && !installs->empty() ? &installs->front() : nullptr;
  const ProcessHit* first_process = processes && !processes->empty() ? &processes->begin()->second : nullptr;

  DetectedAgent agent;
  agent.catalog_id = key;
  std::string reference = first_install   ? first_install->cae_id
                          : first_process ? first_process->cae_id
                                          : std::string();
  agent.display_name = first_install   ? first_install->definition_title
                       : first_process ? first_process->definition_title
                                       : key;
  agent.vendor = agent_vendor_from_cae_id(reference);
  agent.category = classify_agent_category(reference, agent.display_name);

  if (installs) {
    for (InstallHit& hit : *installs) {
      agent.installations.push_back(AgentInstallation{std::move(hit.cae_id), "pack", std::move(hit.path), std::nullopt});
    }
  }
  if (processes) {
    std::unordered_set<std::uint32_t> members;
    for (const auto& [pid, hit] : *processes) members.insert(pid);
    for (auto& [pid, hit] : *processes) {
      AgentSession s;
      s.cae_id = std::move(hit.cae_id);
      s.user = std::move(hit.user);
      s.executable_path = std::move(hit.executable_path);
      s.binary_hash = std::move(hit.binary_hash);
      s.session_root_pid = session_root(table, pid, members);
      s.pid = pid;
      s.start_time = hit.start_time;
      s.launched_by_tarnu = product_name && has_ancestor_named(table, pid, *product_name);
      agent.sessions.push_back(std::move(s));
    }
  }
  if (!agent.sessions.empty() && plog::enabled(plog::Level::Debug, kTarget)) {
    TLOG_DEBUG(kTarget, "agent running", plog::field("agent", agent.display_name),
               plog::field("pids", joined(agent.sessions, [](const AgentSession& s) { return std::to_string(s.pid); })));
  }
  if (!agent.installations.empty() && plog::enabled(plog::Level::Debug, kTarget)) {
    TLOG_DEBUG(kTarget, "agent installed", plog::field("agent", agent.display_name),
               plog::field("paths", joined(agent.installations, [](const AgentInstallation& i) { return i.path; })));
  }
  return agent;
}

}  // namespace

std::string agent_vendor_from_cae_id(std::string_view cae_id) {
  std::size_t piece = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= cae_id.size(); ++i) {
    if (i == cae_id.size() || cae_id[i] == ':') {
      if (piece == 3) {
        std::string_view fourth = cae_id.substr(start, i - start);
        return fourth.empty() ? "unknown" : std::string(fourth);
      }
      ++piece;
      start = i + 1;
    }
  }
  return "unknown";
}

AgentCategory classify_agent_category(std::string_view cae_id, std::string_view display_name) {
  const std::string n = lower_ascii(display_name);
  const std::string c = lower_ascii(cae_id);
  if (n.find("desktop") != std::string::npos || c.find("desktop") != std::string::npos) return AgentCategory::DesktopApp;
  if (n.find("ide") != std::string::npos || c.find("-ide") != std::string::npos) return AgentCategory::IdePlugin;
  if (n.find("terminal") != std::string::npos) return AgentCategory::Terminal;
  if (n.find("runtime") != std::string::npos || n.find("ollama") != std::string::npos) return AgentCategory::LocalRuntime;
  return AgentCategory::CliTool;
}

std::vector<DetectedAgent> pack_scanner_group(std::vector<InstallHit> install_hits, std::vector<ProcessHit> process_hits,
                                              const ProcessTable& table, const std::optional<std::string>& product_name) {
  // Keys in order of first appearance: installed agents, then agents only running.
  std::vector<std::string> keys;
  std::unordered_map<std::string, std::vector<InstallHit>> installs;
  std::unordered_map<std::string, std::map<std::uint32_t, ProcessHit>> processes;
  for (InstallHit& hit : install_hits) {
    auto [it, fresh] = installs.try_emplace(hit.definition_id);
    if (fresh) keys.push_back(hit.definition_id);
    it->second.push_back(std::move(hit));
  }
  for (ProcessHit& hit : process_hits) {
    auto [it, fresh] = processes.try_emplace(hit.definition_id);
    if (fresh && !installs.contains(hit.definition_id)) keys.push_back(hit.definition_id);
    std::uint32_t pid = hit.pid;
    it->second.try_emplace(pid, std::move(hit));  // the first hit of a pid wins
  }

  std::vector<DetectedAgent> agents;
  agents.reserve(keys.size());
  for (const std::string& key : keys) {
    auto i = installs.find(key);
    auto p = processes.find(key);
    agents.push_back(assemble_agent(key, i == installs.end() ? nullptr : &i->second,
                                    p == processes.end() ? nullptr : &p->second, table, product_name));
  }
  TLOG_DEBUG(kTarget, "PackScanner: grouping complete", plog::field("detected_agents", agents.size()));
  return agents;
}

std::optional<qv_ai_mcp_disco::DiscoveryAgent> mcp_discovery_target(const McpAgentsByEntity& entries,
                                                                    const std::string& catalog_id) {
  auto it = entries.find(catalog_id);
  if (it == entries.end()) return std::nullopt;
  const qnl_pack_loader::RawMcpAgent& entry = it->second;
  auto format = qv_ai_mcp_disco::config_format_from_text(entry.config_format);
  if (!format) {
    TLOG_WARN(kTarget, "PackScanner: unknown MCP config format \u2014 skipping MCP discovery for this agent",
              plog::field("config_format", entry.config_format));
    return std::nullopt;
  }
  return qv_ai_mcp_disco::DiscoveryAgent{catalog_id, entry.project_paths, entry.global_paths, *format};
}

std::vector<DetectedAgent> attach_mcp_servers(const McpAgentsByEntity& entries, std::vector<DetectedAgent> agents) {
  std::vector<qv_ai_mcp_disco::DiscoveryAgent> targets;
  for (const DetectedAgent& agent : agents) {
    if (agent.installations.empty()) continue;
    if (auto target = mcp_discovery_target(entries, agent.catalog_id)) targets.push_back(std::move(*target));
  }
  if (targets.empty()) return agents;
  std::vector<qv_ai_mcp_disco::DiscoveredConfig> configs =
      qv_ai_mcp_disco::discover_all_mcp_configs(targets, qv_ai_mcp_disco::DiscoveryOptions{});
  if (configs.empty()) return agents;

  for (DetectedAgent& agent : agents) {
    for (qv_ai_mcp_disco::DiscoveredConfig& config : configs) {
      if (config.agent != agent.catalog_id) continue;
      std::string path = qv_ai_mcp_disco::path_text(config.path);
      for (qv_ai_mcp_disco::DiscoveredServer& server : config.servers) {
        McpServerRecord r;
        r.id = qv_ai_mcp_disco::mcp_server_cae_id(agent.vendor, agent.catalog_id, server.name, server.transport);
        r.name = server.name;
        r.config_path = path;
        if (server.registry_entry) r.registry_slug = server.registry_entry->slug;
        r.transport = std::move(server.transport);
        r.enabled = server.enabled;
        agent.mcp_servers.push_back(std::move(r));
      }
    }
  }
  return agents;
}

}  // namespace qv_ai_posture
