// Agent requests forwarded by the local service (run as a program) to the stand-in cloud proxy,
// which checks the bearer token and DPoP proof of each: streamed and whole answers, the one
// re-authentication after a 401, the route forms and the launcher's calls.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "local_service_run.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/record.hpp"

namespace cli {
namespace {

using namespace std::chrono_literals;
using namespace service_testing;
namespace pt = qnl_platform_testing;
using authenticator_testing::check_names;
using authenticator_testing::header_values;

const std::string kInstance = "123e4567-e89b-12d3-a456-426614174000";
const std::string kStream = "data: {\"n\":1}\n\ndata: {\"n\":2}\n\ndata: [DONE]\n\n";

bool has(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// A POST with a chunked body (no content-length of the agent's own).
std::string chunked_post(const std::string& path, std::uint16_t port, const std::string& body, const std::string& extra) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n" + extra + "\r\n" + size + "\r\n" + body +
         "\r\n0\r\n\r\n";
}

// The "proxy.request" lines of the service's log.
std::vector<qnl_wire::JsonValue> proxy_records(const Machine& m) {
  std::vector<qnl_wire::JsonValue> out;
  for (auto& l : log_lines(m.log_dir())) {
    if (text_of(l, "message") == "proxy.request") out.push_back(std::move(l));
  }
  return out;
}

struct Running {
  authenticator_testing::CloudProxyPeer cloud;
  Machine m;
  Seeded who;
  std::optional<Service> service;
  std::uint16_t port = 0;

