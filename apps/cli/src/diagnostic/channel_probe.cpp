#include "cli/channel_probe.hpp"

#include "cli/output.hpp"
#include "cli/tree.hpp"
#include "term_style/style.hpp"
#include "qnl_runtime/timeout.hpp"

namespace cli {

namespace {

using qnl_runtime::Task;

std::string cyan(std::string_view mark) { return term_style::paint(mark, {term_style::Style::Cyan}); }
std::string red(std::string_view mark) { return term_style::paint(mark, {term_style::Style::Red}); }

void write_header_lines(ByteSink& out, const HeaderPairs& pairs) {
  for (const auto& [name, value] : pairs) out.write("    " + name + ": " + value + "\n");
}

// A refused stream's answer for its report; the body is read within bounds (a server that keeps
// streaming an error body must not hold the diagnostic).
Task<ConnectivityResponse> refused_response(qnl_net::ClientResponse response) {
  ConnectivityResponse r;
  r.http_status = response.status();
  r.headers = header_text_pairs(response.headers());
  auto reading = qnl_runtime::with_timeout(kRefusedBodyTime, response.read_all(kRefusedBodyLimit));
  auto body = co_await std::move(reading);
  if (body && *body) {
    r.body_length = (*body)->size();
    if (!(*body)->empty()) r.body_preview = qnl_net::decode_text(**body, "utf-8");
  }
  co_return r;
}

}  // namespace

Task<qnl_error::Result<ChannelProbeResult>> probe_channel_events(ByteSink& out, const qnl_net::HttpClient& http,
                                                                 const qnl_net::Url& base_url, qnl_wire::Uuid device_id,
                                                                 qnl_wire::Uuid instance_id,
                                                                 std::optional<qnl_wire::Uuid> tenant_id) {
  using R = qnl_error::Result<ChannelProbeResult>;
  auto connected_since = std::make_shared<ConnectedSince>(now_unix_ms());
  out.write(cyan("\u25CF") + " Channel diagnostics\n");
  auto events_url = qnl_net::Url::parse("channel/events", base_url);
  if (!events_url) {
    co_return R(std::unexpected(
        qnl_error::Error::from(events_url.error()).context("Failed to build /channel/events URL")));
  }
  // UUID texts are always valid header values.
  qnl_net::Headers extra;
  extra.add("x-tarnu-device-id", qnl_wire::format_uuid(device_id));
  extra.add("x-tarnu-instance-id", qnl_wire::format_uuid(instance_id));

  out.write("\u25CF Connecting (SSE)\n");
  out.write("  url: " + events_url->href() + "\n");
  out.write("  headers:\n");
  out.write("    accept: text/event-stream\n");
  out.write("    accept-encoding: identity\n");
  write_header_lines(out, header_text_pairs(extra));

  qnl_net::ClientRequest request = qnl_net::ClientRequest::get(events_url->href());
  request.headers.add("Accept", "text/event-stream");
  request.headers.add("Accept-Encoding", "identity");
  for (const auto& [name, value] : extra) request.headers.add(name, value);
  auto sending = http.send(std::move(request));
  auto answer = co_await std::move(sending);

  std::optional<qnl_net::ClientResponse> open_response;
  if (!answer) {
    write_connection_report(out, "Channel events (SSE)", failed_connection_report(events_url->href(), answer.error()));
  } else if (answer->status() < 200 || answer->status() > 299) {
    auto reading = refused_response(std::move(*answer));
    ConnectivityResponse response = co_await std::move(reading);
    write_connection_report(out, "Channel events (SSE)",
                            ConnectionReport{events_url->href(), {}, std::move(response), std::nullopt});
  } else {
    out.write("\u25CF Connected (SSE)\n");
    out.write("  http_status: " + answer->status_line() + "\n");
    // The HTTP client speaks HTTP/1.1 only.
    out.write("  http_version: HTTP/1.1\n");
    const HeaderPairs headers = header_text_pairs(answer->headers());
    if (!headers.empty()) {
      out.write("  headers:\n");
      write_header_lines(out, headers);
    }
    open_response = std::move(*answer);
    connected_since->store(now_unix_ms());
  }

  qv_ai_c2::AgentChannelConfig config;
  config.base_url = base_url;
  config.version = std::string(kVersion);
  config.request_timeout = kDiagnosticRequestLimit;
  config.credential_id = qnl_wire::Uuid{};
  config.device_id = device_id;
  config.instance_id = instance_id;
  config.tenant_id = tenant_id.value_or(qnl_wire::Uuid{});
  auto created = qv_ai_c2::AgentChannel::create(std::move(config));
  if (!created) co_return R(std::unexpected(qnl_error::Error::from(std::move(created.error()))));
  std::shared_ptr<qv_ai_c2::AgentChannel> channel = std::move(*created);

  auto beating = send_diagnostic_heartbeat(*channel);
  const HeartbeatOutcome beat = co_await std::move(beating);
  out.write(beat.line);

  auto tripping = channel_diagnostic_round_trip(out, "  ", *channel, *connected_since);
  co_await std::move(tripping);
  co_return ChannelProbeResult{std::move(extra), std::move(*events_url), std::move(open_response), std::move(channel),
                               std::move(connected_since)};
}

Task<HeartbeatOutcome> send_diagnostic_heartbeat(qv_ai_c2::AgentChannel& channel) {
  qv_ai_c2::HeartbeatParams beat{0, std::string(kVersion)};
  auto sending = channel.notify(std::move(beat));
  auto sent = co_await std::move(sending);
  if (sent) co_return HeartbeatOutcome{true, "  " + cyan("\u2192") + " Heartbeat sent\n"};
  co_return HeartbeatOutcome{false, "  " + red("\u2190") + " Heartbeat failed: " + to_string(sent.error()) + "\n"};
}

Task<void> channel_diagnostic_round_trip(ByteSink& out, std::string indent, qv_ai_c2::AgentChannel& channel,
                                         const ConnectedSince& connected_since_ms) {
  out.write(indent + cyan("\u2192") + " Diagnostic requested\n");
  qv_ai_c2::ChannelDiagnosticParams params{std::string(kVersion)};
  auto asking = channel.request(std::move(params));
  auto answered = co_await std::move(asking);
  if (!answered) {
    out.write(indent + red("\u2190") + " Diagnostic request failed: " + to_string(answered.error()) + "\n");
    co_return;
  }
  const std::uint64_t now = now_unix_ms();
  const std::uint64_t since = connected_since_ms.load();
  const std::uint64_t uptime = now > since ? (now - since) / 1000 : 0;
  out.write(indent + cyan("\u2190") + " Diagnostic response\n");
  out.write(indent + "  client_uptime_secs: " + std::to_string(uptime) + "\n");
  out.write(indent + "  connection:\n");
  out.write(indent + "    connection_found: " + (answered->connection_found ? "true" : "false") + "\n");
  out.write(indent + "    server:\n");
  out.write(indent + "      server_time: " + answered->server_time + "\n");
}

}  // namespace cli
