// The channel of a launch end to end: the double of the local service answers the flag, posture
// and runtime-log routes, the stand-in cloud serves the channel's event stream and messages.
// Periods are shortened; nothing asserts wall-clock time.
#include <gtest/gtest.h>

#include <future>
#include <set>
#include <thread>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "launcher/agent_run.hpp"
#include "launcher/c2_lifecycle.hpp"
#include "local_service_double.hpp"
#include "log_capture.hpp"
#include "stand_in.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_runtime_testing/eventually.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"
#include "term_style/style.hpp"

namespace {

using namespace std::chrono_literals;
using authenticator_testing::CloudProxyPeer;
using qnl_runtime_testing::eventually;
using qnl_wire::JsonValue;

const char* kCredential = "aaaaaaaa-1111-4111-8111-111111111111";
const char* kInstance = "bbbbbbbb-2222-4222-8222-222222222222";
const char* kDevice = "cccccccc-3333-4333-8333-333333333333";
const char* kTenant = "dddddddd-4444-4444-8444-444444444444";
const char* kVersion = "1.21.914 (stable)";
constexpr auto kHeartbeat = 300ms;

qnl_wire::Uuid uuid(const char* text) { return *qnl_wire::parse_uuid(text); }

bool logged(const std::string& line) {
  auto lines = LauncherLogCapture::lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
std::size_t logged_count(const std::string& line) {
  auto lines = LauncherLogCapture::lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class ChannelLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LauncherLogCapture::install();
    LauncherLogCapture::clear();
    term_style::set_color_override(false);
  }

  qv_ai_c2::AgentChannelConfig config() const {
    qv_ai_c2::AgentChannelConfig c;
    c.base_url = *qnl_net::Url::parse(cloud.base_url());
    c.version = kVersion;
    c.request_timeout = 5s;
    c.credential_id = uuid(kCredential);
    c.device_id = uuid(kDevice);
    c.instance_id = uuid(kInstance);
    c.tenant_id = uuid(kTenant);
    c.reconnect_after_end = 100ms;
    c.reconnect_after_failure = 100ms;
    return c;
  }
  void flag(int status, const char* body) {
    svc.route(std::string(R"({"method":"GET","path":"/api/agent/flags/agent_c2","status":)") + std::to_string(status) +
              R"(,"body":)" + qnl_wire::to_json_text(JsonValue(body)) + "}");
  }
  qnl_error::Result<launcher::ChannelHandle> connect(std::optional<JsonValue> posture = std::nullopt,
                                                     std::shared_ptr<const launcher::HandlerContext> context = nullptr) {
    return rt.block_on(launcher::connect_channel(client, config(), std::move(posture), std::move(context), timings));
  }
  // Shuts the channel down and waits until its four tasks have ended.
  void shutdown_and_join(launcher::ChannelHandle handle) {
    const std::vector<qnl_runtime::TaskHandle> tasks{handle.event_loop, handle.heartbeat, handle.posture_forwarding,
                                                     handle.runtime_logs};
    rt.block_on(launcher::shutdown_channel(std::move(handle)));
    for (const auto& t : tasks) rt.block_on(t.join());
  }
  // The messages the cloud received with that method, parsed.
  std::vector<JsonValue> sent(std::string_view method) const {
    std::vector<JsonValue> out;
    for (const auto& e : cloud.requests("channel/messages")) {
      auto m = qnl_wire::parse_json(e.find("body")->as_string());
      if (m && m->find("method") && m->find("method")->as_string() == method) out.push_back(std::move(*m));
    }
    return out;
  }
  // The runtime-log entries the cloud received, in order.
  std::vector<JsonValue> forwarded_entries() const {
    std::vector<JsonValue> out;
    for (auto& m : sent("agent.runtime_logs.pushed")) {
      for (const auto& e : m.find("params")->find("entries")->as_array()) out.push_back(e);
    }
    return out;
  }
  // Every request the double received on the channel's routes of the local service.
  std::size_t service_requests() const {
    return svc.requests("/api/agent/flags/agent_c2").size() + svc.requests("/posture/events").size() +
           svc.requests("/runtime-logs/events").size() + svc.requests("/posture/refresh").size() +
           svc.requests("/api/policy/evaluate").size();
  }
  // Cuts the channel's event stream and keeps the cloud refusing it until `bring_stream_back`.
  void take_stream_down(const launcher::ChannelHandle& handle) {
    ASSERT_TRUE(eventually([&] { return handle.channel->is_connected(); }));
    cloud.knob(R"({"route":"channel/events","status":503,"body":"down","times":100000})");
    cloud.channel_push(R"({"reset":true})");
    ASSERT_TRUE(eventually([&] { return !handle.channel->is_connected(); }));
  }
  void bring_stream_back(const launcher::ChannelHandle& handle) {
    cloud.knob(R"({"route":"channel/events","clear":true})");
    ASSERT_TRUE(eventually([&] { return handle.channel->is_connected(); }));
  }

  LocalServiceDouble svc;
  CloudProxyPeer cloud;
  launcher::AuthClient client = launcher::AuthClient::create(*qnl_net::Url::parse(svc.base_url()));
  launcher::ChannelTimings timings{kHeartbeat, 200ms, {100ms, 200ms}};
  qnl_runtime::Runtime rt{4};
};

TEST_F(ChannelLifecycleTest, FlagOffOrUnreadableSkipsTheChannel) {
  const struct {
    int status;
    const char* body;
  } answers[] = {{200, R"({"enabled":false})"}, {500, R"({"enabled":true})"}, {200, "enabled"}, {404, ""}};
  for (const auto& a : answers) {
    LauncherLogCapture::clear();
    flag(a.status, a.body);
    auto handle = connect(JsonValue::object());
    ASSERT_FALSE(handle) << a.body;
    EXPECT_EQ(handle.error().alternate(), "agent_c2 feature flag disabled");
    EXPECT_TRUE(logged("WARN launcher::c2::lifecycle: agent_c2 feature flag disabled, skipping C2 channel connection"))
        << a.body;
    EXPECT_FALSE(logged("INFO launcher::c2::lifecycle: Connecting to cloud channel")) << a.body;
  }
  auto asked = svc.requests("/api/agent/flags/agent_c2");
  ASSERT_EQ(asked.size(), 4u);
  bool credential_header = false;
  for (const auto& h : asked[0].find("headers")->as_array()) {
    if (h.as_array()[0].as_string() == "x-tarnu-credential-id") credential_header = h.as_array()[1].as_string() == kCredential;
  }
  EXPECT_TRUE(credential_header);
  // Nothing listening counts as off too.
  svc.stop();
  EXPECT_FALSE(connect());
  std::this_thread::sleep_for(3 * kHeartbeat);
  EXPECT_TRUE(cloud.log().empty());
}

TEST_F(ChannelLifecycleTest, PostureAndHeartbeatReachTheCloudUntilShutdown) {
  flag(200, R"({"enabled":true,"variant":"anything"})");
  svc.route(R"({"method":"GET","path":"/posture/events","chunks":[)"
            R"("event: other\ndata: {\"n\":0}\n\n",)"
            R"("event: posture.updated\ndata: not json\n\n",)"
            R"("event: posture.updated\ndata: {\"n\":2}\n\n"]})");
  auto handle = connect(*qnl_wire::parse_json(R"({"n":1})"));
  ASSERT_TRUE(handle) << handle.error().alternate();
  EXPECT_TRUE(logged("INFO launcher::c2::lifecycle: Channel connected to cloud"));
  EXPECT_TRUE(logged("DEBUG qv_ai_c2::agent::channel: Registered C2A handler method=posture.query"));
  EXPECT_FALSE(logged("DEBUG qv_ai_c2::agent::channel: Registered C2A handler method=session.terminate"));

