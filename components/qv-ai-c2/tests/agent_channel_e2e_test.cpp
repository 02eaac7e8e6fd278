// The agent channel against the stand-in cloud over real loopback HTTP: what it sends, how it
// answers the cloud's requests, its reconnection and its requests' replies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "proxy_utils/logging.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime_testing/eventually.hpp"
#include "qv_ai_c2/agent_channel.hpp"

using namespace qv_ai_c2;
using namespace std::chrono_literals;
using authenticator_testing::CloudProxyPeer;
using qnl_runtime::Task;

namespace {

// Counts the channel's log events by their message, for the whole test process.
class LogCapture final : public proxy_utils::log::Sink {
 public:
  static void install() {
    static bool done = [] {
      proxy_utils::LogSinks sinks;
      sinks.sinks.push_back(instance());
      return proxy_utils::install_logging(std::move(sinks), "qv_ai_c2=trace").has_value();
    }();
    (void)done;
  }
  static std::size_t count(std::string_view message) {
    std::lock_guard g(instance()->m_);
    std::size_t n = 0;
    for (const auto& s : instance()->messages_) n += s == message ? 1 : 0;
    return n;
  }
  void write(const proxy_utils::log::Event& event) override {
    for (const auto& f : event.fields) {
      if (f.name != "message") continue;
      if (const auto* text = std::get_if<std::string>(&f.value)) {
        std::lock_guard g(m_);
        messages_.push_back(*text);
      }
    }
  }

 private:
  static std::shared_ptr<LogCapture> instance() {
    static auto capture = std::make_shared<LogCapture>();
    return capture;
  }
  std::mutex m_;
  std::vector<std::string> messages_;
};

const char* kCredential = "11111111-1111-4111-8111-111111111111";
const char* kDevice = "22222222-2222-4222-8222-222222222222";
const char* kInstance = "33333333-3333-4333-8333-333333333333";

// The waits the channel asks for; each really waits a few milliseconds.
struct Sleeps {
  std::mutex m;
  std::vector<std::chrono::nanoseconds> asked;
  std::vector<std::chrono::nanoseconds> snapshot() {
    std::lock_guard g(m);
    return asked;
  }
};

AgentChannelConfig config_for(const std::string& base, std::shared_ptr<Sleeps> sleeps,
                              std::chrono::nanoseconds timeout = 5s) {
  AgentChannelConfig c;
  c.base_url = *qnl_net::Url::parse(base);
  c.version = "1.2.3";
  c.request_timeout = timeout;
  c.credential_id = *qnl_wire::parse_uuid(kCredential);
  c.device_id = *qnl_wire::parse_uuid(kDevice);
  c.instance_id = *qnl_wire::parse_uuid(kInstance);
  c.sleep = [sleeps](std::chrono::nanoseconds d) -> Task<void> {
    {
      std::lock_guard g(sleeps->m);
      sleeps->asked.push_back(d);
    }
    co_await qnl_runtime::sleep(5ms);
  };
  return c;
}

// The event loop on the runtime, its outcome in a future.
struct LoopRun {
  std::future<std::expected<void, ChannelError>> outcome;
};
LoopRun start_loop(qnl_runtime::Runtime& rt, std::shared_ptr<AgentChannel> ch) {
  auto promise = std::make_shared<std::promise<std::expected<void, ChannelError>>>();
  LoopRun run{promise->get_future()};
  rt.spawn([](std::shared_ptr<AgentChannel> ch,
              std::shared_ptr<std::promise<std::expected<void, ChannelError>>> p) -> Task<void> {
    auto r = co_await ch->run_event_loop();
    p->set_value(std::move(r));
  }(std::move(ch), promise));
  return run;
}

using qnl_runtime_testing::eventually;

std::string header(const qnl_wire::JsonValue& entry, std::string_view name) {
  std::string out;
  for (const auto& h : entry.find("headers")->as_array()) {
    const auto& pair = h.as_array();
    std::string key = pair[0].as_string();
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == name) out += (out.empty() ? "" : ",") + pair[1].as_string();
  }
  return out;
}

std::vector<std::string> posted_bodies(const CloudProxyPeer& cloud) {
  std::vector<std::string> out;
  for (const auto& e : cloud.requests("channel/messages")) out.push_back(e.find("body")->as_string());
  return out;
}

class AgentChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { LogCapture::install(); }
  qnl_runtime::Runtime rt{4};
  CloudProxyPeer cloud;
  std::shared_ptr<Sleeps> sleeps = std::make_shared<Sleeps>();

  std::shared_ptr<AgentChannel> channel(std::chrono::nanoseconds timeout = 5s) {
    auto ch = AgentChannel::create(config_for(cloud.base_url(), sleeps, timeout));
    EXPECT_TRUE(ch.has_value());
    return *ch;
  }
  void wait_connected(const std::shared_ptr<AgentChannel>& ch) {
    ASSERT_TRUE(eventually([&] { return ch->is_connected(); }));
  }
};

