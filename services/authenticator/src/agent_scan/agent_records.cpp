#include "authenticator/agent_scan/agent_records.hpp"

#include "proxy_utils/log.hpp"

namespace authenticator {

namespace {

namespace plog = proxy_utils::log;
namespace pe = qnl_posture_evidence;
namespace pa = qv_ai_posture;
namespace md = qv_ai_mcp_disco;
constexpr std::string_view kTarget = "authenticator::agent_scan";

using StringMap = std::map<std::string, std::string>;

template <class M>
std::optional<StringMap> unless_empty(const M& m) {
  if (m.empty()) return std::nullopt;
  return StringMap(m.begin(), m.end());
}

DiscoveredMcpServer server_entry(const pa::McpServerRecord& s, const std::string& agent_id) {
  DiscoveredMcpServer out;
  out.mcp_id = s.id;
  out.agent_id = agent_id;
  out.name = s.name;
  out.enabled = s.enabled;
  out.registry_slug = s.registry_slug;
  out.config_path = s.config_path;
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, md::StdioTransport>) {
          out.transport_type = McpTransportType::Stdio;
          out.command = t.command;
          if (!t.args.empty()) out.args = t.args;
          out.env = unless_empty(t.env);
        } else {
          out.transport_type = std::is_same_v<T, md::SseTransport> ? McpTransportType::Sse : McpTransportType::Http;
          out.url = t.url;
          out.headers = unless_empty(t.headers);
        }
      },
      static_cast<const md::ServerTransport::variant_type&>(s.transport));
  return out;
}

pe::DetectedEntity server_entity(const pa::McpServerRecord& s) {
  pe::DetectedEntity e;
  e.entity_class = "mcp_server";
  e.cae_id = s.id;
  e.definition_id = s.registry_slug.value_or(s.name);
  e.definition_title = s.name;
  e.config_path = s.config_path;
  e.transport_type = std::string(md::transport_word(s.transport));
  std::visit(
      [&](const auto& t) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(t)>, md::StdioTransport>) e.endpoint_url = t.url;
      },
      static_cast<const md::ServerTransport::variant_type&>(s.transport));
  return e;
}

}  // namespace

std::optional<std::string> agent_entity_key(const pa::DetectedAgent& agent) {
  if (!agent.installations.empty()) return agent.installations.front().cae_id;
  if (!agent.sessions.empty()) return agent.sessions.front().cae_id;
  return std::nullopt;
}

std::string agent_identifier(std::string_view entity_key, const std::string& catalog_id) {
  std::size_t start = 0;
  for (int piece = 0; piece < 4; ++piece) {
    const auto colon = entity_key.find(':', start);
    if (colon == std::string_view::npos) return catalog_id;
    start = colon + 1;
  }
  return std::string(entity_key.substr(start, entity_key.find(':', start) - start));
}

AgentScanReport build_scan_submission(const pa::PackScanResult& result) {
  AgentScanReport out;
  out.scanned_at = result.scanned_at;
  out.os_family = static_cast<qv_ai_domain::OsFamily>(result.os_family);
  out.scan_duration = result.scan_duration_ms;
  for (const auto& agent : result.detected_agents) {
    const std::string id = agent_identifier(agent_entity_key(agent).value_or(agent.catalog_id), agent.catalog_id);
    out.detected_agents.push_back(DetectedAgent{id, agent.display_name, agent.vendor, to_string(agent.category)});
    for (const auto& i : agent.installations) out.agents.push_back(ScannedAgent{i.cae_id});
    for (const auto& s : agent.sessions) {
      out.sessions.push_back(AgentSession{s.cae_id, s.pid, s.user, s.start_time, s.executable_path, s.launched_by_tarnu,
                                          s.binary_hash, s.session_root_pid});
    }
    for (const auto& s : agent.mcp_servers) out.mcp_servers.push_back(server_entry(s, id));
  }
  return out;
}

std::vector<AgentSignals> resolve_agent_entity_id(const pa::PackScanResult& result) {
  std::vector<AgentSignals> out;
  out.reserve(result.detected_agents.size());
  for (const auto& agent : result.detected_agents) {
    auto key = agent_entity_key(agent);
    if (!key) {
      TLOG_WARN(kTarget,
                "Agent has no installation or session; falling back to catalog_id as cae_id — entity deduplication "
                "may break",
                plog::field("catalog_id", agent.catalog_id), plog::field("display_name", agent.display_name));
      key = agent.catalog_id;
    }
    AgentSignals signals;
    pe::DetectedEntity self;
    self.entity_class = "ai_agent";
    self.cae_id = *key;
    self.definition_id = agent_identifier(*key, agent.catalog_id);
    self.definition_title = agent.display_name;
    signals.entities.push_back(std::move(self));
    for (const auto& s : agent.mcp_servers) signals.entities.push_back(server_entity(s));
    for (const auto& s : agent.sessions) {
      signals.sessions.push_back(pe::ProcessSession{s.pid, *key, s.executable_path, s.binary_hash,
                                                    s.start_time.value_or(result.scanned_at), s.session_root_pid});
    }
    out.push_back(std::move(signals));
  }
  return out;
}

}  // namespace authenticator