  // The launch's posture first, then the stream's update; an update that is not a posture is
  // skipped with a warning and another event name is ignored.
  ASSERT_TRUE(eventually([&] { return sent("agent.posture.updated").size() >= 2; }));
  auto postures = sent("agent.posture.updated");
  EXPECT_EQ(qnl_wire::to_json_text(*postures[0].find("params")), R"({"posture":{"n":1}})");
  EXPECT_EQ(qnl_wire::to_json_text(*postures[1].find("params")), R"({"posture":{"n":2}})");
  const std::string source = std::string(R"({"tenant_id":")") + kTenant +
                             R"(","user_id":"00000000-0000-0000-0000-000000000000","device_id":")" + kDevice +
                             R"(","instance_id":")" + kInstance + R"("})";
  EXPECT_EQ(qnl_wire::to_json_text(*postures[0].find("meta")->find("source")), source);
  EXPECT_EQ(qnl_wire::to_json_text(*postures[1].find("meta")->find("source")), source);
  EXPECT_EQ(LauncherLogCapture::lines("Failed to decode posture SSE payload").size(), 1u);

  ASSERT_TRUE(eventually([&] { return !sent("agent.heartbeat").empty(); }));
  const auto beats = sent("agent.heartbeat");
  const auto* beat = beats[0].find("params");
  EXPECT_EQ(beat->find("version")->as_string(), kVersion);
  EXPECT_LT(beat->find("uptime_secs")->as_u64(), 3600u);

  shutdown_and_join(std::move(*handle));
  for (const char* line : {"DEBUG launcher::c2::lifecycle: Shutting down channel",
                           "INFO qv_ai_c2::agent::event_loop: Starting AgentChannel event loop",
                           "INFO qv_ai_c2::agent::channel: Shutting down AgentChannel",
                           "DEBUG launcher::c2::lifecycle: Channel shutdown complete",
                           "DEBUG launcher::c2::lifecycle: Channel event loop ended normally",
                           "DEBUG launcher::c2::lifecycle: Heartbeat task shutting down",
                           "DEBUG launcher::c2::lifecycle: Posture forwarding task shutting down",
                           "DEBUG launcher::c2::logs: Runtime log forwarding task shutting down"}) {
    EXPECT_TRUE(logged(line)) << line;
  }
  const auto cloud_seen = cloud.log().size();
  const auto service_seen = service_requests();
  std::this_thread::sleep_for(3 * kHeartbeat);
  EXPECT_EQ(cloud.log().size(), cloud_seen);
  EXPECT_EQ(service_requests(), service_seen);
}

