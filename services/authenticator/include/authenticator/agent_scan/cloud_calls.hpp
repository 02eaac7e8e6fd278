#pragma once
// The agent scan's two calls to the cloud proxy: the tenant's scan configuration and the scan
// submission.
//
//   auto config = co_await fetch_scan_config(cloud, handle);
//   if (auto* c = std::get_if<ScanConfigResponse>(&config)) ...;   // enabled, interval
//   auto status = co_await submit_agent_scan(cloud, handle, report);  // the status, body unread
//
// `fetch_scan_config`: GET api/agent/scan/config; 401 is `ScanConfigUnauthorized` (body unread);
// another status outside 2xx fails with "scan config fetch failed: <code> <reason>" ("599
// <unknown status code>"); a 2xx body must read as the configuration, both members required
// ("error decoding response body" over the reader's error). URL failures: "failed to build URL
// for api/agent/scan/config".
// `submit_agent_scan`: POST api/agent/scan with the report's compact JSON after "content-type:
// application/json". Failures: "failed to build agent scan URL", "failed to generate DPoP proof",
// "failed to submit agent scan to cloud proxy", each over its cause.

#include <cstdint>
#include <variant>

#include "authenticator/agent_scan/scan_report.hpp"
#include "authenticator/cloud_proxy/client.hpp"
#include "authenticator/cloud_proxy/records.hpp"
#include "qnl_error/error.hpp"
#include "qv_ai_core/session.hpp"

namespace authenticator {

struct ScanConfigUnauthorized {};
using ScanConfigOutcome = std::variant<ScanConfigResponse, ScanConfigUnauthorized, qnl_error::Error>;

qnl_runtime::Task<ScanConfigOutcome> fetch_scan_config(const CloudProxyClient& cloud, qv_ai_core::SessionHandle session);

qnl_runtime::Task<qnl_error::Result<std::uint16_t>> submit_agent_scan(const CloudProxyClient& cloud,
                                                                     qv_ai_core::SessionHandle session,
                                                                     const AgentScanReport& report);

}  // namespace authenticator
