// The stand-in agent acting as an agent would, with only what a launch gives it: one model
// request and one MCP request to the local service (here its scripted double) with its profile's
// base URL, key or headers, and one command through `tarnu cmd`.
#include <gtest/gtest.h>

#include "launcher/agent_run.hpp"
#include "local_service_double.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "stand_in.hpp"

namespace {

using qnl_wire::JsonValue;

const qnl_wire::Uuid kCredential = *qnl_wire::parse_uuid("11111111-2222-4333-8444-555555555555");
const qnl_wire::Uuid kInstance = *qnl_wire::parse_uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
const std::string kKey = "11111111-2222-4333-8444-555555555555:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

class StandInAgentActs : public StandInAgentTest {
 protected:
  void SetUp() override {
    StandInAgentTest::SetUp();
    for (const char* path : {"/anthropic/v1/messages", "/openai/v1/chat/completions", "/openai/chat/completions", "/mcp"}) {
      svc.route(std::string(R"({"method":"POST","path":")") + path + R"(","status":200,"body":"{\"ok\":true}"})");
    }
    svc.route(R"({"method":"GET","path":"/posture/latest","status":200,"body":"{}"})");
    svc.route(R"({"method":"POST","path":"/api/policy/evaluate","status":200,"body":"{\"decision\":\"allow\",\"outputs\":{}}"})");
  }

  // Runs `program` prepared by its profile against the double; the stand-in's results.
  JsonValue run(const std::string& program, bool mcp, const char* command) {
    const auto base = *qnl_net::Url::parse(svc.base_url());
    auto prepared = launcher::program_profile_for(program).prepare(base, qv_ai_domain::CredentialId{kCredential},
                                                                   kInstance, std::nullopt);
    EXPECT_TRUE(prepared);
    launcher::AgentCommandInput input;
    input.program = program;
    input.prepared = &*prepared;
    input.credential_id = kCredential;
    input.instance_id = kInstance;
    launcher::AgentCommand cmd = launcher::build_agent_command(input);
    const std::string result = (dir_->path() / (program + "-result.json")).string();
    for (launcher::EnvChange change : std::vector<launcher::EnvChange>{
             {"STAND_IN_RECORD", record_.string()},
             {"STAND_IN_RESULT", result},
             {"STAND_IN_MODEL", "1"},
             {"STAND_IN_MCP", mcp ? "1" : "0"},
             {"STAND_IN_TARNU", TARNU_EXE},
             {"AUTHENTICATOR_BASE_URL", svc.base_url()},
             {"CLOUD_PROXY_BASE_URL", "http://127.0.0.1:9/"},
             {"TARNU_STATE_DIR", state.path().string()}}) {
      cmd.env.insert(cmd.env.begin(), change);  // before the launch's own, which win
    }
    if (command) cmd.env.insert(cmd.env.begin(), {"STAND_IN_CMD", command});
    auto [tx, rx] = qnl_runtime::watch(false);
    auto code = rt.block_on(launcher::start_and_supervise(cmd, rx));
    EXPECT_TRUE(code && *code == 0) << program;
    std::ifstream in(result);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = qnl_wire::parse_json(text.str());
    EXPECT_TRUE(parsed) << program << ": " << text.str();
    return parsed ? *parsed : JsonValue();
  }
  std::string header(std::string_view path, std::string_view name) const {
    auto got = svc.requests(path);
    if (got.empty()) return "<no request>";
    for (const auto& h : got.back().find("headers")->as_array()) {
      std::string got_name = h.as_array()[0].as_string();
      for (auto& c : got_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (got_name == name) return h.as_array()[1].as_string();
    }
    return "<no header>";
  }

  LocalServiceDouble svc;
  qnl_platform_testing::TempDir state{"stand-in-state"};
  qnl_runtime::Runtime rt{2};
};

TEST_F(StandInAgentActs, ClaudeModelMcpAndCommand) {
  JsonValue r = run("claude", true, "echo ran; exit 6");
  EXPECT_EQ(r.find("model")->find("status")->as_u64(), 200u);
  EXPECT_EQ(header("/anthropic/v1/messages", "x-tarnu-credential-id"), qnl_wire::format_uuid(kCredential));
  EXPECT_EQ(header("/anthropic/v1/messages", "x-tarnu-instance-id"), qnl_wire::format_uuid(kInstance));
  EXPECT_EQ(r.find("mcp")->find("status")->as_u64(), 200u);
  EXPECT_EQ(header("/mcp", "x-tarnu-instance-id"), qnl_wire::format_uuid(kInstance));

  // The command ran under the launch's identity, which the stand-in inherited.
  const JsonValue* cmd = r.find("cmd");
  EXPECT_EQ(cmd->find("exit_code")->as_u64(), 6u) << cmd->find("stderr")->as_string();
  EXPECT_EQ(cmd->find("stdout")->as_string(), "ran\n");
  auto evaluated = svc.requests("/api/policy/evaluate");
  ASSERT_EQ(evaluated.size(), 1u);
  EXPECT_EQ(header("/api/policy/evaluate", "x-tarnu-credential-id"), qnl_wire::format_uuid(kCredential));
  EXPECT_NE(evaluated[0].find("body")->as_string().find(R"("command":"echo ran; exit 6")"), std::string::npos);

  // Refused: the command does not run and the agent sees 77.
  svc.route(R"({"method":"POST","path":"/api/policy/evaluate","status":200,"body":"{\"decision\":\"deny\",\"outputs\":null}"})");
  r = run("claude", false, "echo ran");
  EXPECT_EQ(r.find("cmd")->find("exit_code")->as_u64(), 77u);
  EXPECT_EQ(r.find("cmd")->find("stdout")->as_string(), "");
}

TEST_F(StandInAgentActs, EveryProfileReachesTheModelRoutesWithItsKey) {
  struct Row {
    const char* program;
    const char* path;
    const char* header;
    std::string value;
  } rows[] = {
      {"aider", "/openai/v1/chat/completions", "authorization", "Bearer " + kKey},
      {"crush", "/anthropic/v1/messages", "x-api-key", kKey},
      {"other", "/anthropic/v1/messages", "x-api-key", kKey},
  };
  for (const Row& row : rows) {
    JsonValue r = run(row.program, false, nullptr);
    EXPECT_EQ(r.find("model")->find("url")->as_string(), svc.base_url() + std::string(row.path).substr(1)) << row.program;
    EXPECT_EQ(r.find("model")->find("status")->as_u64(), 200u) << row.program;
    EXPECT_EQ(header(row.path, row.header), row.value) << row.program;
  }
}

}  // namespace