// What is logged or streamed while the cloud's stream is down goes out once it is back: each
// entry once, numbered in order, the local service's snapshot sent again after its stream ended
// taking no place of its own.
TEST_F(ChannelLifecycleTest, RuntimeLogsQueuedWhileTheStreamIsDownGoOutOnce) {
  flag(200, R"({"enabled":true})");
  auto handle = connect();
  ASSERT_TRUE(handle) << handle.error().alternate();
  // The forwarder listens once its ingest asks the local service (no route yet: 404, again and again).
  ASSERT_TRUE(eventually([&] { return !svc.requests("/runtime-logs/events").empty(); }));
  take_stream_down(*handle);

  for (int i = 0; i < 30; ++i) TLOG_INFO("launcher::e2e", "launcher event " + std::to_string(i));
  for (const char* target : {"qv_ai_c2::e2e", "qnl_net::client", "launcher::c2::logs", "launcher::c2::lifecycle"}) {
    TLOG_INFO(target, "not forwarded");
  }
  std::string entries;
  for (int i = 0; i < 20; ++i) {
    entries += (i ? "," : "") + std::string(R"({"seq":)") + std::to_string(i + 1) +
               R"(,"ts":"2026-12-17T10:00:00.123456789Z","level":"info","target":"authenticator::api","message":"service entry )" +
               std::to_string(i) + "\"}";
  }
  const std::string snapshot = "event: runtime.logs.snapshot\ndata: {\"entries\":[" + entries + "]}\n\n";
  const std::string chunk = qnl_wire::to_json_text(JsonValue(snapshot));
  const auto served = [&] {
    std::size_t n = 0;
    for (const auto& r : svc.requests("/runtime-logs/events")) n += r.find("status") && r.find("status")->as_u64() == 200;
    return n;
  };
  // The snapshot, then the end of that stream; the subscription after it gets the same snapshot.
  svc.route(R"({"method":"GET","path":"/runtime-logs/events","end":true,"times":1,"chunks":[)" + chunk + "]}");
  ASSERT_TRUE(eventually([&] { return logged("DEBUG launcher::c2::logs: Authenticator runtime log stream ended, reconnecting"); }));
  svc.route(R"({"method":"GET","path":"/runtime-logs/events","chunks":[)" + chunk + "]}");
  ASSERT_TRUE(eventually([&] { return served() == 2; }));
  ASSERT_TRUE(eventually([] {
    return !LauncherLogCapture::lines("Holding runtime logs while channel is offline pending=50 dropped=0").empty();
  }));
  EXPECT_TRUE(sent("agent.runtime_logs.pushed").empty());

  bring_stream_back(*handle);
  ASSERT_TRUE(eventually([&] { return forwarded_entries().size() >= 50; }));
  std::this_thread::sleep_for(1s);  // room for anything sent twice to show
  auto got = forwarded_entries();
  ASSERT_EQ(got.size(), 50u);
  std::set<std::string> distinct;
  std::size_t from_launcher = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const auto& e = got[i];
    EXPECT_EQ(e.find("seq")->as_u64(), i + 1);
    distinct.insert(e.find("source")->as_string() + "|" + e.find("message")->as_string());
    if (e.find("source")->as_string() == "launcher") {
      ++from_launcher;
      EXPECT_EQ(e.find("target")->as_string(), "launcher::e2e");
    } else {
      EXPECT_EQ(e.find("source")->as_string(), "authenticator");
      EXPECT_EQ(e.find("ts")->as_string(), "2026-12-17T10:00:00.123456789Z");
    }
  }
  EXPECT_EQ(distinct.size(), 50u);
  EXPECT_EQ(from_launcher, 30u);
  shutdown_and_join(std::move(*handle));
}

