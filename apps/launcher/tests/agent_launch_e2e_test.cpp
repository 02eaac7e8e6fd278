// The launch's agent steps in order: channel, command, hardening, start, report, supervision, end.
#include <gtest/gtest.h>

#include "fake_channel.hpp"
#include "launcher/agent_launch.hpp"
#include "log_capture.hpp"
#include "stand_in.hpp"

namespace fs = std::filesystem;

namespace {

const qnl_wire::Uuid kCredential = *qnl_wire::parse_uuid("11111111-2222-4333-8444-555555555555");
const qnl_wire::Uuid kInstance = *qnl_wire::parse_uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

class AgentLaunchTest : public StandInAgentTest {
 protected:
  launcher::AgentLaunch launch(const std::string& program, const char* outputs, launcher::ChannelConnector* c) {
    launcher::AgentLaunch l;
    l.program = program;
    // Nothing listens there: the MCP fetch fails and the launch goes on without servers.
    l.client = launcher::AuthClient::create(*qnl_net::Url::parse("http://127.0.0.1:9/"));
    l.credential_id = kCredential;
    l.instance_id = kInstance;
    l.tenant_id = kCredential;
    l.device_id = kInstance;
    l.prepared = launcher::PreparedProgram{};
    l.prepared->env = {{"STAND_IN_RECORD", record_.string()}, {"STAND_IN_EXIT", "3"}};
    l.policy.decision = qv_ai_c2::PolicyDecision::Allow;
    if (outputs) l.policy.outputs = *qnl_wire::parse_json(outputs);
    auto [tx, rx] = qnl_runtime::watch(false);
    l.termination_sender = std::make_shared<qnl_runtime::WatchSender<bool>>(std::move(tx));
    l.termination.emplace(rx);
    l.connector = c;
    return l;
  }
  static std::string outcome(const qnl_error::Result<int>& r) {
    return r ? std::to_string(*r) : "error: " + r.error().message();
  }
  static bool logged(const std::string& line) {
    auto lines = LauncherLogCapture::lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(AgentLaunchTest, StepsRunInOrder) {
  LauncherLogCapture::install();
  qnl_runtime::Runtime rt{2};
  struct Row {
    const char* name;
    bool connect_fails;
    const char* outputs;
    bool terminate_first;
    std::string program;
    std::string outcome;
    bool started;
    int shutdowns;
  } rows[] = {
      {"runs to the agent's exit", false, nullptr, false, "claude", "3", true, 1},
      {"channel refused", true, nullptr, false, "claude", "3", true, 0},
      {"hardening refused", false, R"({"harden_cfg":{"dirs_allow_rw":["data"]}})", false, "claude",
       "error: Invalid configuration: All paths must be absolute: data", false, 0},
      {"terminated before the start", false, nullptr, true, "claude", "1", false, 1},
      {"missing program", false, nullptr, false, "no-such-agent", "error: failed to launch 'no-such-agent'", false, 0},
  };
  for (const auto& row : rows) {
    LauncherLogCapture::clear();
    fs::remove(record_);
    RecordedChannel rec;
    FakeConnector connector(rec, row.connect_fails);
    auto l = launch(row.program, row.outputs, &connector);
    if (row.terminate_first) l.termination_sender->send(true);
    int reports = 0;
    l.report = [&reports]() -> qnl_runtime::Task<void> {
      ++reports;
      co_return;
    };
    auto r = rt.block_on(launcher::run_agent_launch(std::move(l)));
    EXPECT_EQ(outcome(r), row.outcome) << row.name;
    EXPECT_EQ(fs::exists(record_), row.started) << row.name;
    EXPECT_EQ(reports, row.started ? 1 : 0) << row.name;
    EXPECT_EQ(rec.connects, 1) << row.name;
    EXPECT_EQ(rec.shutdowns, row.shutdowns) << row.name;
    EXPECT_EQ(logged("WARN launcher: Failed to connect channel: agent_c2 feature flag disabled"), row.connect_fails)
        << row.name;
    ASSERT_TRUE(rec.settings);
    EXPECT_EQ(rec.settings->address.user_id, qnl_wire::Uuid{});
    EXPECT_EQ(rec.settings->address.tenant_id, kCredential);
    EXPECT_EQ(rec.settings->timeout, std::chrono::seconds(30));
  }
  LauncherLogCapture::clear();
}

}  // namespace