TEST_F(AgentChannelTest, OpensTheStreamWithTheIdentityAndAnswersUnknownMethods) {
  auto ch = channel();
  EXPECT_EQ(ch->events_url().href(), cloud.base_url() + "channel/events");
  auto loop = start_loop(rt, ch);
  wait_connected(ch);

  auto gets = cloud.requests("channel/events");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(header(gets[0], "accept"), "text/event-stream");
  EXPECT_EQ(header(gets[0], "x-tarnu-credential-id"), kCredential);
  EXPECT_EQ(header(gets[0], "x-tarnu-device-id"), kDevice);
  EXPECT_EQ(header(gets[0], "x-tarnu-instance-id"), kInstance);
  EXPECT_EQ(header(gets[0], "x-tarnu-version"), "1.2.3");
  EXPECT_EQ(header(gets[0], "last-event-id") + header(gets[0], "cache-control"), "");

  // Data that is not a message is warned about and skipped; the next event is still dispatched.
  const auto warned = LogCapture::count("Failed to parse SSE event as message");
  cloud.channel_push(R"({"raw":"data: keep-alive\n\n"})");
  cloud.channel_push(R"({"raw":"data: {\"jsonrpc\":\"2.0\"}\n\n"})");
  cloud.channel_push(R"({"message":{"jsonrpc":"2.0","method":"no.such","id":"r-1"}})");
  cloud.channel_push(R"({"message":{"jsonrpc":"2.0","method":"no.such","id":42}})");
  ASSERT_TRUE(eventually([&] { return posted_bodies(cloud).size() == 2; }));
  EXPECT_EQ(LogCapture::count("Failed to parse SSE event as message") - warned, 2u);

  const auto posts = cloud.requests("channel/messages");
  EXPECT_EQ(posts[0].find("body")->as_string(),
            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: no.such"},"id":"r-1"})");
  EXPECT_EQ(posts[1].find("body")->as_string(),
            R"({"jsonrpc":"2.0","error":{"code":-32601,"message":"Method not found: no.such"},"id":42})");
  EXPECT_EQ(header(posts[0], "content-type"), "application/json");
  EXPECT_EQ(header(posts[0], "x-tarnu-credential-id"), kCredential);
  EXPECT_EQ(header(posts[0], "x-tarnu-device-id"), kDevice);
  EXPECT_EQ(header(posts[0], "x-tarnu-instance-id"), kInstance);

  ch->shutdown();
  auto ended = loop.outcome.get();
  EXPECT_TRUE(ended.has_value());
  EXPECT_FALSE(ch->is_connected());
}

TEST_F(AgentChannelTest, ReconnectsAfterALostStreamAndKeepsSendingMeanwhile) {
  auto ch = channel();
  auto loop = start_loop(rt, ch);
  wait_connected(ch);

  // The cloud resets the stream: a new GET with the same headers after a requested 1 s.
  cloud.channel_push(R"({"reset":true})");
  ASSERT_TRUE(eventually([&] { return cloud.channel_streams_opened() == 2 && ch->is_connected(); }));
  auto gets = cloud.requests("channel/events");
  ASSERT_EQ(gets.size(), 2u);
  for (const char* h : {"accept", "x-tarnu-credential-id", "x-tarnu-device-id", "x-tarnu-instance-id", "x-tarnu-version"})
    EXPECT_EQ(header(gets[0], h), header(gets[1], h)) << h;
  EXPECT_EQ(sleeps->snapshot(), (std::vector<std::chrono::nanoseconds>{1s}));

  // While the stream is refused (503, then a clean end), notifications still reach the cloud and
  // every failed attempt waits 5 s.
  cloud.knob(R"({"route":"channel/events","status":503,"body":"busy","times":3})");
  cloud.channel_push(R"({"end":true})");
  for (int i = 0; i < 3; ++i) {
    auto sent = rt.block_on(ch->notify(HeartbeatParams{static_cast<std::uint64_t>(i), "1.2.3"}));
    EXPECT_TRUE(sent.has_value());
  }
  ASSERT_TRUE(eventually([&] { return cloud.channel_streams_opened() == 3 && ch->is_connected(); }));
  EXPECT_EQ(sleeps->snapshot(), (std::vector<std::chrono::nanoseconds>{1s, 1s, 5s, 5s, 5s}));
  EXPECT_GE(LogCapture::count("Failed to connect to SSE, retrying..."), 3u);
  const auto bodies = posted_bodies(cloud);
  ASSERT_EQ(bodies.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bodies[i], R"({"jsonrpc":"2.0","method":"agent.heartbeat","params":{"uptime_secs":)" + std::to_string(i) +
                             R"(,"version":"1.2.3"},"meta":{"source":{"tenant_id":"00000000-0000-0000-0000-000000000000",)"
                             R"("user_id":"00000000-0000-0000-0000-000000000000","device_id":")" +
                             kDevice + R"(","instance_id":")" + kInstance + R"("}}})");
  }
  ch->shutdown();
  EXPECT_TRUE(loop.outcome.get().has_value());
}

