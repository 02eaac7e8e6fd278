#pragma once
// One agent scan: the active packs loaded and compiled, a lightweight policy built from them (the
// ancestry layer and the path-pattern layers only, the packs' entity definitions, a fresh identity
// cache), the pack scanner run over the host with the service's policy for installations and the
// lightweight one for processes, a summary logged, the result submitted to the cloud, then the
// evidence: one signals bundle per detected agent in one batch, and the configuration files the
// packs' collection targets name in one file-contents bundle (agent_scan/signals.hpp).
//
//   ScanRunOutcome outcome = co_await run_agent_scan(std::move(request));
//
// Ends with an error only when the packs cannot be loaded ("load detection packs: <error>"), the
// posture backend cannot be made ("posture backend: <error>") or the submission cannot be sent;
// with `ScanRunUnauthorized` on a 401 to the submission (no evidence is sent then). The evidence
// steps never fail the run. Without a pack store it does nothing (DEBUG "No pack store available;
// skipping scan"). Events (authenticator::agent_scan): INFO "Starting enrollment-triggered agent
// scan" / DEBUG "Starting periodic agent scan", WARN "Pack store has no file collection targets;
// config file scan skipped — ensure pack data is seeded in the backend", INFO "Enrollment-triggered
// scan completed" / DEBUG "Periodic scan completed" {found, sessions, mcp_servers, duration_ms},
// WARN "Cloud-proxy rejected agent scan submission" {status}.

#include <memory>

#include "authenticator/agent_scan/monitor.hpp"

namespace authenticator {

qnl_runtime::Task<ScanRunOutcome> run_agent_scan(ScanRunRequest request);

}  // namespace authenticator
