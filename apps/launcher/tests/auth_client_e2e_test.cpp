// The launcher's client of the local service against the scripted double, over loopback HTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "launcher/auth_client.hpp"
#include "local_service_double.hpp"
#include "qv_ai_c2/sse_stream.hpp"

using namespace launcher;
using namespace std::chrono_literals;
using qnl_wire::JsonValue;

namespace {

const qnl_wire::Uuid kCredential = *qnl_wire::parse_uuid("AAAAAAAA-1111-4111-8111-111111111111");
const qnl_wire::Uuid kInstance = *qnl_wire::parse_uuid("bbbbbbbb-2222-4222-8222-222222222222");

std::string route(const char* method, const char* path, int status, std::string body,
                  const char* content_type = "application/json") {
  JsonValue r = JsonValue::object();
  r.insert("method", JsonValue(method));
  r.insert("path", JsonValue(path));
  r.insert("status", JsonValue(status));
  r.insert("body", JsonValue(std::move(body)));
  r.insert("content_type", JsonValue(content_type));
  return qnl_wire::to_json_text(r);
}

template <class T>
std::string outcome(const ClientResult<T>& r) {
  if (!r) return "error: " + r.error().message();
  return "ok";
}

std::string header(const JsonValue& entry, std::string_view name) {
  for (const auto& h : entry.find("headers")->as_array()) {
    std::string key = h.as_array()[0].as_string();
    for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key == name) return h.as_array()[1].as_string();
  }
  return "";
}

class AuthClientTest : public ::testing::Test {
 protected:
  qnl_runtime::Runtime rt{2};
  LocalServiceDouble svc;
  AuthClient client = AuthClient::create(*qnl_net::Url::parse(svc.base_url()));
};

TEST_F(AuthClientTest, SessionAnswersAreReadInTheirOrder) {
  struct Row {
    int status;
    const char* body;
    const char* expected;
  };
  const Row rows[] = {
      {200, R"({"result":"ok"})", "ok"},
      {401, "not json", "error: failed to parse auth session response"},
      {401, R"({"error":7})", "error: authentication failed: unknown error"},
      {400, R"({"error":"expired"})", "error: authentication failed: expired"},
      {200, R"({"result":"error","error":"denied"})", "error: authentication failed: denied"},
      {200, R"({"result":true})", "error: missing 'result' field in auth session response"},
      {200, "[]", "error: missing 'result' field in auth session response"},
      // A refusal status is never a success, whatever the body says.
      {500, R"({"result":"ok"})", "error: authentication failed: unknown error"},
  };
  for (const auto& r : rows) {
    svc.route(route("PUT", "/auth/session", r.status, r.body));
    EXPECT_EQ(outcome(rt.block_on(client.create_auth_session(kCredential))), r.expected) << r.status << " " << r.body;
  }
  const auto seen = svc.requests("/auth/session");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].find("query")->as_string(), "credential_id=aaaaaaaa-1111-4111-8111-111111111111");

  // A base without its trailing slash loses its last segment.
  auto svc_base = AuthClient::create(*qnl_net::Url::parse(svc.base_url() + "svc"));
  svc.route(route("PUT", "/auth/session", 200, R"({"result":"ok"})"));
  EXPECT_EQ(outcome(rt.block_on(svc_base.create_auth_session(kCredential))), "ok");
  auto svc_dir = AuthClient::create(*qnl_net::Url::parse(svc.base_url() + "svc/"));
  EXPECT_EQ(svc_dir.route("auth/session")->href(), svc.base_url() + "svc/auth/session");
}

TEST_F(AuthClientTest, PostureRoutes) {
  svc.route(route("POST", "/posture/refresh", 200, R"({"os":{"name":"linux"}})"));
  auto refreshed = rt.block_on(client.refresh_posture());
  ASSERT_TRUE(refreshed.has_value());
  EXPECT_EQ(qnl_wire::to_json_text(*refreshed), R"({"os":{"name":"linux"}})");
  svc.route(route("POST", "/posture/refresh", 503, "busy"));
  EXPECT_EQ(outcome(rt.block_on(client.refresh_posture())), "error: posture refresh returned error status");
  svc.route(route("POST", "/posture/refresh", 200, "[1]"));
  EXPECT_EQ(outcome(rt.block_on(client.refresh_posture())), "error: failed to deserialize posture refresh response");

  svc.route(route("GET", "/posture/latest", 204, ""));
  auto none = rt.block_on(client.fetch_latest_posture());
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  svc.route(route("GET", "/posture/latest", 304, ""));
  EXPECT_EQ(outcome(rt.block_on(client.fetch_latest_posture())), "error: failed to deserialize posture latest response");
  svc.route(route("GET", "/posture/latest", 404, ""));
  EXPECT_EQ(outcome(rt.block_on(client.fetch_latest_posture())), "error: posture latest returned error status");
}

