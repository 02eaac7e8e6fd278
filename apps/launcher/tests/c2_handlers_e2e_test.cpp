// The cloud's channel methods answered against the scripted double of the local service.
#include <gtest/gtest.h>

#include "launcher/c2_handlers.hpp"
#include "local_service_double.hpp"
#include "log_capture.hpp"
#include "qnl_wire/json_writer.hpp"
#include "term_style/style.hpp"

namespace {

using qnl_wire::JsonValue;

const qnl_wire::Uuid kCredential = *qnl_wire::parse_uuid("aaaaaaaa-1111-4111-8111-111111111111");
const qnl_wire::Uuid kInstance = *qnl_wire::parse_uuid("bbbbbbbb-2222-4222-8222-222222222222");

class C2HandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LauncherLogCapture::install();
    LauncherLogCapture::clear();
    svc.route(R"({"method":"POST","path":"/posture/refresh","status":200,"body":"{\"os_info\":{\"family\":\"linux\"}}"})");
    auto [tx, rx] = qnl_runtime::watch(false);
    termination.emplace(std::move(rx));
    context = std::make_shared<const launcher::HandlerContext>(launcher::HandlerContext{
        "claude", client, std::make_shared<qnl_runtime::WatchSender<bool>>(std::move(tx)), kCredential, kInstance});
  }
  static JsonValue json(const char* text) { return *qnl_wire::parse_json(text); }
  static std::string outcome(const launcher::HandlerResult& r) {
    return r ? qnl_wire::to_json_text(*r) : "[" + std::to_string(r.error().code) + "] " + r.error().message;
  }
  std::string changed(const char* params) {
    return outcome(rt.block_on(launcher::handle_policy_changed(context, json(params))));
  }
  std::string terminate(const char* params) {
    return outcome(rt.block_on(launcher::handle_session_terminate(context, json(params))));
  }
  static bool logged(const std::string& line) {
    auto lines = LauncherLogCapture::lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  LocalServiceDouble svc;
  launcher::AuthClient client = launcher::AuthClient::create(*qnl_net::Url::parse(svc.base_url()));
  std::optional<qnl_runtime::WatchReceiver<bool>> termination;
  std::shared_ptr<const launcher::HandlerContext> context;
  qnl_runtime::Runtime rt{2};
};

TEST_F(C2HandlersTest, PostureQuery) {
  for (const char* params : {"{}", "[]", R"({"verbose":true})"}) {
    auto r = rt.block_on(launcher::handle_posture_query(client, json(params)));
    ASSERT_TRUE(r) << params << ": " << r.error().message;
    EXPECT_EQ(qnl_wire::to_json_text(*r->find("posture")), R"({"os_info":{"family":"linux"}})");
    EXPECT_TRUE(r->find("collected_at")->is_string());
  }
  EXPECT_EQ(outcome(rt.block_on(launcher::handle_posture_query(client, json("null")))),
            "[-32602] invalid type: null, expected struct PostureQueryParams");
  EXPECT_EQ(outcome(rt.block_on(launcher::handle_posture_query(client, json("[1]")))).substr(0, 8), "[-32602]");
  svc.stop();
  EXPECT_EQ(outcome(rt.block_on(launcher::handle_posture_query(client, json("{}")))),
            "[-32603] Failed to collect posture: posture refresh request failed");
}

TEST_F(C2HandlersTest, PolicyChanged) {
  term_style::set_color_override(false);
  // Not the agent's launch: nothing reaches the service.
  for (const char* params : {R"({"resource_type":"agent","action":"Launch"})",
                             R"({"resource_type":"tool","action":"launch"})",
                             R"({"resource_type":"mcp_server","action":"connect"})"}) {
    EXPECT_EQ(changed(params), "null") << params;
  }
  EXPECT_TRUE(logged("INFO launcher::c2::handlers: Received PolicyChanged notification: PolicyChangedParams { "
                     "resource_type: \"agent\", action: \"Launch\" }"));
  EXPECT_TRUE(logged("DEBUG launcher::c2::handlers: Ignoring policy change for non-agent-launch resource"));
  EXPECT_TRUE(svc.requests("/posture/refresh").empty());
  EXPECT_EQ(changed(R"(["agent"])").substr(0, 8), "[-32602]");
  EXPECT_EQ(changed(R"({"resource_type":"agent"})"), "[-32602] missing field `action`");

  // Allowed: the agent goes on. The request names the program and the launch.
  svc.route(R"({"method":"POST","path":"/api/policy/evaluate","status":200,"body":"{\"decision\":\"allow\",\"outputs\":{}}"})");
  EXPECT_EQ(changed(R"(["agent","launch"])"), "null");
  EXPECT_TRUE(logged("INFO launcher::c2::handlers: Policy still allows agent launch"));
  EXPECT_FALSE(termination->borrow());
  const auto sent = svc.requests("/api/policy/evaluate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("body")->as_string().find(R"("action":"launch","resource_type":"agent","resource_name":"claude")"),
            std::string::npos);
  EXPECT_NE(sent[0].find("body")->as_string().find(R"("program":"claude"})"), std::string::npos);

  // A failed evaluation leaves the agent running.
  svc.route(R"({"method":"POST","path":"/api/policy/evaluate","status":500,"body":"down"})");
  EXPECT_EQ(changed(R"({"resource_type":"agent","action":"launch"})"),
            "[-32603] Policy evaluation failed: policy evaluation failed: 500 Internal Server Error - down");
  EXPECT_FALSE(termination->borrow());

  // Denied: the session ends.
  svc.route(R"({"method":"POST","path":"/api/policy/evaluate","status":200,"body":"{\"decision\":\"deny\",\"outputs\":null}"})");
  EXPECT_EQ(changed(R"({"resource_type":"agent","action":"launch"})"), "null");
  EXPECT_TRUE(logged("INFO launcher::c2::handlers: Policy re-evaluation result: Deny"));
  EXPECT_TRUE(termination->borrow());
  term_style::set_color_override(std::nullopt);
}

TEST_F(C2HandlersTest, SessionTerminate) {
  term_style::set_color_override(false);
  EXPECT_EQ(terminate(R"("now")").substr(0, 8), "[-32602]");
  EXPECT_FALSE(termination->borrow());
  EXPECT_EQ(terminate("{}"), "null");
  EXPECT_TRUE(termination->borrow());
  EXPECT_TRUE(logged("INFO launcher::c2::handlers: Received explicit session termination request from cloud"));
  term_style::set_color_override(std::nullopt);
}

TEST(PolicyChangedDebug, EscapesLikeADebugString) {
  EXPECT_EQ(launcher::policy_changed_debug({"a\"b\\c", "x\ny\x01"}),
            "PolicyChangedParams { resource_type: \"a\\\"b\\\\c\", action: \"x\\ny\\u{1}\" }");
}

}  // namespace
