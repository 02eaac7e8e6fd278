// The diagnostic's channel checks against the double of the local service: the event-stream
// probe, the heartbeat, the "channel.diagnostic" round trip and the keep-open session.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/channel_probe.hpp"
#include "cli/event_stream_session.hpp"
#include "cli/tree.hpp"
#include "local_service_double.hpp"
#include "qnl_runtime/race.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"
#include "term_style/style.hpp"

namespace {

using namespace std::chrono_literals;

const qnl_wire::Uuid kDevice = *qnl_wire::parse_uuid("cccccccc-3333-4333-8333-333333333333");
const qnl_wire::Uuid kInstance = *qnl_wire::parse_uuid("bbbbbbbb-2222-4222-8222-222222222222");

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string header(const qnl_wire::JsonValue& entry, std::string_view name) {
  for (const auto& h : entry.find("headers")->as_array()) {
    std::string key = h.as_array()[0].as_string();
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == name) return h.as_array()[1].as_string();
  }
  return "";
}

class ChannelProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { term_style::set_color_override(false); }
  void TearDown() override { term_style::set_color_override(std::nullopt); }

  qnl_net::Url base() const { return *qnl_net::Url::parse(svc.base_url()); }
  qnl_error::Result<cli::ChannelProbeResult> probe(cli::StringSink& out) {
    return rt.block_on(cli::probe_channel_events(out, http, base(), kDevice, kInstance, std::nullopt));
  }
  void diagnostic_reply(const char* reply) {
    svc.route(std::string(R"({"method":"POST","path":"/channel/messages","reply":)") + reply + "}");
  }
  // The request block every probe prints first.
  std::vector<std::string> request_block() const {
    return {"\u25CF Channel diagnostics",
            "\u25CF Connecting (SSE)",
            "  url: " + svc.base_url() + "channel/events",
            "  headers:",
            "    accept: text/event-stream",
            "    accept-encoding: identity",
            "    x-tarnu-device-id: cccccccc-3333-4333-8333-333333333333",
            "    x-tarnu-instance-id: bbbbbbbb-2222-4222-8222-222222222222"};
  }

  LocalServiceDouble svc;
  qnl_runtime::Runtime rt{2};
  qnl_net::HttpClient http = *qnl_net::HttpClient::create();
};

TEST_F(ChannelProbeTest, ConnectedStreamHeartbeatAndRoundTrip) {
  svc.route(R"({"method":"GET","path":"/channel/events","chunks":[]})");
  diagnostic_reply(R"({"result":{"server_time":"2026-12-17T10:00:00Z","connection_found":true}})");
  cli::StringSink out;
  auto r = probe(out);
  ASSERT_TRUE(r) << r.error().alternate();
  const auto lines = lines_of(out.text());
  const auto block = request_block();
  ASSERT_GT(lines.size(), block.size() + 3);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + block.size()), block);
  EXPECT_EQ(lines[block.size()], "\u25CF Connected (SSE)");
  EXPECT_EQ(lines[block.size() + 1], "  http_status: 200 OK");
  EXPECT_EQ(lines[block.size() + 2], "  http_version: HTTP/1.1");
  const std::vector<std::string> tail{"  \u2192 Heartbeat sent",
                                      "  \u2192 Diagnostic requested",
                                      "  \u2190 Diagnostic response",
                                      "    client_uptime_secs: <n>",
                                      "    connection:",
                                      "      connection_found: true",
                                      "      server:",
                                      "        server_time: 2026-12-17T10:00:00Z"};
  // The uptime counts whole seconds since the stream opened: a loaded machine can pass one.
  std::vector<std::string> got(lines.end() - tail.size(), lines.end());
  const std::string uptime_prefix = "    client_uptime_secs: ";
  ASSERT_EQ(got[3].rfind(uptime_prefix, 0), 0u) << got[3];
  const std::string secs = got[3].substr(uptime_prefix.size());
  EXPECT_TRUE(!secs.empty() && secs.find_first_not_of("0123456789") == std::string::npos) << got[3];
  got[3] = uptime_prefix + "<n>";
  EXPECT_EQ(got, tail) << out.text();
  EXPECT_TRUE(r->open_response.has_value());
  EXPECT_EQ(r->events_url.href(), svc.base_url() + "channel/events");

  auto gets = svc.requests("/channel/events");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(header(gets[0], "accept"), "text/event-stream");
  EXPECT_EQ(header(gets[0], "x-tarnu-device-id"), "cccccccc-3333-4333-8333-333333333333");
  auto posts = svc.requests("/channel/messages");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(header(posts[0], "x-tarnu-credential-id"), "00000000-0000-0000-0000-000000000000");
  auto beat = *qnl_wire::parse_json(posts[0].find("body")->as_string());
  EXPECT_EQ(beat.find("method")->as_string(), "agent.heartbeat");
  EXPECT_EQ(beat.find("params")->find("version")->as_string(), cli::kVersion);
  auto asked = *qnl_wire::parse_json(posts[1].find("body")->as_string());
  EXPECT_EQ(asked.find("params")->find("client_version")->as_string(), cli::kVersion);
}