TEST_F(AuthClientTest, PolicyEvaluation) {
  // A Windows posture: the host's firewall probe leaves its summary as the evidence says.
  const std::string posture =
      R"({"collected_at":"2026-01-01T00:00:00Z","os_info":{"family":"windows","version":"10.0",)"
      R"("version_display":"Windows 11","hostname":"h"},"security_info":{"family":"windows",)"
      R"("secure_boot_enabled":true},"current_process":{"pid":1,"executable_path":"C:\\bin\\claude.exe"},)"
      R"("ancestors":[{"pid":2}],"evidence_stats":{"success_count":3,"failure_count":1,"json_size_bytes":9},)"
      R"("evidence":{"submods":{"firewall":{"state":{"status":"verified-enabled"}}}}})";
  const std::string summary =
      R"({"collected_at":"2026-01-01T00:00:00Z","os_family":"windows","os_version":"10.0","kernel_version":null,)"
      R"("hostname":"h","disk_encryption_enabled":null,"secure_boot_enabled":true,"endpoint_protection_enabled":null,)"
      R"("firewall_enabled":true,"executable_path":"C:\\bin\\claude.exe","executable_name":"claude.exe",)"
      R"("ancestor_depth":1,"evidence_success_count":3,"evidence_failure_count":1})";
  const auto evaluate = [&](JsonValue extra) {
    PolicyEvaluation in{qv_ai_c2::PolicyAction::Launch, qv_ai_c2::ResourceType::Agent, "claude",
                        *qnl_wire::from_json<JsonValue>(posture), std::move(extra), kCredential, kInstance};
    return rt.block_on(client.policy_evaluate_request(std::move(in)));
  };
  svc.route(route("POST", "/api/policy/evaluate", 200,
                  R"({"decision":"allow","outputs":{"harden_cfg":{"dirs_allow_rw":["/w"]}}})"));
  auto allowed = evaluate(*qnl_wire::from_json<JsonValue>(R"({"program":"claude"})"));
  ASSERT_TRUE(allowed.has_value()) << allowed.error().message();
  EXPECT_EQ(allowed->decision, qv_ai_c2::PolicyDecision::Allow);
  auto hardening = hardening_from_outputs(*allowed);
  ASSERT_TRUE(hardening.has_value() && hardening->has_value());
  EXPECT_EQ((*hardening)->dirs_allow_rw->size(), 1u);

  const auto sent = svc.requests("/api/policy/evaluate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].find("body")->as_string(),
            R"({"action":"launch","resource_type":"agent","resource_name":"claude","input":{"posture":)" + summary +
                R"(,"posture_full":)" + posture + R"(,"program":"claude"}})");
  EXPECT_EQ(header(sent[0], "x-tarnu-credential-id"), "aaaaaaaa-1111-4111-8111-111111111111");
  EXPECT_EQ(header(sent[0], "x-tarnu-instance-id"), "bbbbbbbb-2222-4222-8222-222222222222");
  EXPECT_EQ(header(sent[0], "content-type"), "application/json");

  // A string as extra input is refused before anything is sent.
  EXPECT_EQ(outcome(evaluate(JsonValue("x"))), "error: failed to send policy evaluation request");
  EXPECT_EQ(svc.requests("/api/policy/evaluate").size(), 1u);

  svc.route(route("POST", "/api/policy/evaluate", 403, "blocked", "text/plain"));
  EXPECT_EQ(outcome(evaluate(nullptr)), "error: policy evaluation failed: 403 Forbidden - blocked");
  svc.route(route("POST", "/api/policy/evaluate", 200, R"({"decision":"maybe"})"));
  EXPECT_EQ(outcome(evaluate(nullptr)), "error: failed to parse policy response");
}

TEST_F(AuthClientTest, FlagsProjectsAndConfigurations) {
  svc.route(route("GET", "/api/agent/flags/agent_c2", 200, R"({"variant":"x","enabled":true})"));
  EXPECT_TRUE(rt.block_on(client.is_flag_enabled(kCredential, "agent_c2")));
  EXPECT_EQ(header(svc.requests("/api/agent/flags/agent_c2")[0], "x-tarnu-credential-id"),
            "aaaaaaaa-1111-4111-8111-111111111111");
  for (const auto& body : {std::string(R"({"enabled":false})"), std::string("nope")}) {
    svc.route(route("GET", "/api/agent/flags/agent_c2", 200, body));
    EXPECT_FALSE(rt.block_on(client.is_flag_enabled(kCredential, "agent_c2"))) << body;
  }

  struct Row {
    int status;
    ProjectCheckOutcome outcome;
  };
  using K = ProjectCheckOutcome::Kind;
  for (const auto& r : {Row{200, {K::Allowed}}, Row{404, {K::NotFound}}, Row{403, {K::Denied}},
                        Row{401, {K::UnexpectedStatus, 401}}, Row{204, {K::UnexpectedStatus, 204}}}) {
    svc.route(route("GET", "/api/projects/check", r.status, ""));
    auto got = rt.block_on(client.check_project_access(kCredential, "my project/α"));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, r.outcome) << r.status;
  }
  EXPECT_EQ(svc.requests("/api/projects/check")[0].find("query")->as_string(), "slug=my+project%2F%CE%B1");

  svc.route(route("GET", "/mcp/mcp-servers/cfg", 500, "down", "text/plain"));
  EXPECT_EQ(outcome(rt.block_on(client.fetch_mcp_server_configs(kCredential))),
            "error: server configs request failed: 500 Internal Server Error - down");
  svc.route(route("GET", "/mcp/mcp-servers/cfg", 200, R"({"servers":[]})"));
  EXPECT_EQ(outcome(rt.block_on(client.fetch_mcp_server_configs(kCredential))), "ok");
}