  Running() : who(seed(m, cloud)) {
    service.emplace(m, cloud.base_url(), pt::free_port());
    port = service->port();
  }
  std::string key() const { return "x-api-key: " + who.id + "\r\n"; }
  Reply post(const std::string& path, const std::string& body, const std::string& extra = "") {
    return http(port, json_request("POST", path, port, body, extra.empty() ? key() : extra));
  }
};

TEST(ProviderForwarding, StreamsAChatCompletionChunkByChunkWithTheServicesCredentials) {
  Running r;
  ASSERT_TRUE(r.service->wait_healthy()) << r.service->output();
  auto& cloud = r.cloud;
  // The second chunk waits for the gate; the answer carries headers that must not be copied.
  cloud.knob(R"({"route":"openai/v1/chat/completions","gate":"second","times":1,)"
             R"("headers":[["Set-Cookie","a=1"],["X-Upstream","yes"],["Set-Cookie","b=2"],["Connection","keep-alive"],["Keep-Alive","timeout=5"]]})");
  const std::string body = R"({"stream":true,"model":"m","messages":[{"role":"user","content":"hi"}],"a":1.5,"b":-2})";
  const std::string agent = r.key() + "authorization: Bearer sk-vendor-key\r\naccept-encoding: gzip\r\n"
                            "x-stainless-helper-method: stream\r\nx-trace: 1\r\nx-trace: 2\r\nConnection: close, x-drop\r\n"
                            "x-drop: 1\r\nexpect: 100-continue\r\nproxy-authorization: Basic eA==\r\n";
  OpenStream stream(r.port, chunked_post("/openai/v1/chat/completions?api-version=2", r.port, body, agent));
  ASSERT_TRUE(stream.read_until("data: {\"n\":1}")) << stream.received();
  EXPECT_EQ(stream.received().find("data: {\"n\":2}"), std::string::npos);
  cloud.open_gate("second");
  ASSERT_TRUE(stream.read_until_closed());
  EXPECT_EQ(stream.status(), 200);
  EXPECT_EQ(dechunk(stream.body()), kStream);
  const std::string head = stream.head();
  EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
  EXPECT_NE(head.find("X-Upstream: yes"), std::string::npos) << head;
  const auto first_cookie = head.find("Set-Cookie: a=1");
  ASSERT_NE(first_cookie, std::string::npos) << head;
  EXPECT_NE(head.find("Set-Cookie: b=2", first_cookie), std::string::npos) << head;
  EXPECT_EQ(head.find("keep-alive"), std::string::npos) << head;
  EXPECT_EQ(head.find("Keep-Alive"), std::string::npos) << head;
  EXPECT_EQ(head.find("ontent-length"), std::string::npos) << head;

  // An agent that hangs up in the middle of a stream: the service goes on serving.
  cloud.knob(R"({"route":"openai/v1/chat/completions","gate":"never","times":1})");
  {
    OpenStream dropped(r.port, json_request("POST", "/openai/v1/chat/completions", r.port, R"({"stream":true})", r.key()));
    ASSERT_TRUE(dropped.read_until("data: {\"n\":1}")) << dropped.received();
  }
  EXPECT_EQ(r.post("/openai/v1/chat/completions", "{}").status, 200);
  EXPECT_EQ(http(r.port, request("GET", "/health", r.port)).status, 200);
  cloud.open_gate("never");

  const auto sent = cloud.requests("openai/v1/chat/completions");
  ASSERT_EQ(sent.size(), 3u);
  const auto& up = sent[0];
  EXPECT_EQ(text_of(up, "verdict"), "ok") << text_of(up, "reason");
  EXPECT_TRUE(has(check_names(up), "dpop htu"));  // signed for the URL without its query
  EXPECT_TRUE(has(check_names(up), "dpop htm"));
  EXPECT_EQ(text_of(up, "query"), "api-version=2");
  EXPECT_EQ(text_of(up, "body"), body);
  EXPECT_EQ(header_values(up, "host"), std::vector<std::string>{"127.0.0.1:" + std::to_string(cloud.port())});
  const auto auth = header_values(up, "authorization");
  ASSERT_EQ(auth.size(), 1u);
  EXPECT_TRUE(auth[0].starts_with("Bearer ") && auth[0] != "Bearer sk-vendor-key") << auth[0];
  EXPECT_EQ(header_values(up, "content-type"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(header_values(up, "content-length"), std::vector<std::string>{std::to_string(body.size())});
  EXPECT_EQ(header_values(up, "x-trace"), (std::vector<std::string>{"1", "2"}));
  for (const char* gone : {"x-api-key", "accept-encoding", "x-stainless-helper-method", "expect", "transfer-encoding",
                           "connection", "x-drop", "proxy-authorization", "keep-alive"}) {
    EXPECT_TRUE(header_values(up, gone).empty()) << gone;
  }
  EXPECT_EQ(cloud.failed_checks(), 0u);

  EXPECT_EQ(r.service->terminate(), 0);
  const auto records = proxy_records(r.m);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(text_of(records[0], "provider"), "openai");
  EXPECT_EQ(text_of(records[0], "route"), "/openai/v1/chat/completions");
  EXPECT_EQ(text_of(records[0], "status"), "200");
  EXPECT_EQ(text_of(records[0], "response_bytes"), "unknown");
  EXPECT_EQ(text_of(records[0], "outcome"), "ok");
  EXPECT_TRUE(records[0].find("streaming")->as_bool());
  EXPECT_EQ(records[0].find("request_bytes")->as_u64(), body.size());
}

TEST(ProviderForwarding, ReauthenticatesOnceAfterA401) {
  Running r;
  ASSERT_TRUE(r.service->wait_healthy()) << r.service->output();
  auto& cloud = r.cloud;
  const std::string route = "anthropic/v1/messages";
  ASSERT_EQ(r.post("/anthropic/v1/messages", R"({"x":1})").status, 200);
  ASSERT_EQ(cloud.requests("api/auth2/token").size(), 1u);

  // The cloud has forgotten the session: the stream comes from the second attempt.
  cloud.revoke_tokens();
  Reply streamed = r.post("/anthropic/v1/messages", R"({"stream":true})");
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(dechunk(streamed.body), kStream);
  EXPECT_EQ(cloud.requests(route).size(), 3u);
  EXPECT_EQ(cloud.requests("api/auth2/token").size(), 2u);

  // A cloud that keeps refusing: one repeat, and its 401 goes back as it came.
  cloud.settings(R"({"require_dpop_nonce":true})");
  Reply refused = r.post("/anthropic/v1/messages", R"({"x":2})");
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.body.find("use_dpop_nonce"), std::string::npos) << refused.body;
  EXPECT_EQ(cloud.requests(route).size(), 5u);
  EXPECT_EQ(cloud.requests("api/auth2/token").size(), 3u);
  cloud.settings(R"({"require_dpop_nonce":false})");

  // A 401 without a JSON body cannot be read: 502, and no new session.
  cloud.knob(R"({"route":"anthropic/v1/messages","status":401,"body":"","times":1})");
  Reply unread = r.post("/anthropic/v1/messages", R"({"x":3})");
  EXPECT_EQ(unread.status, 502);
  EXPECT_EQ(unread.body,
            R"x({"error":"upstream_error","message":"failed to parse cloud proxy response (status 401 Unauthorized)"})x");
  // 403 and 500 pass through, never retried.
  cloud.knob(R"({"route":"anthropic/v1/messages","status":500,"body":"{\"e\": 1}","content_type":"application/json","times":1})");
  Reply failed = r.post("/anthropic/v1/messages", R"({"x":4})");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"e":1})");
  EXPECT_EQ(cloud.requests(route).size(), 7u);
  EXPECT_EQ(cloud.requests("api/auth2/token").size(), 3u);
  EXPECT_EQ(cloud.failed_checks(), 0u);

