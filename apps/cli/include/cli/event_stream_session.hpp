#pragma once
// The live view of `tarnu diagnostic --keep-open`: a session that keeps the channel's event
// stream open and prints every event, reconnecting for ever (2 s after a failed connect, 1 s after
// a stream that ended, broke or fell idle), with an optional idle watchdog and a dump of the raw
// bytes; and a heartbeat at a fixed interval. Neither returns: the command aborts them.
//
//   cli::EventStreamSession s{probe.extra_headers, std::move(probe.open_response), probe.events_url,
//                             http, probe.connected_since_ms, 60, false};
//   runtime.spawn(cli::run_event_stream_session(std::move(s), out, err));
//
// Lines start with a coloured mark and, for milestones, the UTC time ("+00:00" form); events and
// milestones go to `out`, failures to `err`.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/channel_probe.hpp"
#include "cli/diagnostic_report.hpp"
#include "qnl_net/client.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qv_ai_c2/agent_channel.hpp"

namespace cli {

// The session's waits (tests shorten them).
struct SessionTimings {
  std::chrono::milliseconds after_failed_connect{2000};
  std::chrono::milliseconds after_stream{1000};
  std::chrono::milliseconds watchdog_tick{1000};
  std::chrono::milliseconds details_body{2000};  // the repeated request's body
};

struct EventStreamSession {
  qnl_net::Headers extra_headers;
  std::optional<qnl_net::ClientResponse> open_response;  // used by the first cycle only
  qnl_net::Url events_url;
  qnl_net::HttpClient http_client;
  std::shared_ptr<ConnectedSince> connected_since_ms;
  std::uint64_t idle_timeout_secs = 60;  // 0: no watchdog
  bool dump_bytes = false;
};

qnl_runtime::Task<void> run_event_stream_session(EventStreamSession session, ByteSink& out, ByteSink& err,
                                                 SessionTimings timings = {});

// "agent.heartbeat" every `interval` (the first one interval after the start; late ticks are
// made up at once), each outcome printed.
qnl_runtime::Task<void> run_diagnostic_heartbeat(std::chrono::milliseconds interval,
                                                 std::shared_ptr<qv_ai_c2::AgentChannel> channel, ByteSink& out,
                                                 ByteSink& err);

// "  ← <ts> SSE bytes: len=<n> hex=[..] text=\"..\"" for the first 64 bytes of a chunk.
std::string byte_dump_line(std::string_view chunk, std::string_view ts, bool color);

// The current UTC time, RFC 3339 with the offset "+00:00".
std::string rfc3339_now();

}  // namespace cli
