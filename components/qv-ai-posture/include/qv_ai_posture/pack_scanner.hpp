#pragma once
// The pack scanner: the AI agent tools the rule packs describe, found on this host, installed and
// running, grouped into one detected agent per catalogued entity with its MCP servers.
//
//   PackScanner scanner(std::move(pack.path_pattern_rule_lists), std::move(pack.mcp_agents),
//                       install_policy, process_policy, /*os_family=*/0, "tarnu");
//   PackScanResult r = co_await scanner.scan(backend);       // never fails
//   r.detected_agents[0].installations[0].path;              // "/opt/acme/bin/acme-cli"
//   r.errors;                                                 // "[detection_failed] detection failed: ..."
//
// One scan: the filesystem pass expands the packs' `PathIn` globs and runs every existing path
// through the install policy, at most `max_parallel` evaluations at once (a glob can match
// thousands of files, each read and hashed); then the process pass runs every live process with
// an executable through the process policy, one after the other. The hits are grouped by the
// entity definition that matched (agents with installations first, then those only running, each
// in order of first appearance), and the agents with an installation and a managed MCP agent
// entry get the servers of their MCP configuration files. Nothing stops a scan: each failure is
// logged and recorded in `errors`. Log target `qv_ai_posture::pack_scanner`.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qnl_pack_loader/manifest.hpp"
#include "qnl_pack_store/compiled_pack.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/codec_in_source.hpp"
#include "qv_ai_mcp_disco/discovery.hpp"
#include "qv_ai_posture/backend.hpp"
#include "qv_ai_posture/detection.hpp"

namespace qv_ai_core {
class ExecPolicy;
}
namespace qnl_platform {
class Files;
}

