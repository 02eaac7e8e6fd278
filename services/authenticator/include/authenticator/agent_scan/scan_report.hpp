#pragma once
// The inventory the agent scan posts to the cloud proxy ("api/agent/scan"): the products looked
// for, the agents found, their running sessions, the MCP servers configured for them and the
// agents recognised. Only ever written:
//
//   std::string body = qnl_wire::to_json(report);
//   // {"scanned_at":"2026-01-02T12:00:00Z","os_family":"linux","scanned_products":[],"agents":[],
//   //  "sessions":[{"agent_id":"a","pid":42,"launched_by_tarnu":false}],"scan_duration":2}
//
// Absent optional members are left out, never null; `mcp_servers` and `detected_agents` are left
// out when empty; present empty lists and maps are written ([] and {}). Times are RFC 3339 UTC
// with 0, 3, 6 or 9 fraction digits.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qnl_wire/codec_in_source.hpp"
#include "qv_ai_domain/jose.hpp"

namespace authenticator {

enum class McpTransportType : std::uint8_t { Http, Sse, Stdio };

struct ScannedAgent {
  std::string agent_id;
  friend bool operator==(const ScannedAgent&, const ScannedAgent&) = default;
};

struct AgentSession {
  std::string agent_id;
  std::uint32_t pid = 0;
  std::optional<std::string> user;
  std::optional<qnl_wire::UtcTimestamp> start_time;
  std::optional<std::string> executable_path;
  bool launched_by_tarnu = false;
  std::optional<std::string> binary_hash;
  std::optional<std::uint32_t> session_root_pid;
  friend bool operator==(const AgentSession&, const AgentSession&) = default;
};

struct DiscoveredMcpServer {
  std::string mcp_id;
  std::string agent_id;
  std::string name;
  bool enabled = false;
  McpTransportType transport_type = McpTransportType::Stdio;
  std::optional<std::string> url;
  std::optional<std::string> command;
  std::optional<std::vector<std::string>> args;
  std::optional<std::map<std::string, std::string>> env;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::string> registry_slug;
  std::string config_path;
  friend bool operator==(const DiscoveredMcpServer&, const DiscoveredMcpServer&) = default;
};

struct DetectedAgent {
  std::string id;
  std::string display_name;
  std::string vendor;
  std::string category;
  friend bool operator==(const DetectedAgent&, const DetectedAgent&) = default;
};

struct AgentScanReport {
  qnl_wire::UtcTimestamp scanned_at;
  qv_ai_domain::OsFamily os_family = qv_ai_domain::OsFamily::Linux;
  std::vector<std::string> scanned_products;
  std::vector<ScannedAgent> agents;
  std::vector<AgentSession> sessions;
  std::vector<DiscoveredMcpServer> mcp_servers;
  std::vector<DetectedAgent> detected_agents;
  std::uint64_t scan_duration = 0;  // milliseconds
  friend bool operator==(const AgentScanReport&, const AgentScanReport&) = default;
};

// Whole milliseconds of a scan's duration, half a millisecond rounding up (1.4999 ms: 1; 1.5: 2).
std::uint64_t scan_duration_ms(std::chrono::nanoseconds elapsed);

}  // namespace authenticator

QNL_WIRE_CODEC_IN_SOURCE(authenticator::McpTransportType);
QNL_WIRE_CODEC_IN_SOURCE(authenticator::ScannedAgent);
QNL_WIRE_CODEC_IN_SOURCE(authenticator::AgentSession);
QNL_WIRE_CODEC_IN_SOURCE(authenticator::DiscoveredMcpServer);
QNL_WIRE_CODEC_IN_SOURCE(authenticator::DetectedAgent);
QNL_WIRE_CODEC_IN_SOURCE(authenticator::AgentScanReport);

#define AUTH_SCAN_F(T, m) qnl_wire::field<&authenticator::T::m>(#m)

template <>
inline constexpr auto qnl_wire::schema<authenticator::McpTransportType> =
    qnl_wire::unit_enum<authenticator::McpTransportType>("McpTransportType", "http", "sse", "stdio");
template <>
inline constexpr auto qnl_wire::schema<authenticator::ScannedAgent> =
    qnl_wire::record<authenticator::ScannedAgent>("ScannedAgent", AUTH_SCAN_F(ScannedAgent, agent_id));
template <>
inline constexpr auto qnl_wire::schema<authenticator::AgentSession> = qnl_wire::record<authenticator::AgentSession>(
    "AgentSession", AUTH_SCAN_F(AgentSession, agent_id), AUTH_SCAN_F(AgentSession, pid),
    AUTH_SCAN_F(AgentSession, user).omit_if_absent(), AUTH_SCAN_F(AgentSession, start_time).omit_if_absent(),
    AUTH_SCAN_F(AgentSession, executable_path).omit_if_absent(), AUTH_SCAN_F(AgentSession, launched_by_tarnu),
    AUTH_SCAN_F(AgentSession, binary_hash).omit_if_absent(), AUTH_SCAN_F(AgentSession, session_root_pid).omit_if_absent());
template <>
inline constexpr auto qnl_wire::schema<authenticator::DiscoveredMcpServer> =
    qnl_wire::record<authenticator::DiscoveredMcpServer>(
        "DiscoveredMcpServer", AUTH_SCAN_F(DiscoveredMcpServer, mcp_id), AUTH_SCAN_F(DiscoveredMcpServer, agent_id),
        AUTH_SCAN_F(DiscoveredMcpServer, name), AUTH_SCAN_F(DiscoveredMcpServer, enabled),
        AUTH_SCAN_F(DiscoveredMcpServer, transport_type), AUTH_SCAN_F(DiscoveredMcpServer, url).omit_if_absent(),
        AUTH_SCAN_F(DiscoveredMcpServer, command).omit_if_absent(), AUTH_SCAN_F(DiscoveredMcpServer, args).omit_if_absent(),
        AUTH_SCAN_F(DiscoveredMcpServer, env).omit_if_absent(), AUTH_SCAN_F(DiscoveredMcpServer, headers).omit_if_absent(),
        AUTH_SCAN_F(DiscoveredMcpServer, registry_slug).omit_if_absent(), AUTH_SCAN_F(DiscoveredMcpServer, config_path));
template <>
inline constexpr auto qnl_wire::schema<authenticator::DetectedAgent> = qnl_wire::record<authenticator::DetectedAgent>(
    "DetectedAgent", AUTH_SCAN_F(DetectedAgent, id), AUTH_SCAN_F(DetectedAgent, display_name),
    AUTH_SCAN_F(DetectedAgent, vendor), AUTH_SCAN_F(DetectedAgent, category));
template <>
inline constexpr auto qnl_wire::schema<authenticator::AgentScanReport> = qnl_wire::record<authenticator::AgentScanReport>(
    "AgentScanReport", AUTH_SCAN_F(AgentScanReport, scanned_at), AUTH_SCAN_F(AgentScanReport, os_family),
    AUTH_SCAN_F(AgentScanReport, scanned_products), AUTH_SCAN_F(AgentScanReport, agents),
    AUTH_SCAN_F(AgentScanReport, sessions), AUTH_SCAN_F(AgentScanReport, mcp_servers).omit_if_empty(),
    AUTH_SCAN_F(AgentScanReport, detected_agents).omit_if_empty(), AUTH_SCAN_F(AgentScanReport, scan_duration));

#undef AUTH_SCAN_F