TEST_F(ChannelLifecycleTest, OldestRuntimeLogsDroppedWhileTheStreamIsDown) {
  flag(200, R"({"enabled":true})");
  auto handle = connect();
  ASSERT_TRUE(handle) << handle.error().alternate();
  ASSERT_TRUE(eventually([&] { return !svc.requests("/runtime-logs/events").empty(); }));
  take_stream_down(*handle);
  for (int i = 0; i < 1500; ++i) TLOG_INFO("launcher::e2e", "launcher event " + std::to_string(i));
  ASSERT_TRUE(eventually([] {
    return !LauncherLogCapture::lines("Holding runtime logs while channel is offline pending=1000 dropped=500").empty();
  }));
  bring_stream_back(*handle);
  ASSERT_TRUE(eventually([&] { return forwarded_entries().size() >= 1000; }));
  std::this_thread::sleep_for(1s);
  auto got = forwarded_entries();
  ASSERT_EQ(got.size(), 1000u);
  EXPECT_EQ(got.front().find("message")->as_string(), "launcher event 500");
  EXPECT_EQ(got.front().find("seq")->as_u64(), 501u);
  EXPECT_EQ(got.back().find("message")->as_string(), "launcher event 1499");
  EXPECT_EQ(logged_count("WARN launcher::c2::logs: Dropped oldest runtime logs while channel was offline to cap "
                         "memory usage dropped_count=500"),
            1u);
  shutdown_and_join(std::move(*handle));
}