namespace qv_ai_posture {

using qnl_pack_store::PathPatternRuleList;

struct InstallHit {
  std::string definition_id;
  std::string cae_id;
  std::string definition_title;
  std::string path;
  std::optional<std::string> binary_hash;
  friend bool operator==(const InstallHit&, const InstallHit&) = default;
};

struct ProcessHit {
  std::string definition_id;
  std::string cae_id;
  std::string definition_title;
  std::optional<std::string> executable_path;
  std::optional<std::string> user;
  std::optional<std::string> binary_hash;
  std::uint32_t pid = 0;
  std::optional<qnl_wire::UtcTimestamp> start_time;
  friend bool operator==(const ProcessHit&, const ProcessHit&) = default;
};

struct AgentInstallation {
  std::string cae_id;
  std::string source = "pack";
  std::string path;
  std::optional<std::string> reserved;
  friend bool operator==(const AgentInstallation&, const AgentInstallation&) = default;
};

struct AgentSession {
  std::string cae_id;
  std::string source = "pack";
  std::optional<std::string> user;
  std::optional<std::string> executable_path;
  std::optional<std::string> reserved1;
  std::optional<std::string> reserved2;
  std::optional<std::string> binary_hash;
  std::optional<std::uint32_t> session_root_pid;
  std::uint32_t pid = 0;
  std::optional<qnl_wire::UtcTimestamp> start_time;
  bool launched_by_tarnu = false;
  friend bool operator==(const AgentSession&, const AgentSession&) = default;
};

struct McpServerRecord {
  std::string id;  // the server's cae identifier
  std::string name;
  std::string config_path;
  std::optional<std::string> registry_slug;
  qv_ai_mcp_disco::ServerTransport transport;
  bool enabled = true;
  friend bool operator==(const McpServerRecord&, const McpServerRecord&) = default;
};

struct DetectedAgent {
  std::string catalog_id;  // the entity definition's id
  std::string display_name;
  std::string vendor;
  std::vector<AgentInstallation> installations;
  std::vector<AgentSession> sessions;
  std::vector<McpServerRecord> mcp_servers;
  AgentCategory category = AgentCategory::CliTool;
  friend bool operator==(const DetectedAgent&, const DetectedAgent&) = default;
};

struct PackScanResult {
  std::vector<DetectedAgent> detected_agents;
  std::vector<std::string> errors;
  std::uint64_t scan_duration_ms = 0;
  std::uint64_t error_count = 0;
  qnl_wire::UtcTimestamp scanned_at;
  std::uint8_t os_family = 0;  // 0 linux, 1 windows, 2 macos
};

// ---- the steps, each usable on its own ----

// The `PathIn` texts of every rule (through `Both` and `Any`), in order, each text once.
std::vector<std::string> collect_path_globs(const std::vector<PathPatternRuleList>& lists);
// The existing paths every glob matches, in glob order (a path matched twice is listed twice); an
// invalid glob is skipped with a debug event.
std::vector<std::string> expand_path_globs(const std::vector<std::string>& globs, qnl_platform::Files& files);

// The fourth ':'-separated piece when it is there and not empty, else "unknown".
std::string agent_vendor_from_cae_id(std::string_view cae_id);
AgentCategory classify_agent_category(std::string_view cae_id, std::string_view display_name);

// The hits grouped into agents: those with installations first, then those only running.
// `product_name` decides `launched_by_tarnu` (always false without one).
std::vector<DetectedAgent> pack_scanner_group(std::vector<InstallHit> install_hits, std::vector<ProcessHit> process_hits,
                                              const ProcessTable& table, const std::optional<std::string>& product_name);

using McpAgentsByEntity = std::unordered_map<std::string, qnl_pack_loader::RawMcpAgent>;

// The discovery request of an agent with a managed MCP agent entry of a known format; an unknown
// format is a warning and nothing.
std::optional<qv_ai_mcp_disco::DiscoveryAgent> mcp_discovery_target(const McpAgentsByEntity& entries,
                                                                    const std::string& catalog_id);
// The MCP servers of the agents that have an installation.
std::vector<DetectedAgent> attach_mcp_servers(const McpAgentsByEntity& entries, std::vector<DetectedAgent> agents);

// The light policy of the process pass: the ancestry layer (depth 5), one path-pattern layer per
// rule set of the pack and its entity definitions (nothing is hashed or scanned).
std::shared_ptr<const qv_ai_core::ExecPolicy> process_pass_policy(const qnl_pack_store::CompiledPack& pack);

// How many filesystem evaluations run at once by default: the hardware threads, 1 to 8.
std::size_t default_scan_parallelism();

class PackScanner {
 public:
  PackScanner(std::vector<PathPatternRuleList> path_pattern_rule_lists, std::vector<qnl_pack_loader::RawMcpAgent> mcp_agents,
              std::shared_ptr<const qv_ai_core::ExecPolicy> install_policy,
              std::shared_ptr<const qv_ai_core::ExecPolicy> process_policy, std::uint8_t os_family,
              std::optional<std::string> product_name, std::size_t max_parallel = default_scan_parallelism());

  qnl_runtime::Task<PackScanResult> scan(std::shared_ptr<const DetectionBackend> backend) const;

  const McpAgentsByEntity& mcp_agents_by_entity() const { return mcp_agents_by_entity_; }

 private:
  std::vector<PathPatternRuleList> path_pattern_rule_lists_;
  std::optional<std::string> product_name_;
  std::shared_ptr<const qv_ai_core::ExecPolicy> install_policy_;
  std::shared_ptr<const qv_ai_core::ExecPolicy> process_policy_;
  McpAgentsByEntity mcp_agents_by_entity_;  // by entity id; the last entry of an id wins
  std::uint8_t os_family_;
  std::size_t max_parallel_;
};

}  // namespace qv_ai_posture

QNL_WIRE_CODEC_IN_SOURCE(qv_ai_posture::AgentCategory);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_posture::AgentInstallation);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_posture::AgentSession);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_posture::McpServerRecord);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_posture::DetectedAgent);
QNL_WIRE_CODEC_IN_SOURCE(qv_ai_posture::PackScanResult);