TEST_F(AgentChannelTest, EndsWhenRefusedOrWhenTheClientCannotHelp) {
  struct Row {
    const char* body;
    const char* error;
  };
  for (const Row& row : {Row{R"({"code":"feature_flag_disabled","flag":"agent_c2"})",
                             R"(Access denied: FeatureFlagDisabled { flag: "agent_c2" })"},
                         Row{"", "Access denied: AccessDenied"}}) {
    cloud.reset();
    cloud.knob(std::string(R"({"route":"channel/events","status":403,"body":)") +
               qnl_wire::to_json(qnl_wire::JsonValue(std::string(row.body))) + "}");
    auto ch = channel();
    auto ended = start_loop(rt, ch).outcome.get();
    ASSERT_FALSE(ended.has_value());
    EXPECT_TRUE(ended.error().get<ChannelError::Forbidden>());
    EXPECT_EQ(to_string(ended.error()), row.error);
    EXPECT_EQ(cloud.requests("channel/events").size(), 1u);
  }
  // A scheme the client does not speak: no retry.
  auto ftp = AgentChannel::create(config_for("ftp://127.0.0.1:1/", sleeps));
  ASSERT_TRUE(ftp.has_value());
  auto ended = start_loop(rt, *ftp).outcome.get();
  ASSERT_FALSE(ended.has_value());
  EXPECT_TRUE(ended.error().get<ChannelError::Http>());
  EXPECT_TRUE(sleeps->snapshot().empty());
}

TEST_F(AgentChannelTest, RetriesRefusedConnectionsEveryFiveSeconds) {
  const std::string base = cloud.base_url();
  cloud.stop();
  auto ch = AgentChannel::create(config_for(base, sleeps));
  ASSERT_TRUE(ch.has_value());
  auto loop = start_loop(rt, *ch);
  ASSERT_TRUE(eventually([&] { return sleeps->snapshot().size() >= 3; }));
  EXPECT_FALSE((*ch)->is_connected());
  (*ch)->shutdown();
  EXPECT_TRUE(loop.outcome.get().has_value());
  for (auto d : sleeps->snapshot()) EXPECT_EQ(d, 5s);
}

TEST_F(AgentChannelTest, DispatchesOneMessageAtATime) {
  auto ch = channel();
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  std::atomic<int> posts_seen_by_second{-1};
  rt.block_on(ch->register_handler("slow", [released](qnl_wire::JsonValue) -> Task<std::expected<qnl_wire::JsonValue, RpcError>> {
    co_await qnl_runtime::spawn_blocking([released] { released.wait(); });
    co_return qnl_wire::JsonValue(std::string("done"));
  }));
  rt.block_on(ch->register_handler("second", [&posts_seen_by_second, this](qnl_wire::JsonValue p)
                                                 -> Task<std::expected<qnl_wire::JsonValue, RpcError>> {
    posts_seen_by_second = static_cast<int>(co_await qnl_runtime::spawn_blocking([this] {
      return cloud.requests("channel/messages").size();
    }));
    co_return p;
  }));
  auto loop = start_loop(rt, ch);
  wait_connected(ch);
  cloud.channel_push(R"({"message":{"jsonrpc":"2.0","method":"slow","id":1}})");
  cloud.channel_push(R"({"message":{"jsonrpc":"2.0","method":"second","id":2}})");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(posts_seen_by_second.load(), -1);
  release->set_value();
  ASSERT_TRUE(eventually([&] { return posted_bodies(cloud).size() == 2; }));
  EXPECT_EQ(posts_seen_by_second.load(), 1);
  const auto bodies = posted_bodies(cloud);
  EXPECT_EQ(bodies[0], R"({"jsonrpc":"2.0","result":"done","id":1})");
  EXPECT_EQ(bodies[1], R"({"jsonrpc":"2.0","result":null,"id":2})");
  ch->shutdown();
  EXPECT_TRUE(loop.outcome.get().has_value());
}

