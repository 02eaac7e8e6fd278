// The scanner's records, declared once (the pack-scan tool and the agent scan write them).
#include "qv_ai_posture/pack_scanner.hpp"

namespace qp = qv_ai_posture;

#define QP_F(T, m) qnl_wire::field<&qp::T::m>(#m)
#define QP_SCHEMA(T) \
  template <>        \
  inline constexpr auto qnl_wire::schema<qp::T>

QP_SCHEMA(AgentCategory) = qnl_wire::unit_enum<qp::AgentCategory>(
    "AgentCategory", "desktop_app", "cli_tool", "browser_extension", "ide_plugin", "terminal", "local_runtime");

QP_SCHEMA(AgentInstallation) = qnl_wire::record<qp::AgentInstallation>(
    "AgentInstallation", QP_F(AgentInstallation, cae_id), QP_F(AgentInstallation, source), QP_F(AgentInstallation, path),
    QP_F(AgentInstallation, reserved).omit_if_absent());

QP_SCHEMA(AgentSession) = qnl_wire::record<qp::AgentSession>(
    "AgentSession", QP_F(AgentSession, cae_id), QP_F(AgentSession, source), QP_F(AgentSession, user).omit_if_absent(),
    QP_F(AgentSession, executable_path).omit_if_absent(), QP_F(AgentSession, reserved1).omit_if_absent(),
    QP_F(AgentSession, reserved2).omit_if_absent(), QP_F(AgentSession, binary_hash).omit_if_absent(),
    QP_F(AgentSession, session_root_pid).omit_if_absent(), QP_F(AgentSession, pid),
    QP_F(AgentSession, start_time).omit_if_absent(), QP_F(AgentSession, launched_by_tarnu));

QP_SCHEMA(McpServerRecord) = qnl_wire::record<qp::McpServerRecord>(
    "McpServerRecord", QP_F(McpServerRecord, id), QP_F(McpServerRecord, name), QP_F(McpServerRecord, config_path),
    QP_F(McpServerRecord, registry_slug).omit_if_absent(), QP_F(McpServerRecord, transport),
    QP_F(McpServerRecord, enabled));

QP_SCHEMA(DetectedAgent) = qnl_wire::record<qp::DetectedAgent>(
    "DetectedAgent", QP_F(DetectedAgent, catalog_id), QP_F(DetectedAgent, display_name), QP_F(DetectedAgent, vendor),
    QP_F(DetectedAgent, installations), QP_F(DetectedAgent, sessions), QP_F(DetectedAgent, mcp_servers),
    QP_F(DetectedAgent, category));

QP_SCHEMA(PackScanResult) = qnl_wire::record<qp::PackScanResult>(
    "PackScanResult", QP_F(PackScanResult, detected_agents), QP_F(PackScanResult, errors),
    QP_F(PackScanResult, scan_duration_ms), QP_F(PackScanResult, error_count), QP_F(PackScanResult, scanned_at),
    QP_F(PackScanResult, os_family));

#undef QP_SCHEMA
#undef QP_F

QNL_WIRE_CODEC_DEFINE(qp::AgentCategory);
QNL_WIRE_CODEC_DEFINE(qp::AgentInstallation);
QNL_WIRE_CODEC_DEFINE(qp::AgentSession);
QNL_WIRE_CODEC_DEFINE(qp::McpServerRecord);
QNL_WIRE_CODEC_DEFINE(qp::DetectedAgent);
QNL_WIRE_CODEC_DEFINE(qp::PackScanResult);
