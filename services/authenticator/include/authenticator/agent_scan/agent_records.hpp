#pragma once
// What an agent scan reports of the pack scanner's result: the body of the scan submission, and
// per detected agent the entities and process sessions its signals bundle carries.
//
//   AgentScanReport report = build_scan_submission(result);     // POST api/agent/scan
//   std::vector<AgentSignals> signals = resolve_agent_entity_id(result);
//
// A detected agent's entity key is the `cae_id` of its first installation, else of its first
// session, else its `catalog_id`; its agent identifier is the fifth ':'-separated piece of that key
// (even when empty), or the `catalog_id` when the key has fewer than five pieces. Pure functions;
// the only event is WARN "Agent has no installation or session; falling back to catalog_id as
// cae_id — entity deduplication may break" {catalog_id, display_name} (authenticator::agent_scan).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authenticator/agent_scan/scan_report.hpp"
#include "authenticator/agent_scan/signals.hpp"
#include "qnl_posture_evidence/exec_signal_records.hpp"
#include "qv_ai_posture/pack_scanner.hpp"

namespace authenticator {

// The `cae_id` of the first installation, else of the first session; none without either.
std::optional<std::string> agent_entity_key(const qv_ai_posture::DetectedAgent& agent);
// The agent identifier of an entity key.
std::string agent_identifier(std::string_view entity_key, const std::string& catalog_id);

AgentScanReport build_scan_submission(const qv_ai_posture::PackScanResult& result);
std::vector<AgentSignals> resolve_agent_entity_id(const qv_ai_posture::PackScanResult& result);

}  // namespace authenticator