TEST_F(AgentChannelTest, RequestsGetTheirRepliesFromTheAnswerOrTheStream) {
  auto ch = channel(500ms);
  auto loop = start_loop(rt, ch);
  wait_connected(ch);
  const auto diagnose = [&] { return rt.block_on(ch->request(ChannelDiagnosticParams{"1.2.3"})); };

  // In the POST's answer: no event stream needed.
  cloud.channel_reply(R"({"via":"post","response":{"result":{"server_time":"t1","connection_found":true}}})");
  auto in_answer = diagnose();
  ASSERT_TRUE(in_answer.has_value()) << to_string(in_answer.error());
  EXPECT_EQ(*in_answer, (ChannelDiagnosticResult{"t1", true}));
  // Later on the event stream.
  cloud.channel_reply(R"({"via":"stream","response":{"result":["t2",false]}})");
  auto on_stream = diagnose();
  ASSERT_TRUE(on_stream.has_value()) << to_string(on_stream.error());
  EXPECT_EQ(*on_stream, (ChannelDiagnosticResult{"t2", false}));
  // An error reply; a result that is not the record.
  cloud.channel_reply(R"({"via":"post","response":{"error":{"code":-32000,"message":"failed"}}})");
  auto rpc = diagnose();
  ASSERT_FALSE(rpc.has_value());
  EXPECT_EQ(to_string(rpc.error()), "RPC error: [-32000] failed");
  cloud.channel_reply(R"({"via":"post","response":{}})");
  auto missing = diagnose();
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().get<ChannelError::Serialization>());
  // Never answered: the configured time-out, and the entry is gone.
  auto never = diagnose();
  ASSERT_FALSE(never.has_value());
  EXPECT_EQ(to_string(never.error()), "Request timed out after 500ms");
  EXPECT_EQ(ch->pending().size(), 0u);

  // The loop ends while a request waits: Closed.
  auto waiting = std::async(std::launch::async, diagnose);
  ASSERT_TRUE(eventually([&] { return ch->pending().size() == 1; }));
  ch->shutdown();
  EXPECT_TRUE(loop.outcome.get().has_value());
  auto closed = waiting.get();
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(to_string(closed.error()), "Channel closed");
}

TEST_F(AgentChannelTest, SendReadsTheAnswer) {
  auto ch = channel(300ms);
  const auto send = [&](const char* knob) -> std::string {
    if (*knob) cloud.knob(knob);
    auto m = Message::notification("n", std::nullopt);
    auto r = rt.block_on(ch->send(std::move(m), 300ms));
    if (!r) return "error: " + to_string(r.error());
    return *r ? Message::to_json(**r) : "none";
  };
  EXPECT_EQ(send(""), "none");
  EXPECT_EQ(send(R"({"route":"channel/messages","status":200,"body":"","times":1})"), "none");
  EXPECT_EQ(send(R"({"route":"channel/messages","status":200,"body":"{}","content_type":"application/json","times":1})"),
            "error: Internal error: Invalid /channel/messages response body: missing field `jsonrpc` at line 1 column 2");
  EXPECT_EQ(send(R"({"route":"channel/messages","status":200,"body":"{\"jsonrpc\":\"2.0\",\"method\":\"x\"}","content_type":"application/json","times":1})"),
            R"({"jsonrpc":"2.0","method":"x"})");
  EXPECT_EQ(send(R"({"route":"channel/messages","status":503,"body":"down","times":1})"),
            "error: Connection failed: HTTP 503 Service Unavailable: down");
  EXPECT_EQ(send(R"({"route":"channel/messages","hang":true,"times":1})"), "error: Request timed out after 300ms");
}

TEST(AgentChannelCreate, JoinsTheRoutesBelowTheBasePath) {
  auto sleeps = std::make_shared<Sleeps>();
  for (const auto& [base, events] : std::vector<std::pair<std::string, std::string>>{
           {"http://127.0.0.1:9/api", "http://127.0.0.1:9/api/channel/events"},
           {"http://127.0.0.1:9/", "http://127.0.0.1:9/channel/events"},
           {"http://127.0.0.1:9/api/?q=1#f", "http://127.0.0.1:9/api/channel/events"}}) {
    auto ch = AgentChannel::create(config_for(base, sleeps));
    ASSERT_TRUE(ch.has_value());
    EXPECT_EQ((*ch)->events_url().href(), events);
    EXPECT_EQ((*ch)->messages_url().href(), events.substr(0, events.size() - 6) + "messages");
    EXPECT_EQ(qnl_wire::format_uuid((*ch)->address().user_id), "00000000-0000-0000-0000-000000000000");
  }
}

}  // namespace