TEST_F(ChannelProbeTest, RefusedStreamIsReportedAndTheChecksGoOn) {
  svc.route(R"({"method":"GET","path":"/channel/events","status":401,"body":"{\n  \"error\": \"denied\"\n}"})");
  svc.route(R"({"method":"POST","path":"/channel/messages","status":204})");  // never answers the request
  cli::StringSink out;
  auto r = probe(out);
  ASSERT_TRUE(r) << r.error().alternate();
  const auto lines = lines_of(out.text());
  const auto block = request_block();
  const std::vector<std::string> report{"\u25CF Channel events (SSE)",
                                        "  url: " + svc.base_url() + "channel/events",
                                        "  connected: yes",
                                        "  http_status: 401 Unauthorized",
                                        "  body_length: 23",
                                        "  body_preview: {\\n  \"error\": \"denied\"\\n}",
                                        "  headers:"};
  ASSERT_GT(lines.size(), block.size() + report.size());
  EXPECT_EQ(std::vector<std::string>(lines.begin() + block.size(), lines.begin() + block.size() + report.size()), report);
  EXPECT_EQ(out.text().find("Connected (SSE)"), std::string::npos);
  EXPECT_EQ(lines[lines.size() - 3], "  \u2192 Heartbeat sent");
  EXPECT_EQ(lines.back(), "  \u2190 Diagnostic request failed: Request timed out after 5s");
  EXPECT_FALSE(r->open_response.has_value());
  EXPECT_EQ(r->channel->pending().size(), 0u);
}

TEST_F(ChannelProbeTest, NothingListening) {
  svc.stop();
  cli::StringSink out;
  auto r = probe(out);
  ASSERT_TRUE(r) << r.error().alternate();
  const auto lines = lines_of(out.text());
  const auto block = request_block();
  ASSERT_EQ(lines.size(), block.size() + 7) << out.text();
  EXPECT_EQ(lines[block.size()], "\u25CF Channel events (SSE)");
  EXPECT_EQ(lines[block.size() + 2], "  connected: no");
  EXPECT_EQ(lines[block.size() + 3].rfind("  error: connect failed (no HTTP response): ", 0), 0u) << lines[block.size() + 3];
  EXPECT_EQ(lines[block.size() + 4].rfind("  \u2190 Heartbeat failed: HTTP error: ", 0), 0u) << lines[block.size() + 4];
  EXPECT_EQ(lines[block.size() + 5], "  \u2192 Diagnostic requested");
  EXPECT_EQ(lines[block.size() + 6].rfind("  \u2190 Diagnostic request failed: HTTP error: ", 0), 0u);
}