  EXPECT_EQ(r.service->terminate(), 0);
  const auto said = messages(log_lines(r.m.log_dir()));
  const auto warned = index_of(said, "upstream returned 401, attempting reauthentication");
  ASSERT_LT(warned, said.size());
  const auto records = proxy_records(r.m);
  ASSERT_EQ(records.size(), 5u);
  const auto& reauth = records[1];
  EXPECT_EQ(text_of(reauth, "status"), "200");
  EXPECT_TRUE(reauth.find("reauth_attempted")->as_bool());
  EXPECT_TRUE(reauth.find("streaming")->as_bool());
  EXPECT_EQ(text_of(reauth, "outcome"), "ok");
  std::vector<std::size_t> at;  // where the records stand among the lines
  for (std::size_t i = 0; i < said.size(); ++i) {
    if (said[i] == "proxy.request") at.push_back(i);
  }
  ASSERT_EQ(at.size(), 5u);
  EXPECT_LT(at[0], warned);
  EXPECT_LT(warned, at[1]);
  EXPECT_EQ(text_of(records[2], "status"), "401");
  EXPECT_TRUE(records[2].find("reauth_attempted")->as_bool());
  EXPECT_EQ(text_of(records[3], "status"), "none");
  EXPECT_EQ(text_of(records[3], "outcome"), "error");
  EXPECT_EQ(text_of(records[3], "response_bytes"), "unknown");
  EXPECT_FALSE(records[3].find("reauth_attempted")->as_bool());
  EXPECT_EQ(text_of(records[4], "response_bytes"), "7");
}

TEST(ProviderForwarding, RouteFormsAndTheLaunchersCalls) {
  Running r;
  ASSERT_TRUE(r.service->wait_healthy()) << r.service->output();
  auto& cloud = r.cloud;
  const std::string credential = "x-tarnu-credential-id: " + r.who.id + "\r\n";

  // An Anthropic OAuth token of the agent goes along as fwd-auth-bearer, replacing the agent's own.
  ASSERT_EQ(r.post("/anthropic/v1/messages", "{}",
                   credential + "authorization: Bearer sk-ant-oat01-abcdef\r\nfwd-auth-bearer: mine\r\n")
                .status,
            200);
  ASSERT_EQ(r.post("/openai/v1/chat/completions", "{}", credential + "fwd-auth-bearer: mine\r\n").status, 200);
  EXPECT_EQ(header_values(cloud.requests("anthropic/v1/messages")[0], "fwd-auth-bearer"),
            std::vector<std::string>{"sk-ant-oat01-abcdef"});
  EXPECT_EQ(header_values(cloud.requests("openai/v1/chat/completions")[0], "fwd-auth-bearer"),
            std::vector<std::string>{"mine"});

  // MCP: below api/mcp, query kept, never streamed; dot segments refused before anything is sent.
  Reply sse = r.post("/mcp/sse?session=1", R"({"stream":true})", r.key() + "accept: text/event-stream\r\n");
  EXPECT_EQ(sse.status, 200);
  auto echoed = qnl_wire::parse_json(sse.body);
  ASSERT_TRUE(echoed) << sse.body;
  EXPECT_EQ(text_of(*echoed, "route"), "api/mcp/sse");
  EXPECT_EQ(text_of(*echoed, "query"), "session=1");
  EXPECT_EQ(r.post("/mcp", "[1,2]").status, 200);
  EXPECT_EQ(cloud.requests("api/mcp").size(), 1u);
  for (const char* path : {"/mcp/a/../b", "/mcp/a/%2e%2E/b", "/mcp/./x"}) {
    EXPECT_EQ(r.post(path, "{}").status, 400) << path;
  }
  cloud.knob(R"({"route":"api/mcp/x","status":202,"body":"","times":1})");
  Reply accepted = r.post("/mcp/x", "{}");
  EXPECT_EQ(accepted.status, 502);
  EXPECT_EQ(accepted.body,
            R"x({"error":"upstream_error","message":"failed to parse cloud proxy response (status 202 Accepted)"})x");
  EXPECT_EQ(http(r.port, request("GET", "/mcp/x", r.port, r.key())).status, 405);
  EXPECT_EQ(r.post("/mcp", "{oops").status, 400);
  EXPECT_EQ(http(r.port, request("POST", "/mcp", r.port, r.key() + "Content-Type: text/plain\r\n")).status, 415);
  Reply configs = http(r.port, request("GET", "/mcp/mcp-servers/cfg?x=1", r.port, r.key()));
  EXPECT_EQ(configs.status, 200);
  EXPECT_EQ(configs.body, R"({"servers":[],"query":""})");

  // The launcher's calls.
  Reply flag = http(r.port, request("GET", "/api/agent/flags/a%2Fb", r.port, credential));
  EXPECT_EQ(flag.status, 200);
  EXPECT_NE(flag.body.find(R"("raw_path":"/api/agent/flags/a%2Fb")"), std::string::npos) << flag.body;
  // "." and ".." are no dot segments on the way out: one encoded segment, with a proof naming
  // the path as sent (the stand-in checks it against the raw request path).
  for (auto [local, sent] : {std::pair{"/api/agent/flags/%2e%2e", "/api/agent/flags/%2E%2E"},
                             std::pair{"/api/agent/flags/%2E", "/api/agent/flags/%2E"}}) {
    Reply dots = http(r.port, request("GET", local, r.port, credential));
    EXPECT_EQ(dots.status, 200) << local << ": " << dots.body;
    EXPECT_NE(dots.body.find(std::string(R"("raw_path":")") + sent + "\""), std::string::npos) << dots.body;
  }
  EXPECT_EQ(cloud.requests("api/agent/").size(), 0u);
  EXPECT_EQ(cloud.failed_checks(), 0u);
  Reply project = http(r.port, request("GET", "/api/projects/check?slug=a%20b&x=1", r.port, credential));
  EXPECT_EQ(project.status, 200);
  EXPECT_NE(project.body.find(R"("raw_query":"slug=a+b")"), std::string::npos) << project.body;
  EXPECT_EQ(http(r.port, request("GET", "/api/projects/check", r.port, credential)).status, 400);
  EXPECT_EQ(http(r.port, request("GET", "/api/projects/check?slug=a&slug=b", r.port, credential)).status, 400);
  Reply policy = http(r.port, json_request("POST", "/api/policy/evaluate", r.port, R"({"b":1,"a":[true]})", credential));
  EXPECT_EQ(policy.status, 200);
  EXPECT_EQ(policy.body, R"({"decision":"allow","outputs":{},"received":{"b":1,"a":[true]}})");
  cloud.knob(R"({"route":"api/policies/evaluate-session","status":404,"body":"<html>no</html>","times":1})");
  Reply missing = http(r.port, json_request("POST", "/api/policy/evaluate", r.port, "{}", credential));
  EXPECT_EQ(missing.status, 502);
  EXPECT_EQ(missing.body,
            R"x({"error":"upstream_error","message":"failed to parse policy response (status 404 Not Found)"})x");
  cloud.knob(R"({"route":"api/agent/capture","status":500,"body":"<html>down</html>","content_type":"text/html","times":1})");
  Reply capture = http(r.port, json_request("POST", "/api/agent/capture", r.port, R"({"event":"x"})", credential));
  EXPECT_EQ(capture.status, 500);
  EXPECT_TRUE(capture.body.empty());
  EXPECT_EQ(http(r.port, json_request("POST", "/api/agent/capture", r.port, "{}", credential)).status, 204);
  // Without a credential: the middleware's 401, nothing sent.
  EXPECT_EQ(http(r.port, json_request("POST", "/api/policy/evaluate", r.port, "{}", "")).status, 401);
  EXPECT_EQ(r.post("/openai/v1/chat/completions", "{}", "x-api-key: sk-vendor\r\n").status, 401);

  for (const auto& entry : cloud.log()) {
    if (text_of(entry, "route").starts_with("api/auth2/")) continue;
    EXPECT_NE(text_of(entry, "verdict"), "failed") << text_of(entry, "route") << ": " << text_of(entry, "reason");
  }
  const auto projects = cloud.requests("api/projects/check");
  ASSERT_EQ(projects.size(), 1u);
  EXPECT_EQ(text_of(projects[0], "query"), "slug=a+b");
  EXPECT_EQ(text_of(projects[0], "verdict"), "ok");
  EXPECT_EQ(cloud.requests("api/policies/evaluate-session").size(), 2u);
  EXPECT_EQ(r.service->terminate(), 0);
}

TEST(ProviderForwarding, AnInstancesRequestReachesItsRuntimeLog) {
  Running r;
  ASSERT_TRUE(r.service->wait_healthy()) << r.service->output();
  OpenStream log_stream(r.port, request("GET", "/runtime-logs/events", r.port,
                                        "x-tarnu-credential-id: " + r.who.id + "\r\nx-tarnu-instance-id: " + kInstance + "\r\n"));
  ASSERT_TRUE(log_stream.read_until("runtime.logs.snapshot")) << log_stream.received();
  EXPECT_EQ(r.post("/openai/v1/chat/completions", "{}", "x-api-key: " + r.who.id + ":" + kInstance + "\r\n").status, 200);
  ASSERT_TRUE(log_stream.read_until("}}\n\n")) << log_stream.received();
  const std::string payload = dechunk(log_stream.body());
  EXPECT_NE(payload.find("event: runtime.log.pushed\n"), std::string::npos) << payload;
  EXPECT_NE(payload.find(R"("target":"authenticator::runtime","message":"proxy.request provider=openai)"), std::string::npos)
      << payload;
}

TEST(ProviderForwarding, TwoHundredConcurrentStreamsAllArriveWhole) {
  Running r;
  ASSERT_TRUE(r.service->wait_healthy()) << r.service->output();
  constexpr int kCount = 200;
  std::vector<std::string> bodies(kCount);
  std::vector<int> statuses(kCount);
  std::vector<std::thread> agents;
  for (int i = 0; i < kCount; ++i) {
    agents.emplace_back([&, i] {
      Reply reply = r.post("/openai/v1/chat/completions", R"({"stream":true,"i":)" + std::to_string(i) + "}");
      statuses[i] = reply.status;
      bodies[i] = dechunk(reply.body);
    });
  }
  for (auto& t : agents) t.join();
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(statuses[i], 200) << i;
    EXPECT_EQ(bodies[i], kStream) << i;
  }
  const auto sent = r.cloud.requests("openai/v1/chat/completions");
  EXPECT_EQ(sent.size(), static_cast<std::size_t>(kCount));
  for (const auto& entry : sent) {
    EXPECT_EQ(text_of(entry, "verdict"), "ok") << text_of(entry, "reason");
    EXPECT_TRUE(has(check_names(entry), "dpop jti fresh"));
  }
  EXPECT_EQ(r.cloud.requests("api/auth2/token").size(), 1u);
}

}  // namespace
}  // namespace cli
