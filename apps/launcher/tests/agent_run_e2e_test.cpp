// Start and supervision of the agent with the stand-in agent (tests/peers/stand_in_agent.py),
// installed as claude, aider, crush and other in a folder put first on PATH.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "term_style/style.hpp"
#include "launcher/agent_run.hpp"
#include "launcher/temp_dir.hpp"
#include "qnl_wire/json_reader.hpp"
#include "stand_in.hpp"

namespace fs = std::filesystem;
using launcher::AgentCommand;
using launcher::EnvChange;

namespace {

const qnl_wire::Uuid kCredential = *qnl_wire::parse_uuid("11111111-2222-4333-8444-555555555555");
const qnl_wire::Uuid kInstance = *qnl_wire::parse_uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");

class AgentRunTest : public StandInAgentTest {
 protected:
  AgentCommand command(const std::string& program, std::vector<EnvChange> env) const {
    AgentCommand cmd;
    cmd.program = program;
    cmd.env = std::move(env);
    cmd.env.push_back({"STAND_IN_RECORD", record_.string()});
    return cmd;
  }
};

std::string outcome(const qnl_error::Result<int>& r) {
  return r ? std::to_string(*r) : "error: " + r.error().alternate();
}

TEST_F(AgentRunTest, ExitCodeIsTheLowEightBitsOfTheStatus) {
  qnl_runtime::Runtime rt{2};
  for (auto [code, expected] : {std::pair{"300", 44}, {"3", 3}, {"256", 0}, {"0", 0}}) {
    auto [tx, rx] = qnl_runtime::watch(false);
    auto r = rt.block_on(launcher::start_and_supervise(command("claude", {{"STAND_IN_EXIT", code}}), rx));
    EXPECT_EQ(outcome(r), std::to_string(expected)) << code;
  }
  EXPECT_EQ(read_record().find("program")->as_string(), "claude");
}

TEST_F(AgentRunTest, MissingProgramFailsToLaunch) {
  qnl_runtime::Runtime rt{2};
  auto [tx, rx] = qnl_runtime::watch(false);
  auto r = rt.block_on(launcher::start_and_supervise(command("no-such-agent-program", {}), rx));
  EXPECT_EQ(outcome(r), "error: failed to launch 'no-such-agent-program': No such file or directory (os error 2)");
}

TEST_F(AgentRunTest, TerminationBeforeTheStartStartsNothing) {
  qnl_runtime::Runtime rt{2};
  auto [tx, rx] = qnl_runtime::watch(false);
  tx.send(true);
  auto r = rt.block_on(launcher::start_and_supervise(command("claude", {{"STAND_IN_EXIT", "5"}}), rx));
  EXPECT_EQ(outcome(r), "1");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(record_));
}