TEST_F(ChannelLifecycleTest, CloudRequestsReachTheHandlers) {
  flag(200, R"({"enabled":true})");
  svc.route(R"({"method":"POST","path":"/posture/refresh","status":200,"body":"{\"os_info\":{\"family\":\"linux\"}}"})");
  svc.route(R"({"method":"POST","path":"/api/policy/evaluate","status":200,"body":"{\"decision\":\"deny\",\"outputs\":null}"})");
  auto [tx, rx] = qnl_runtime::watch(false);
  auto termination = std::make_shared<qnl_runtime::WatchSender<bool>>(std::move(tx));
  auto context = std::make_shared<const launcher::HandlerContext>(
      launcher::HandlerContext{"claude", client, termination, uuid(kCredential), uuid(kInstance)});
  auto handle = connect(std::nullopt, context);
  ASSERT_TRUE(handle) << handle.error().alternate();
  ASSERT_TRUE(eventually([&] { return handle->channel->is_connected(); }));
  const auto reply = [&](const char* id) -> std::optional<JsonValue> {
    for (const auto& e : cloud.requests("channel/messages")) {
      auto m = qnl_wire::parse_json(e.find("body")->as_string());
      if (m && m->find("id") && qnl_wire::to_json_text(*m->find("id")) == id) return *m;
    }
    return std::nullopt;
  };

  // "Launch" is not the agent's launch: nothing reaches the service. Messages are handled in
  // order, so once the query after it is answered, the notification was handled.
  cloud.channel_push(R"({"message":{"jsonrpc":"2.0","method":"policy.changed","params":{"resource_type":"agent","action":"Launch"}}})");
  cloud.channel_push(R"({"message":{"jsonrpc":"2.0","method":"posture.query","id":5}})");
  ASSERT_TRUE(eventually([&] { return reply("5").has_value(); }));
  EXPECT_EQ(reply("5")->find("error")->find("code")->as_i64(), -32602);
  EXPECT_EQ(reply("5")->find("error")->find("message")->as_string(),
            "invalid type: null, expected struct PostureQueryParams");
  EXPECT_TRUE(svc.requests("/api/policy/evaluate").empty());
  EXPECT_FALSE(rx.has_changed());

  // A deny ends the session with the red policy notice.
  term_style::set_color_override(true);
  testing::internal::CaptureStderr();
  cloud.channel_push(R"({"message":{"jsonrpc":"2.0","method":"policy.changed","params":{"resource_type":"agent","action":"launch"}}})");
  const bool ended = eventually([&] { return rx.has_changed(); });
  const std::string err = testing::internal::GetCapturedStderr();
  term_style::set_color_override(false);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(rx.borrow());
  EXPECT_EQ(err, launcher::session_termination_notice("Session terminated: policy no longer permits this agent", true, true));
  EXPECT_EQ(svc.requests("/api/policy/evaluate").size(), 1u);

  testing::internal::CaptureStderr();
  cloud.channel_push(R"({"message":{"jsonrpc":"2.0","method":"session.terminate","params":{},"id":7}})");
  const bool answered = eventually([&] { return reply("7").has_value(); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\n\u25CF Session terminated from tenant UI\n");
  ASSERT_TRUE(answered);
  EXPECT_EQ(qnl_wire::to_json_text(*reply("7")), R"({"jsonrpc":"2.0","result":null,"id":7})");
  EXPECT_TRUE(rx.has_changed());
  shutdown_and_join(std::move(*handle));
}

// The cloud refusing the channel ends the event loop alone; the shutdown still completes and then
// every task ends.
TEST_F(ChannelLifecycleTest, ShutdownAfterTheCloudRefusedTheChannel) {
  flag(200, R"({"enabled":true})");
  cloud.knob(R"({"route":"channel/events","status":403,"body":"{\"code\":\"feature_flag_disabled\",\"flag\":\"agent_c2\"}"})");
  auto handle = connect();
  ASSERT_TRUE(handle) << handle.error().alternate();
  ASSERT_TRUE(eventually([&] { return handle->event_loop.finished(); }));
  EXPECT_TRUE(logged("INFO launcher::c2::lifecycle: C2 channel access denied: flag 'agent_c2' is disabled"));
  EXPECT_EQ(cloud.requests("channel/events").size(), 1u);
  const auto beats = sent("agent.heartbeat").size();
  ASSERT_TRUE(eventually([&] { return sent("agent.heartbeat").size() > beats; }));
  EXPECT_FALSE(handle->heartbeat.finished());
  EXPECT_FALSE(handle->posture_forwarding.finished());
  EXPECT_FALSE(handle->runtime_logs.finished());
  shutdown_and_join(std::move(*handle));
  const auto cloud_seen = cloud.log().size();
  std::this_thread::sleep_for(3 * kHeartbeat);
  EXPECT_EQ(cloud.log().size(), cloud_seen);
}

// The launch with the real channel: the cloud ends the running agent, the launch returns 1 and
// closes the channel, whose tasks then end.
class LaunchWithChannelTest : public StandInAgentTest {
 protected:
  LocalServiceDouble svc;
  CloudProxyPeer cloud;
};

TEST_F(LaunchWithChannelTest, CloudEndsTheRunningAgent) {
  LauncherLogCapture::install();
  LauncherLogCapture::clear();
  term_style::set_color_override(false);
  svc.route(R"({"method":"GET","path":"/api/agent/flags/agent_c2","status":200,"body":"{\"enabled\":true}"})");
  svc.route(R"({"method":"GET","path":"/posture/events","chunks":[": open\n\n"]})");
  launcher::LauncherChannelConnector connector(launcher::ChannelTimings{kHeartbeat, 200ms, {100ms, 200ms}},
                                               [this](qv_ai_c2::AgentChannelConfig& c) {
                                                 c.base_url = *qnl_net::Url::parse(cloud.base_url());
                                               });
  launcher::AgentLaunch l;
  l.program = "claude";
  l.client = launcher::AuthClient::create(*qnl_net::Url::parse(svc.base_url()));
  l.credential_id = uuid(kCredential);
  l.instance_id = uuid(kInstance);
  l.device_id = uuid(kDevice);
  l.tenant_id = uuid(kTenant);
  l.version = kVersion;
  l.prepared = launcher::PreparedProgram{};
  l.prepared->env = {{"STAND_IN_RECORD", record_.string()}, {"STAND_IN_SLEEP", "1"}};
  l.policy.decision = qv_ai_c2::PolicyDecision::Allow;
  l.posture = *qnl_wire::parse_json(R"({"n":1})");
  auto [tx, rx] = qnl_runtime::watch(false);
  l.termination_sender = std::make_shared<qnl_runtime::WatchSender<bool>>(std::move(tx));
  l.termination.emplace(rx);
  l.connector = &connector;

  qnl_runtime::Runtime rt{4};
  auto run = std::async(std::launch::async, [&rt, &l] { return rt.block_on(launcher::run_agent_launch(std::move(l))); });
  ASSERT_TRUE(wait_for_record());
  ASSERT_TRUE(eventually([&] { return cloud.channel_streams_opened() >= 1; }));
  testing::internal::CaptureStderr();
  cloud.channel_push(R"({"message":{"jsonrpc":"2.0","method":"session.terminate","params":{},"id":9}})");
  const auto ended = run.wait_for(30s);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(ended, std::future_status::ready);
  auto code = run.get();
  ASSERT_TRUE(code) << code.error().alternate();
  EXPECT_EQ(*code, 1);
  EXPECT_EQ(err, "\n\u25CF Session terminated from tenant UI\n");
  EXPECT_TRUE(logged("DEBUG launcher::c2::lifecycle: Channel shutdown complete"));
  for (const char* line : {"DEBUG launcher::c2::lifecycle: Channel event loop ended normally",
                           "DEBUG launcher::c2::lifecycle: Heartbeat task shutting down",
                           "DEBUG launcher::c2::lifecycle: Posture forwarding task shutting down",
                           "DEBUG launcher::c2::logs: Runtime log forwarding task shutting down"}) {
    EXPECT_TRUE(eventually([&] { return logged(line); })) << line;
  }
  bool replied = false;
  for (const auto& e : cloud.requests("channel/messages")) {
    replied = replied || e.find("body")->as_string() == R"({"jsonrpc":"2.0","result":null,"id":9})";
  }
  EXPECT_TRUE(replied);
}

}  // namespace
