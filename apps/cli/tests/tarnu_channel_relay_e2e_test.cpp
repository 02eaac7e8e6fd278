// The local service's channel relay (GET /channel/events, POST /channel/messages) run as a
// program against the stand-in cloud proxy, which checks the bearer token and proof of every
// relayed call.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "local_service_run.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_wire/json_reader.hpp"

namespace cli {
namespace {

using namespace std::chrono_literals;
using namespace service_testing;
namespace pt = qnl_platform_testing;
using authenticator_testing::check_names;
using authenticator_testing::header_values;

const std::string kInstance = "123e4567-e89b-12d3-a456-426614174000";
const std::string kOtherInstance = "9b2d0f6e-3c1a-4e5b-8f7d-2a6c4e8b0d1f";
const std::string kCallerDevice = "0f8fad5b-d9cb-469f-a165-70867728950e";

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string one_header(const qnl_wire::JsonValue& entry, std::string_view name) {
  auto values = header_values(entry, name);
  return values.size() == 1 ? values[0] : "<" + std::to_string(values.size()) + " values>";
}

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string service_device_id(const Machine& m) {
  const auto lines = log_lines(m.log_dir());
  const auto* line = find_message(lines, "device identity initialized");
  return line != nullptr ? text_of(*line, "device_id") : std::string();
}

TEST(ChannelRelay, PassesTheEventStreamAndMessagesThroughWithTheServicesIdentity) {
  authenticator_testing::CloudProxyPeer cloud;
  cloud.settings(R"({"channel_checks":true})");
  Machine m;
  const Seeded who = seed(m, cloud);
  Service service(m, cloud.base_url(), pt::free_port());
  ASSERT_TRUE(service.wait_healthy()) << service.output();
  const std::uint16_t port = service.port();

  const std::string identity = "x-tarnu-credential-id: " + who.id + "\r\nx-tarnu-device-id: " + kCallerDevice +
                               "\r\nx-tarnu-instance-id: " + kInstance + "\r\nx-tarnu-version: 1.2.3\r\nx-other: 1\r\n";
  OpenStream events(port, request("GET", "/channel/events?q=1", port, identity + "accept: text/event-stream\r\n"));
  ASSERT_TRUE(events.read_until("\r\n\r\n")) << events.received();
  EXPECT_EQ(events.status(), 200);
  EXPECT_NE(events.head().find("content-type: text/event-stream"), std::string::npos) << events.head();
  EXPECT_NE(events.head().find("cache-control: no-cache"), std::string::npos) << events.head();
  ASSERT_TRUE(wait_for([&] { return cloud.channel_streams_opened() == 1; }));

  // The cloud's bytes arrive unchanged, whatever they hold and however they are framed.
  const std::string sent = "data: {\"jsonrpc\":\"2.0\",\"method\":\"a\"}\n\n: comment\n\nevent: e\nid: 7\ndata: \xc3\xa9\r\n\r\ndata: x";
  cloud.channel_push(R"({"raw":"data: {\"jsonrpc\":\"2.0\",\"method\":\"a\"}\n\n"})");
  cloud.channel_push(R"({"raw":": comment\n\n"})");
  cloud.channel_push(R"({"raw":"event: e\nid: 7\ndata: \u00e9\r\n\r\ndata: x"})");
  ASSERT_TRUE(events.read_until("data: x")) << events.received();
  EXPECT_EQ(dechunk(events.body()), sent);
  // The cloud ends its stream: so does the relay, cleanly.
  cloud.channel_push(R"({"end":true})");
  ASSERT_TRUE(events.read_until_closed());
  EXPECT_TRUE(events.body().ends_with("0\r\n\r\n")) << events.body();

  // A message keeps its members' order; the cloud's 204 comes back without a body.
  Reply posted = http(port, json_request("POST", "/channel/messages", port, R"({"b":1,"a":2})",
                                         "x-tarnu-credential-id: " + who.id + "\r\n"));
  EXPECT_EQ(posted.status, 204);
  EXPECT_TRUE(posted.body.empty());

  // A reset of the cloud's connection breaks the local stream: no last chunk.
  OpenStream broken(port, request("GET", "/channel/events", port, "x-tarnu-credential-id: " + who.id + "\r\n"));
  ASSERT_TRUE(broken.read_until("\r\n\r\n"));
  ASSERT_TRUE(wait_for([&] { return cloud.channel_streams_opened() == 2; }));
  cloud.channel_push(R"({"raw":"data: 1\n\n"})");
  ASSERT_TRUE(broken.read_until("data: 1"));
  cloud.channel_push(R"({"reset":true})");
  ASSERT_TRUE(broken.read_until_closed()) << broken.received();
  EXPECT_FALSE(broken.body().ends_with("0\r\n\r\n")) << broken.body();

  EXPECT_EQ(service.terminate(), 0);
  const std::string device = service_device_id(m);
  ASSERT_FALSE(device.empty());
  ASSERT_NE(device, kCallerDevice);

  const auto gets = cloud.requests("channel/events");
  ASSERT_EQ(gets.size(), 2u);
  const auto& get = gets[0];
  EXPECT_EQ(text_of(get, "verdict"), "ok");
  const auto checks = check_names(get);
  for (const char* c : {"token known", "dpop signature", "dpop htm", "dpop htu", "dpop ath", "dpop key bound"}) {
    EXPECT_TRUE(has(checks, c)) << c;
  }
  EXPECT_EQ(text_of(get, "query"), "");  // the caller's query stays behind
  EXPECT_EQ(one_header(get, "accept"), "text/event-stream");
  EXPECT_EQ(one_header(get, "x-tarnu-credential-id"), who.id);
  EXPECT_EQ(one_header(get, "x-tarnu-device-id"), device);
  EXPECT_EQ(one_header(get, "x-tarnu-instance-id"), kInstance);
  EXPECT_EQ(one_header(get, "x-tarnu-version"), "1.2.3");
  EXPECT_TRUE(header_values(get, "x-other").empty());
  // Headers the caller did not send are not made up.
  EXPECT_TRUE(header_values(gets[1], "x-tarnu-instance-id").empty());
  EXPECT_TRUE(header_values(gets[1], "x-tarnu-version").empty());

  const auto posts = cloud.requests("channel/messages");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(text_of(posts[0], "verdict"), "ok");
  EXPECT_EQ(text_of(posts[0], "body"), R"({"b":1,"a":2})");
  EXPECT_EQ(one_header(posts[0], "content-type"), "application/json");
  EXPECT_EQ(one_header(posts[0], "x-tarnu-device-id"), device);
  EXPECT_TRUE(has(check_names(posts[0]), "dpop htm"));
  // One session served every call.
  EXPECT_EQ(cloud.requests("api/auth2/token").size(), 1u);
  EXPECT_EQ(cloud.failed_checks(), 0u);
}

TEST(ChannelRelay, RefusesCallersItCannotTieToACredentialAndPassesTheCloudsAnswersOn) {
  authenticator_testing::CloudProxyPeer cloud;
  Machine m;
  const Seeded who = seed(m, cloud);
  const Seeded suspended = seed(m, cloud, "suspended");
  Service service(m, cloud.base_url(), pt::free_port());
  ASSERT_TRUE(service.wait_healthy()) << service.output();
  const std::uint16_t port = service.port();
  const std::string credential = "x-tarnu-credential-id: " + who.id + "\r\n";

  // Two runtime-log subscribers of the credential: this instance's and another's.
  OpenStream mine(port, request("GET", "/runtime-logs/events", port, credential + "x-tarnu-instance-id: " + kInstance + "\r\n"));
  OpenStream other(port, request("GET", "/runtime-logs/events", port, credential + "x-tarnu-instance-id: " + kOtherInstance + "\r\n"));
  ASSERT_TRUE(mine.read_until("runtime.logs.snapshot")) << mine.received();
  ASSERT_TRUE(other.read_until("runtime.logs.snapshot")) << other.received();
  const auto tokens = cloud.requests("api/auth2/token").size();

  // The cloud refuses the stream: its status and text come back, nothing is retried, and the
  // failure reaches the runtime log of the caller's instance only.
  cloud.knob(R"({"route":"channel/events","status":401,"body":"nope","times":1})");
  Reply refused = http(port, request("GET", "/channel/events", port, credential + "x-tarnu-instance-id: " + kInstance + "\r\n"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.head.find("content-type: text/plain; charset=utf-8"), std::string::npos) << refused.head;
  EXPECT_EQ(refused.body, "nope");
  ASSERT_TRUE(mine.read_until("}}\n\n")) << mine.received();
  {
    const std::string payload = dechunk(mine.body());
    const auto at = payload.find("event: runtime.log.pushed\ndata: ");
    ASSERT_NE(at, std::string::npos) << payload;
    const auto start = at + std::string("event: runtime.log.pushed\ndata: ").size();
    auto pushed = qnl_wire::parse_json(payload.substr(start, payload.find('\n', start) - start));
    ASSERT_TRUE(pushed) << payload;
    const auto& entry = *pushed->find("entry");
    EXPECT_EQ(entry.find("seq")->as_u64(), 1u);
    EXPECT_EQ(text_of(entry, "level"), "error");
    EXPECT_EQ(text_of(entry, "target"), "authenticator::handlers::channel");
    EXPECT_TRUE(text_of(entry, "message").starts_with("Cloud channel SSE connect failed")) << text_of(entry, "message");
  }
  EXPECT_FALSE(other.read_until("runtime.log.pushed", 500ms)) << other.received();
  EXPECT_EQ(cloud.requests("channel/events").size(), 1u);
  EXPECT_EQ(cloud.requests("api/auth2/token").size(), tokens);

  struct Case {
    std::string name;
    std::string headers;
    int status;
    std::string body;
  };
  const std::string device_only = "x-tarnu-device-id: " + who.id + "\r\n";
  std::string upper_braces = "{" + who.id + "}";
  for (auto& c : upper_braces) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Case> cases = {
      {"no identity header", "", 400, R"({"error":"missing credential-id header"})"},
      {"unreadable credential header, no fall back to the device header",
       "x-tarnu-credential-id: \x80" + who.id + "\r\n" + device_only, 400, R"({"error":"missing credential-id header"})"},
      {"credential header not a UUID", "x-tarnu-credential-id: abc\r\n" + device_only, 400, R"({"error":"invalid credential-id"})"},
      {"unknown credential", "x-tarnu-credential-id: 0e8400e2-9b1d-41d4-a716-446655440000\r\n", 401,
       R"({"error":"authentication required"})"},
      {"suspended credential", "x-tarnu-credential-id: " + suspended.id + "\r\n", 401, R"({"error":"authentication required"})"},
      {"the device header alone names the credential", device_only, 204, ""},
      {"upper case in braces", "x-tarnu-credential-id: " + upper_braces + "\r\n", 204, ""},
      {"32 digits", "x-tarnu-credential-id: " + compact(who.id) + "\r\n", 204, ""},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/channel/events", "/channel/messages"}) {
      const bool post = std::string_view(path) == "/channel/messages";
      if (!post && c.status == 204) continue;
      Reply r = http(port, post ? json_request("POST", path, port, "{}", c.headers) : request("GET", path, port, c.headers));
      EXPECT_EQ(r.status, c.status) << c.name << " " << path;
      EXPECT_EQ(r.body, c.body) << c.name << " " << path;
    }
  }
  const auto posts = cloud.requests("channel/messages");
  ASSERT_EQ(posts.size(), 3u);
  // Forwarded from the device header: no credential header upstream.
  EXPECT_TRUE(header_values(posts[0], "x-tarnu-credential-id").empty());
  EXPECT_EQ(header_values(posts[1], "x-tarnu-credential-id"), std::vector<std::string>{upper_braces});

  // Bodies that are not JSON never leave the service.
  EXPECT_EQ(http(port, json_request("POST", "/channel/messages", port, "{oops", credential)).status, 400);
  Reply text = http(port, "POST /channel/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n" + credential + "\r\n{}");
  EXPECT_EQ(text.status, 415);
  EXPECT_EQ(cloud.requests("channel/messages").size(), 3u);

  // The cloud's answers to a message: JSON passed on, anything else dropped.
  cloud.knob(R"({"route":"channel/messages","status":403,"body":"{\"error\": \"denied\"}","content_type":"application/json","times":1})");
  Reply denied = http(port, json_request("POST", "/channel/messages", port, "{}", credential));
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.body, R"({"error":"denied"})");
  cloud.knob(R"({"route":"channel/messages","status":200,"body":"not json","times":1})");
  Reply odd = http(port, json_request("POST", "/channel/messages", port, "{}", credential));
  EXPECT_EQ(odd.status, 200);
  EXPECT_TRUE(odd.body.empty());
  // Any 2xx opens the local stream as 200.
  cloud.knob(R"({"route":"channel/events","status":201,"body":"data: made\n\n","content_type":"text/event-stream","times":1})");
  Reply made = http(port, request("GET", "/channel/events", port, credential));
  EXPECT_EQ(made.status, 200);
  EXPECT_NE(made.head.find("content-type: text/event-stream"), std::string::npos);
  EXPECT_EQ(dechunk(made.body), "data: made\n\n");