// Standard error's bytes written while `fn` runs.
template <class F>
std::string capture_stderr(const fs::path& file, F fn) {
  int saved = ::dup(2);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  fn();
  ::dup2(saved, 2);
  ::close(saved);
  std::ifstream in(file);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The notice goes to standard error in one piece, then the running agent is killed: result 1.
// A wake-up that leaves the signal false first keeps it running.
TEST_F(AgentRunTest, SessionTerminationKillsTheAgentAfterTheNotice) {
  qnl_runtime::Runtime rt{2};
  term_style::set_color_override(false);
  const struct {
    bool denied;
    const char* reason;
    const char* notice;
  } cases[] = {
      {false, "Session terminated from tenant UI", "\n\u25CF Session terminated from tenant UI\n"},
      {true, "Session terminated: policy no longer permits this agent",
       "\n\u2717 Session terminated: policy no longer permits this agent\n"},
  };
  for (const auto& c : cases) {
    fs::remove(record_);
    auto [tx, rx] = qnl_runtime::watch(false);
    auto run = std::async(std::launch::async, [&, cmd = command("claude", {{"STAND_IN_SLEEP", "1"}})] {
      return rt.block_on(launcher::start_and_supervise(cmd, rx));
    });
    ASSERT_TRUE(wait_for_record());
    const pid_t pid = static_cast<pid_t>(read_record().find("pid")->as_u64());

    tx.send(false);
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_EQ(::kill(pid, 0), 0);

    const std::string err = capture_stderr(dir_->path() / "stderr.txt", [&] {
      rt.block_on([](qnl_runtime::WatchSender<bool>& tx, std::string reason, bool denied) -> qnl_runtime::Task<void> {
        launcher::announce_session_termination(tx, reason, denied);
        co_return;
      }(tx, c.reason, c.denied));
    });
    EXPECT_EQ(err, c.notice);
    EXPECT_EQ(outcome(run.get()), "1");
    EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
  }
  term_style::set_color_override(std::nullopt);
}

TEST(SessionTerminationNotice, ColouredMarkAndReason) {
  EXPECT_EQ(launcher::session_termination_notice("r", true, true), "\n\x1b[31m\u2717\x1b[0m \x1b[31mr\x1b[0m\n");
  EXPECT_EQ(launcher::session_termination_notice("r", false, true), "\n\x1b[33m\u25CF\x1b[0m \x1b[33mr\x1b[0m\n");
  // No watcher left: the notice is still written, nothing is stored, nothing fails.
  auto [tx, rx] = qnl_runtime::watch(false);
  { auto gone = std::move(rx); }
  launcher::announce_session_termination(tx, "late", false);
  EXPECT_FALSE(tx.borrow());
}

// The policy's "env" sets string members only and cannot replace the launch's own ids.
TEST_F(AgentRunTest, EnvironmentChangesApplyInOrder) {
  qnl_runtime::Runtime rt{2};
  launcher::PreparedProgram prepared;
  prepared.env = {{"ANTHROPIC_BASE_URL", "http://127.0.0.1:1/anthropic/"}};
  prepared.env_remove = {"OPENAI_API_KEY"};
  auto outputs = *qnl_wire::parse_json(R"({"env":{"FOO":"1","BAR":2,"TARNU_INSTANCE_ID":"x"}})");
  launcher::AgentCommandInput in;
  in.program = "claude";
  in.user_args = {(dir_->path() / "bin/claude").string(), "--resume", "abc", "--verbose"};
  in.enrolled_now = true;
  in.prepared = &prepared;
  in.policy_outputs = outputs;
  in.credential_id = kCredential;
  in.instance_id = kInstance;
  AgentCommand cmd = launcher::build_agent_command(in);
  cmd.env.push_back({"STAND_IN_RECORD", record_.string()});
  cmd.env.push_back({"STAND_IN_ENV_NAMES", "FOO,BAR"});
  ::setenv("OPENAI_API_KEY", "inherited", 1);
  ::setenv("BAR", "inherited", 1);
  auto [tx, rx] = qnl_runtime::watch(false);
  auto r = rt.block_on(launcher::start_and_supervise(cmd, rx));
  ::unsetenv("OPENAI_API_KEY");
  ::unsetenv("BAR");
  ASSERT_EQ(outcome(r), "0");
  const auto rec = read_record();
  const auto& env = *rec.find("env");
  EXPECT_EQ(env.find("TARNU_INSTANCE_ID")->as_string(), "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  EXPECT_EQ(env.find("TARNU_CREDENTIAL_ID")->as_string(), "11111111-2222-4333-8444-555555555555");
  EXPECT_EQ(env.find("ANTHROPIC_BASE_URL")->as_string(), "http://127.0.0.1:1/anthropic/");
  EXPECT_EQ(env.find("OPENAI_API_KEY"), nullptr);
  EXPECT_EQ(rec.find("listed")->find("FOO")->as_string(), "1");
  EXPECT_EQ(rec.find("listed")->find("BAR")->as_string(), "inherited");  // the number 2 was passed over
  ASSERT_EQ(rec.find("argv")->as_array().size(), 1u);
  EXPECT_EQ(rec.find("argv")->as_array()[0].as_string(), "--verbose");
  EXPECT_EQ(rec.find("sigint")->as_string(), "default");
}

TEST(AgentEnvChanges, NonObjectEnvIsPassedOver) {
  launcher::PreparedProgram prepared;
  for (const char* outputs : {R"({"env":"FOO=1"})", R"({"env":["FOO"]})", "null", R"({"other":1})"}) {
    auto changes = launcher::agent_env_changes(prepared, *qnl_wire::parse_json(outputs), kCredential, kInstance);
    ASSERT_EQ(changes.size(), 2u) << outputs;
    EXPECT_EQ(changes[0].name, "TARNU_CREDENTIAL_ID");
  }
  EXPECT_EQ(launcher::apply_env_changes({"A=1", "AB=2", "a=3"}, {{"A", std::nullopt}, {"B", "x"}, {"B", "y"}}),
            (std::vector<std::string>{"AB=2", "a=3", "B=y"}));
}

// The crush profile's folder holds crush.json, is the agent's working folder, and goes with the
// prepared program once the agent has ended.
TEST_F(AgentRunTest, CrushRunsInItsFolderWhichIsRemovedAfterwards) {
  qnl_runtime::Runtime rt{2};
  fs::path folder;
  {
    auto base = *qnl_net::Url::parse("http://127.0.0.1:3334/");
    auto prepared = launcher::program_profile_for("crush").prepare(base, qv_ai_domain::CredentialId{kCredential}, kInstance, std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error().alternate();
    launcher::AgentCommandInput in;
    in.program = "crush";
    in.prepared = &*prepared;
    in.credential_id = kCredential;
    in.instance_id = kInstance;
    AgentCommand cmd = launcher::build_agent_command(in);
    cmd.env.push_back({"STAND_IN_RECORD", record_.string()});
    auto [tx, rx] = qnl_runtime::watch(false);
    ASSERT_EQ(outcome(rt.block_on(launcher::start_and_supervise(cmd, rx))), "0");
    folder = *prepared->working_dir;
    EXPECT_TRUE(fs::exists(folder));
  }
  const auto rec = read_record();
  EXPECT_EQ(fs::path(rec.find("cwd")->as_string()), folder);
  EXPECT_NE(rec.find("crush_json")->as_string().find("\"providers\""), std::string::npos);
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