// The round trip's failure lines, one per way the other side answers.
TEST_F(ChannelProbeTest, RoundTripFailures) {
  qv_ai_c2::AgentChannelConfig config;
  config.base_url = base();
  config.version = std::string(cli::kVersion);
  config.request_timeout = 2s;
  auto channel = *qv_ai_c2::AgentChannel::create(std::move(config));
  const cli::ConnectedSince since{cli::now_unix_ms() + 60'000};  // ahead of the clock: uptime 0
  const struct {
    const char* route;
    std::string line;
  } rows[] = {
      {R"({"method":"POST","path":"/channel/messages","reply":{"error":{"code":-32601,"message":"x"}}})",
       "\u2190 Diagnostic request failed: RPC error: [-32601] x"},
      {R"({"method":"POST","path":"/channel/messages","reply":{"result":{"server_time":"t"}}})",
       "\u2190 Diagnostic request failed: Serialization error: missing field `connection_found`"},
      {R"({"method":"POST","path":"/channel/messages","status":503,"body":"busy"})",
       "\u2190 Diagnostic request failed: Connection failed: HTTP 503 Service Unavailable: busy"},
      {R"({"method":"POST","path":"/channel/messages","reply":{"result":["t",false]}})", "      server_time: t"},
  };
  for (const auto& row : rows) {
    svc.route(row.route);
    cli::StringSink out;
    rt.block_on(cli::channel_diagnostic_round_trip(out, "", *channel, since));
    const auto lines = lines_of(out.text());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "\u2192 Diagnostic requested");
    EXPECT_EQ(lines.back(), row.line) << row.route;
  }
  cli::StringSink out;
  rt.block_on(cli::channel_diagnostic_round_trip(out, "", *channel, since));
  EXPECT_NE(out.text().find("\n  client_uptime_secs: 0\n"), std::string::npos) << out.text();
}

// A thread-safe sink for the session's output.
class SharedSink final : public cli::ByteSink {
 public:
  void write(std::string_view bytes) override {
    std::lock_guard g(m_);
    text_.append(bytes);
  }
  std::string text() const {
    std::lock_guard g(m_);
    return text_;
  }

 private:
  mutable std::mutex m_;
  std::string text_;
};

