#pragma once
// The command-and-control checks of `tarnu diagnostic` (and of the diagnostic bundle): open the
// channel's event stream with the device's identity headers and show what came back, send one
// heartbeat, and run the "channel.diagnostic" round trip, which shows whether the other side found
// this connection and its clock.
//
//   cli::FileSink out(stdout);
//   auto probe = co_await cli::probe_channel_events(out, http, base, device_id, instance_id, tenant);
//   if (!probe) ... "Channel diagnostics failed: " + probe.error().alternate()
//   co_await cli::channel_diagnostic_round_trip(out, "  ", *probe->channel, *probe->connected_since_ms);
//
// The probe hands back what a session that keeps the stream open needs: the headers, the events
// URL, the stream's answer when it connected (body unread), the channel and the shared clock of
// the last connect.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "cli/diagnostic_report.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/client.hpp"
#include "qnl_net/url.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/record.hpp"
#include "qv_ai_c2/agent_channel.hpp"

namespace cli {

// Milliseconds since 1970 of the last successful connect of the event stream.
using ConnectedSince = std::atomic<std::uint64_t>;

struct ChannelProbeResult {
  qnl_net::Headers extra_headers;  // x-tarnu-device-id, then x-tarnu-instance-id
  qnl_net::Url events_url;
  std::optional<qnl_net::ClientResponse> open_response;  // a 2xx answer, body unread
  std::shared_ptr<qv_ai_c2::AgentChannel> channel;
  std::shared_ptr<ConnectedSince> connected_since_ms;
};

// The channel's request limit in the diagnostic, and the bounds of reading a refused stream's body.
inline constexpr std::chrono::seconds kDiagnosticRequestLimit{5};
inline constexpr std::size_t kRefusedBodyLimit = 1024 * 1024;
inline constexpr std::chrono::seconds kRefusedBodyTime{10};

// Fails only when the events URL cannot be formed ("Failed to build /channel/events URL") or the
// channel cannot be created; everything else is printed and the probe goes on.
qnl_runtime::Task<qnl_error::Result<ChannelProbeResult>> probe_channel_events(
    ByteSink& out, const qnl_net::HttpClient& http, const qnl_net::Url& base_url, qnl_wire::Uuid device_id,
    qnl_wire::Uuid instance_id, std::optional<qnl_wire::Uuid> tenant_id);

// Sends one "agent.heartbeat" (uptime 0, the build's version text) and gives its line: "  → Heartbeat
// sent" (`ok` true) or "  ← Heartbeat failed: <error>".
struct HeartbeatOutcome {
  bool ok = false;
  std::string line;
};
qnl_runtime::Task<HeartbeatOutcome> send_diagnostic_heartbeat(qv_ai_c2::AgentChannel& channel);

// "→ Diagnostic requested", then the response block or "← Diagnostic request failed: <error>",
// every line after `indent`. Never fails.
qnl_runtime::Task<void> channel_diagnostic_round_trip(ByteSink& out, std::string indent, qv_ai_c2::AgentChannel& channel,
                                                      const ConnectedSince& connected_since_ms);

}  // namespace cli