TEST_F(AuthClientTest, FireAndForgetCallsNeverFail) {
  // A capture that is never answered returns after its 2 s head limit.
  svc.route(R"({"method":"POST","path":"/api/agent/capture","hang":true})");
  rt.block_on(client.capture_event(kCredential, "launch", JsonValue::object()));
  const auto captured = svc.requests("/api/agent/capture");
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0].find("body")->as_string(), R"({"name":"launch","properties":{}})");
  svc.stop();
  rt.block_on(client.trigger_enrollment_scan());
  EXPECT_EQ(outcome(rt.block_on(client.refresh_posture())), "error: posture refresh request failed");
  EXPECT_FALSE(rt.block_on(client.is_flag_enabled(kCredential, "agent_c2")));
}

TEST_F(AuthClientTest, EventStreamsOutliveTheSharedClientsTimeOut) {
  // The shared client gives up after 300 ms; the subscription has no total time-out and still
  // reads the event that comes 1.5 s later.
  auto quick = AuthClient::create(*qnl_net::Url::parse(svc.base_url()), 300ms);
  svc.route(R"({"method":"GET","path":"/posture/events","chunks":["event: posture.updated\ndata: {\"n\":1}\n\n",)"
            R"("event: posture.updated\ndata: {\"n\":2}\n\n"],"chunk_delay":1.5})");
  auto sub = rt.block_on(subscribe_posture_events(quick));
  ASSERT_TRUE(sub.has_value()) << sub.error().message();
  EXPECT_EQ(header(svc.requests("/posture/events")[0], "accept"), "text/event-stream");
  auto events = std::make_unique<qv_ai_c2::SseEventStream>(qv_ai_c2::response_chunks(std::move(sub->response)));
  for (const char* data : {R"({"n":1})", R"({"n":2})"}) {
    auto item = rt.block_on(events->next_event());
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->event, "posture.updated");
    EXPECT_EQ((*item)->data, data);
  }

  svc.route(route("GET", "/runtime-logs/events", 500, "no"));
  auto refused = rt.block_on(subscribe_runtime_log_events(client, kCredential, kInstance));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "runtime log events returned error status");
  const auto asked = svc.requests("/runtime-logs/events");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].find("query")->as_string(), "limit=200");
  EXPECT_EQ(header(asked[0], "x-tarnu-credential-id"), "aaaaaaaa-1111-4111-8111-111111111111");
  EXPECT_EQ(header(asked[0], "x-tarnu-instance-id"), "bbbbbbbb-2222-4222-8222-222222222222");

  svc.stop();
  auto down = rt.block_on(subscribe_posture_events(client));
  ASSERT_FALSE(down.has_value());
  EXPECT_EQ(down.error().message(), "posture events request failed");
}

TEST(RuntimeLogEvents, ReadTheirEntriesStrictly) {
  auto pushed = qnl_wire::from_json<qv_ai_c2::AuthenticatorRuntimeLogPushedEvent>(
      R"({"x":1,"entry":{"message":"m","target":"t","level":"info","ts":"2025-01-31T08:15:02.250Z","seq":7,"extra":[]}})");
  ASSERT_TRUE(pushed.has_value());
  EXPECT_EQ(pushed->entry.seq, 7u);
  EXPECT_EQ(qnl_wire::to_json(pushed->entry),
            R"({"seq":7,"ts":"2025-01-31T08:15:02.250Z","level":"info","target":"t","message":"m"})");
  const auto error_of = [](std::string_view text) {
    auto r = qnl_wire::from_json<qv_ai_c2::AuthenticatorRuntimeLogsSnapshotEvent>(text);
    return r ? std::string("ok") : qnl_wire::to_string(r.error());
  };
  EXPECT_EQ(error_of(R"({"entries":[]})"), "ok");
  EXPECT_TRUE(error_of(R"({"entries":[{"ts":"2025-01-31T08:15:02Z","level":"i","target":"t","message":"m"}]})")
                  .starts_with("missing field `seq`"));
  EXPECT_TRUE(error_of(R"({"entries":[],"entries":[]})").starts_with("duplicate field `entries`"));
}

}  // namespace
