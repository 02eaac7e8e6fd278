// Command interception in process: where the posture comes from, the decision, the exit codes.
#include <gtest/gtest.h>

#include "launcher/intercept.hpp"
#include "local_service_double.hpp"
#include "log_capture.hpp"
#include "qnl_wire/json_writer.hpp"

namespace {

using qnl_wire::JsonValue;

const qnl_wire::Uuid kCredential = *qnl_wire::parse_uuid("aaaaaaaa-1111-4111-8111-111111111111");
const qnl_wire::Uuid kInstance = *qnl_wire::parse_uuid("bbbbbbbb-2222-4222-8222-222222222222");

class InterceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LauncherLogCapture::install();
    LauncherLogCapture::clear();
  }
  void allow() { svc.route(R"({"method":"POST","path":"/api/policy/evaluate","status":200,"body":"{\"decision\":\"allow\",\"outputs\":{}}"})"); }
  int intercept(const std::string& command, launcher::PostureCollector collect) {
    auto client = launcher::AuthClient::create(*qnl_net::Url::parse(svc.base_url()));
    return rt.block_on(launcher::intercept_command(client, kCredential, kInstance, command, true, std::move(collect)));
  }
  static launcher::PostureCollector local(int* calls) {
    return [calls]() -> qnl_error::Result<JsonValue> {
      ++*calls;
      return *qnl_wire::parse_json(R"({"os_info":{"version_display":"Local OS"}})");
    };
  }
  static bool logged(const std::string& line) {
    auto lines = LauncherLogCapture::lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  LocalServiceDouble svc;
  qnl_runtime::Runtime rt{2};
};

TEST_F(InterceptTest, ServiceWithoutPostureFallsBackToTheLocalCollection) {
  int calls = 0;
  svc.route(R"({"method":"GET","path":"/posture/latest","status":204,"body":""})");
  allow();
  EXPECT_EQ(intercept("exit 4", local(&calls)), 4);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(logged("DEBUG launcher::intercept: [tarnu] intercepting command command=exit 4"));
  EXPECT_TRUE(logged("DEBUG launcher::intercept: posture collected: os=Local OS, secure_boot=None, encryption=None"));
  EXPECT_TRUE(logged("DEBUG launcher::intercept: command allowed by policy command=exit 4"));
  const auto sent = svc.requests("/api/policy/evaluate");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("body")->as_string().find(R"("posture_full":{"os_info":{"version_display":"Local OS"}})"),
            std::string::npos);

  // A posture from the service is used as it is.
  svc.route(R"({"method":"GET","path":"/posture/latest","status":200,"body":"{\"os_info\":{\"version_display\":\"Svc\"}}"})");
  EXPECT_EQ(intercept("exit 0", local(&calls)), 0);
  EXPECT_EQ(calls, 1);
}

TEST_F(InterceptTest, ExitCodes) {
  svc.route(R"({"method":"GET","path":"/posture/latest","status":200,"body":"{}"})");
  allow();
  int calls = 0;
  struct Row {
    const char* command;
    int code;
  } rows[] = {{"exit 3", 3},
              {"exit 255", 255},
              {"kill -9 $$", 1},                 // ended by a signal
              {"read line || exit 9", 9},        // standard input is at its end at once
              {"exec /nonexistent/program", 127}};
  for (const Row& r : rows) EXPECT_EQ(intercept(r.command, local(&calls)), r.code) << r.command;
}

TEST_F(InterceptTest, FailuresAreLoggedAndRefuseTheCommand) {
  int calls = 0;
  // The service is down: the local posture is used, then the policy call fails.
  svc.stop();
  EXPECT_EQ(intercept("exit 0", local(&calls)), 1);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(logged("ERROR launcher::intercept: [tarnu] error: policy evaluation failed: "
                     "failed to send policy evaluation request"));
  // And without a local posture either.
  LauncherLogCapture::clear();
  auto none = []() -> qnl_error::Result<JsonValue> { return qnl_error::fail("Failed to create posture provider"); };
  EXPECT_EQ(intercept("exit 0", none), 1);
  EXPECT_TRUE(logged("ERROR launcher::intercept: [tarnu] error: failed to collect device posture: "
                     "Failed to create posture provider"));
}

}  // namespace