qnl_runtime::Task<void> until(std::function<bool()> done) {
  while (!done()) co_await qnl_runtime::sleep(20ms);
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Two events, then silence: the watchdog ends the stream and the session connects again.
TEST_F(ChannelProbeTest, SessionShowsEventsAndReconnectsWhenIdle) {
  svc.route(R"({"method":"GET","path":"/channel/events","chunk_delay":0.2,)"
            R"("chunks":["data: {\"n\":1}\n\n","event: named\nid: 7\ndata: a\ndata: b\n\n"]})");
  cli::EventStreamSession session{{}, std::nullopt, *qnl_net::Url::parse(svc.base_url() + "channel/events"), http,
                                  std::make_shared<cli::ConnectedSince>(0), 1, true};
  session.extra_headers.add("x-tarnu-device-id", "cccccccc-3333-4333-8333-333333333333");
  SharedSink out, err;
  cli::SessionTimings timings{100ms, 100ms, 100ms, 500ms};
  auto running = cli::run_event_stream_session(std::move(session), out, err, timings);
  auto waiting = until([&] { return count(out.text(), "SSE connect start") >= 2; });
  rt.block_on(qnl_runtime::race(std::move(running), std::move(waiting)));

  const std::string text = out.text();
  EXPECT_NE(text.find("  \u2190 SSE event\n    event: message\n    data: {\"n\":1}\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  \u2190 SSE event\n    event: named\n    id: 7\n    data: a\\nb\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    status: 200 OK\n"), std::string::npos);
  EXPECT_NE(text.find(" SSE connected: HTTP 200 OK\n"), std::string::npos);
  EXPECT_NE(text.find(" SSE idle timeout (bytes_received="), std::string::npos);
  EXPECT_NE(text.find(" SSE stream ended (bytes_received="), std::string::npos);
  EXPECT_LT(text.find("SSE idle timeout"), text.find("SSE stream ended"));
  EXPECT_NE(text.find(" SSE bytes: len=15 hex=[64 61 74 61 3a 20 7b 22 6e 22 3a 31 7d 0a 0a] text=\"data: {\"n\":1}\\n\\n\"\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(header(svc.requests("/channel/events")[0], "x-tarnu-device-id"), "cccccccc-3333-4333-8333-333333333333");
}

TEST_F(ChannelProbeTest, SessionReportsRefusedConnectsWithDetails) {
  svc.route(R"({"method":"GET","path":"/channel/events","status":401,"body":"denied","content_type":"text/plain"})");
  cli::EventStreamSession session{{}, std::nullopt, *qnl_net::Url::parse(svc.base_url() + "channel/events"), http,
                                  std::make_shared<cli::ConnectedSince>(0), 0, false};
  SharedSink out, err;
  auto running = cli::run_event_stream_session(std::move(session), out, err, {100ms, 100ms, 100ms, 500ms});
  auto waiting = until([&] { return count(out.text(), "SSE connect start") >= 2; });
  rt.block_on(qnl_runtime::race(std::move(running), std::move(waiting)));
  EXPECT_EQ(lines_of(err.text()).front(), "  \u2717 SSE connect failed: HTTP 401 Unauthorized");
  EXPECT_NE(out.text().find(" SSE connect failed\n  \u2190 SSE error details\n    status: 401 Unauthorized\n"
                            "    body_length: 6\n    body_preview: denied\n    headers:\n"),
            std::string::npos)
      << out.text();
}

TEST_F(ChannelProbeTest, HeartbeatsAtTheIntervalAndReportsFailures) {
  svc.route(R"({"method":"POST","path":"/channel/messages","status":204})");
  qv_ai_c2::AgentChannelConfig config;
  config.base_url = base();
  config.request_timeout = 2s;
  auto channel = *qv_ai_c2::AgentChannel::create(std::move(config));
  SharedSink out, err;
  {
    auto beating = cli::run_diagnostic_heartbeat(100ms, channel, out, err);
    auto waiting = until([&] { return count(out.text(), "Heartbeat sent") >= 2; });
    rt.block_on(qnl_runtime::race(std::move(beating), std::move(waiting)));
  }
  EXPECT_EQ(lines_of(out.text()).front(), "  \u2192 Heartbeat sent");
  auto beat = *qnl_wire::parse_json(svc.requests("/channel/messages")[0].find("body")->as_string());
  EXPECT_EQ(qnl_wire::to_json_text(*beat.find("params")),
            std::string(R"({"uptime_secs":0,"version":")") + std::string(cli::kVersion) + "\"}");

  svc.route(R"({"method":"POST","path":"/channel/messages","status":503,"body":"busy"})");
  auto beating = cli::run_diagnostic_heartbeat(100ms, channel, out, err);
  auto waiting = until([&] { return count(err.text(), "Heartbeat failed") >= 2; });
  rt.block_on(qnl_runtime::race(std::move(beating), std::move(waiting)));
  EXPECT_EQ(lines_of(err.text()).front(),
            "  \u2190 Heartbeat failed: Connection failed: HTTP 503 Service Unavailable: busy");
}

TEST(ByteDump, FirstSixtyFourBytes) {
  EXPECT_EQ(cli::byte_dump_line("", "T", false), "  \u2190 T SSE bytes: len=0 hex=[] text=\"\"\n");
  EXPECT_EQ(cli::byte_dump_line("a\nb", "T", false), "  \u2190 T SSE bytes: len=3 hex=[61 0a 62] text=\"a\\nb\"\n");
  // 63 bytes and a two-byte character cut after its first byte.
  const std::string chunk = std::string(63, 'x') + "\u00e9" + std::string(35, 'y');
  const std::string line = cli::byte_dump_line(chunk, "T", false);
  EXPECT_NE(line.find("len=100 hex=["), std::string::npos);
  EXPECT_NE(line.find(" c3] text=\"" + std::string(63, 'x') + "\uFFFD\"\n"), std::string::npos) << line;
}

}  // namespace