  // The cloud gone: 502, and each failure logged.
  cloud.stop();
  Reply gone = http(port, request("GET", "/channel/events", port, credential));
  EXPECT_EQ(gone.status, 502);
  EXPECT_EQ(gone.body, R"({"error":"failed to connect to cloud channel"})");
  Reply unsent = http(port, json_request("POST", "/channel/messages", port, "{}", credential));
  EXPECT_EQ(unsent.status, 502);
  EXPECT_EQ(unsent.body, R"({"error":"failed to send channel message"})");

  EXPECT_EQ(service.terminate(), 0);
  const auto lines = log_lines(m.log_dir());
  const auto said = messages(lines);
  const auto* failed = find_message(lines, "Cloud channel SSE connect failed");
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(text_of(*failed, "status"), "401 Unauthorized");
  EXPECT_EQ(text_of(*failed, "body"), "nope");
  EXPECT_EQ(text_of(*failed, "target"), "authenticator::handlers::channel");
  EXPECT_LT(index_of(said, "Failed to get active session for channel: credential not found: 0e8400e2-9b1d-41d4-a716-446655440000"),
            said.size());
  EXPECT_LT(index_of(said, "Failed to get active session for channel: credential " + suspended.id + " is not active"),
            said.size());
  bool connect_failed = false, send_failed = false;
  for (const auto& s : said) {
    connect_failed |= s.starts_with("Failed to connect to cloud channel: ");
    send_failed |= s.starts_with("Failed to send channel message: ");
  }
  EXPECT_TRUE(connect_failed);
  EXPECT_TRUE(send_failed);
  // No bearer token or proof in the log.
  EXPECT_EQ(log_text(m.log_dir()).find("Bearer "), std::string::npos);
}

}  // namespace
}  // namespace cli
