// The main road, end to end: `tarnu --headless launch --embed-authenticator claude --x` on a fresh
// device, with a software TPM, the stand-in cloud (and its tenant page) and the stand-in agent
// first on PATH. The first launch enrolls through the headless browser step, signs in, is allowed,
// connects the channel and runs the agent, which makes a streamed model request and an MCP request
// through the embedded local service and runs `tarnu cmd 'echo hi'`. Later launches on the same
// device cover the exits and the lines of the other outcomes. The whole road runs twice: with the
// posture of this Linux host and with the recorded Windows machine "win11-pro".
//
// A failing run keeps its folder (the peers' logs, the state, the agent's record) and names it.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"
#include "qv_ai_storage/credential_db.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using authenticator_testing::CloudProxyPeer;
using cli::testing::Env;
using cli::testing::Ran;
using qnl_wire::JsonValue;

std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::optional<JsonValue> read_json(const fs::path& p) {
  if (!fs::exists(p)) return std::nullopt;
  auto v = qnl_wire::parse_json(read_file(p));
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::string text_at(const JsonValue& v, std::initializer_list<std::string_view> path) {
  const JsonValue* at = &v;
  for (auto key : path) {
    at = at->find(key);
    if (at == nullptr) return "<missing>";
  }
  return at->is_string() ? at->as_string() : qnl_wire::to_json_text(*at);
}

// Where `needle` stands in `text` (npos when absent).
std::size_t at(const std::string& text, std::string_view needle) { return text.find(needle); }

class LaunchRoad : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tarnu-launch-e2e-" + std::to_string(::getpid()) + "-" +
                                         (GetParam().empty() ? std::string("linux") : GetParam()));
    fs::remove_all(root_);
    fs::create_directories(root_ / "bin");
    const auto script = fs::path(TARNU_SOURCE_DIR) / "tests/peers/stand_in_agent.py";
    fs::create_symlink(script, root_ / "bin" / "claude");
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", ((root_ / "bin").string() + ":" + old_path_).c_str(), 1);

    tpm_.emplace(qnl_tpm_testing::Swtpm::start());
    broker_.emplace(qnl_tpm_testing::Abrmd::start(*tpm_));
    cloud_.emplace();
  }

  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    // A service a launch started in the background never outlives the test.
    if (!service_url_.empty()) stop_service();
    cloud_.reset();
    broker_.reset();
    tpm_.reset();
    if (HasFailure()) {
      std::cerr << "the run's folder is kept: " << root_ << "\n";
    } else {
      fs::remove_all(root_);
    }
  }

  // The device's environment: its own folders, the TPM, the stand-in cloud as cloud proxy and
  // tenant page, the stand-in agent's instructions.
  Env env(const Env& extra = {}) const {
    Env e = cli::testing::machine_env(root_.string());
    e["TARNU_TPM_TCTI"] = broker_->tcti();
    e["DBUS_SESSION_BUS_ADDRESS"] = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    e["CLOUD_PROXY_BASE_URL"] = cloud_->base_url();
    e["AGENT_BASE_URL"] = cloud_->base_url();
    e["TARNU_LOG"] = "info";
    e["STAND_IN_RECORD"] = (root_ / "record.json").string();
    e["STAND_IN_RESULT"] = (root_ / "result.json").string();
    e["STAND_IN_TARNU"] = TARNU_EXE;
    if (!GetParam().empty()) e["TARNU_HOST_FIXTURE"] = (fs::path(TARNU_SOURCE_DIR) / "tests/fixtures/hosts" / GetParam()).string();
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

  Ran launch(const std::vector<std::string>& launch_args, const Env& extra = {}, bool embedded = true) {
    fs::remove(root_ / "record.json");
    fs::remove(root_ / "result.json");
    std::vector<std::string> args{"--headless", "launch"};
    if (embedded) args.push_back("--embed-authenticator");
    args.insert(args.end(), launch_args.begin(), launch_args.end());
    return cli::testing::run_tarnu(args, env(extra));
  }

  // A launch through the configured local service at `service_url_` (started in the background
  // when it does not run).
  Ran launch_through_service(const std::vector<std::string>& launch_args, const Env& extra = {}) {
    Env e = extra;
    e["AUTHENTICATOR_BASE_URL"] = service_url_;
    return launch(launch_args, e, false);
  }

  Ran stop_service() {
    Ran stopped = cli::testing::run_tarnu({"authenticator", "stop"}, env({{"AUTHENTICATOR_BASE_URL", service_url_}}));
    service_url_.clear();
    return stopped;
  }

  std::vector<qv_ai_storage::CredentialRow> rows() {
    qnl_runtime::Runtime rt(1);
    auto db = rt.block_on(qv_ai_storage::open_credential_db(root_ / "state" / "local-proxy.db"));
    if (!db) return {};
    auto listed = rt.block_on(db->list_credentials());
    return listed ? *listed : std::vector<qv_ai_storage::CredentialRow>{};
  }

  // The messages the agent's channel sent with that method.
  std::vector<JsonValue> channel_sent(std::string_view method) const {
    std::vector<JsonValue> out;
    for (const auto& e : cloud_->requests("channel/messages")) {
      auto m = qnl_wire::parse_json(e.find("body")->as_string());
      if (m && m->find("method") && m->find("method")->as_string() == method) out.push_back(std::move(*m));
    }
    return out;
  }

  // The text of every log file written under the device's folders.
  std::string logs() const {
    std::string all;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_regular_file() && entry.path().string().find("log") != std::string::npos &&
          entry.path().extension() != ".db") {
        all += read_file(entry.path());
      }
    }
    return all;
  }

  fs::path root_;
  std::string old_path_;
  std::optional<qnl_tpm_testing::Swtpm> tpm_;
  std::optional<qnl_tpm_testing::Abrmd> broker_;
  std::optional<CloudProxyPeer> cloud_;
  std::string service_url_;  // the configured local service of the launches without their own
};

TEST_P(LaunchRoad, FirstLaunchEnrollsSignsInAndRunsTheAgentThroughTheLocalService) {
  const Ran first = launch({"claude", "--x"}, {{"STAND_IN_MODEL", "stream"}, {"STAND_IN_MCP", "1"},
                                               {"STAND_IN_CMD", "echo hi"}});
  ASSERT_EQ(first.status, 0) << first.err;

  // The lines, in their order.
  const std::string& err = first.err;
  std::size_t last = 0;
  for (std::string_view line : {"Starting enrollment...", "Enrollment successful!", "\u25CF Authenticating...",
                                "\u2713 Authenticated", "\u25CF Launching claude --x", "\u25CF Evaluating policy...",
                                "\u2713 Policy allowed"}) {
    const std::size_t found = err.find(line, last);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << err;
    last = found;
  }

  // One active credential, now the default, its key in the TPM.
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].status, qv_ai_storage::CredentialStatus::Active);
  EXPECT_TRUE(stored[0].is_default);
  EXPECT_TRUE(stored[0].private_key_id.starts_with("tpm")) << stored[0].private_key_id;
  const std::string credential = qnl_wire::format_uuid(stored[0].id);

  // What the agent was given.
  const auto record = read_json(root_ / "record.json");
  ASSERT_TRUE(record) << err;
  const std::string base = text_at(*record, {"env", "ANTHROPIC_BASE_URL"});
  EXPECT_TRUE(base.starts_with("http://127.0.0.1:") && base.ends_with("/anthropic/")) << base;
  EXPECT_NE(text_at(*record, {"env", "ANTHROPIC_CUSTOM_HEADERS"}).find(credential), std::string::npos);
  EXPECT_EQ(text_at(*record, {"env", "TARNU_CREDENTIAL_ID"}), credential);
  EXPECT_TRUE(qnl_wire::parse_uuid(text_at(*record, {"env", "TARNU_INSTANCE_ID"})));
  const auto& argv = record->find("argv")->as_array();
  ASSERT_EQ(argv.size(), 3u) << qnl_wire::to_json_text(*record->find("argv"));
  EXPECT_EQ(argv[0].as_string(), "--mcp-config");
  auto mcp_config = qnl_wire::parse_json(argv[1].as_string());
  ASSERT_TRUE(mcp_config);
  ASSERT_NE(mcp_config->find("mcpServers"), nullptr);
  EXPECT_NE(mcp_config->find("mcpServers")->find("tarnu"), nullptr) << argv[1].as_string();
  EXPECT_EQ(argv[2].as_string(), "--x");

  // What the agent did through the local service.
  const auto result = read_json(root_ / "result.json");
  ASSERT_TRUE(result) << err;
  EXPECT_EQ(text_at(*result, {"model", "status"}), "200") << qnl_wire::to_json_text(*result);
  const std::string streamed = text_at(*result, {"model", "body"});
  EXPECT_NE(streamed.find("data: {\"n\":1}"), std::string::npos) << streamed;
  EXPECT_NE(streamed.find("data: [DONE]"), std::string::npos) << streamed;
  EXPECT_EQ(text_at(*result, {"mcp", "status"}), "200") << qnl_wire::to_json_text(*result);
  EXPECT_EQ(text_at(*result, {"cmd", "exit_code"}), "0") << qnl_wire::to_json_text(*result);
  EXPECT_EQ(text_at(*result, {"cmd", "stdout"}), "hi\n");

  // What the cloud saw: every proof good, the forwarded model request, the policy question, the
  // launch report, the channel and the posture on it.
  EXPECT_EQ(cloud_->failed_checks(), 0u);
  EXPECT_EQ(cloud_->requests("anthropic/v1/messages").size(), 1u);
  EXPECT_GE(cloud_->requests("api/mcp").size(), 1u);
  bool launch_question = false;
  for (const auto& e : cloud_->requests("api/policies/evaluate-session")) {
    auto body = qnl_wire::parse_json(e.find("body")->as_string());
    if (body && text_at(*body, {"action"}) == "launch" && text_at(*body, {"resource", "name"}) == "claude") {
      launch_question = true;
    }
    if (body && text_at(*body, {"action"}) == "launch" && text_at(*body, {"resource_name"}) == "claude") {
      launch_question = true;
    }
  }
  EXPECT_TRUE(launch_question);
  const auto captures = cloud_->requests("api/agent/capture");
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_NE(captures[0].find("body")->as_string().find("program.launched"), std::string::npos);
  EXPECT_GE(cloud_->channel_streams_opened(), 1u);
  EXPECT_GE(channel_sent("agent.posture.updated").size(), 1u);

  // A second launch on the enrolled device: no enrollment, the agent's exit code passed on.
  const Ran second = launch({"claude"}, {{"STAND_IN_EXIT", "3"}});
  EXPECT_EQ(second.status, 3) << second.err;
  EXPECT_EQ(at(second.err, "Starting enrollment..."), std::string::npos) << second.err;
  EXPECT_EQ(rows().size(), 1u);

  // Quiet: no sign-in lines, the launch and policy lines still there.
  const Ran quiet = launch({"-q", "claude"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(at(quiet.err, "Authenticating..."), std::string::npos) << quiet.err;
  EXPECT_EQ(at(quiet.err, "Authenticated"), std::string::npos) << quiet.err;
  EXPECT_NE(at(quiet.err, "\u25CF Launching claude "), std::string::npos) << quiet.err;
  EXPECT_NE(at(quiet.err, "\u25CF Evaluating policy..."), std::string::npos) << quiet.err;

  // Denied: exit 1, the refusal line, no agent and no launch report.
  cloud_->knob(R"({"route":"api/policies/evaluate-session","status":200,"body":"{\"decision\":\"deny\",\"outputs\":null}","times":1})");
  const std::size_t captures_before = cloud_->requests("api/agent/capture").size();
  const Ran denied = launch({"claude"});
  EXPECT_EQ(denied.status, 1) << denied.err;
  EXPECT_NE(at(denied.err, "\u2717 Policy denied: launch of 'claude' is not permitted"), std::string::npos)
      << denied.err;
  EXPECT_FALSE(fs::exists(root_ / "record.json"));
  EXPECT_EQ(cloud_->requests("api/agent/capture").size(), captures_before);
}

TEST_P(LaunchRoad, OnAnEnrolledDeviceTheChannelEndsTheAgentAndEachLaunchHasItsOwnService) {
  const Ran enrolling = launch({"claude"});
  ASSERT_EQ(enrolling.status, 0) << enrolling.err;

  // The cloud ends the session while the agent runs: the agent is killed, the launch ends with 1.
  {
    fs::remove(root_ / "record.json");
    const std::uint64_t streams_before = cloud_->channel_streams_opened();
    cli::testing::RunningTarnu running({"--headless", "launch", "--embed-authenticator", "claude"},
                                       env({{"STAND_IN_SLEEP", "1"}}));
    // The agent runs and the launch's channel listens.
    for (int i = 0; i < 1200 && !(fs::exists(root_ / "record.json") && cloud_->channel_streams_opened() > streams_before);
         ++i) {
      std::this_thread::sleep_for(50ms);
    }
    const auto sleeping = read_json(root_ / "record.json");
    ASSERT_TRUE(sleeping) << running.err();
    ASSERT_GT(cloud_->channel_streams_opened(), streams_before);
    cloud_->channel_push(R"({"message":{"jsonrpc":"2.0","method":"session.terminate","params":{},"id":7}})");
    EXPECT_EQ(running.wait(60), 1) << running.err();
    EXPECT_NE(running.err().find("\u25CF Session terminated from tenant UI"), std::string::npos) << running.err();
    const auto agent = static_cast<pid_t>(std::stoi(text_at(*sleeping, {"pid"})));
    bool agent_gone = false;
    for (int i = 0; i < 40 && !agent_gone; ++i) {
      agent_gone = ::kill(agent, 0) != 0;
      if (!agent_gone) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(agent_gone) << "the agent " << agent << " outlived its launch";
    if (!agent_gone) ::kill(agent, SIGKILL);
  }

  // With the channel's flag off the agent still runs, and the log says why there is no channel.
  cloud_->knob(R"({"route":"api/agent/flags/agent_c2","status":200,"body":"{\"enabled\":false}","times":1})");
  // (A launch logs errors only unless -v lets the configured filter through.)
  const Ran flagged_off = launch({"-v", "claude"});
  EXPECT_EQ(flagged_off.status, 0) << flagged_off.err;
  EXPECT_TRUE(fs::exists(root_ / "record.json"));
  EXPECT_NE(logs().find("Failed to connect channel: agent_c2 feature flag disabled"), std::string::npos)
      << flagged_off.err;

  // Two launches at once: two embedded services, two base URLs.
  std::vector<std::unique_ptr<cli::testing::RunningTarnu>> both;
  for (const char* name : {"a.json", "b.json"}) {
    both.push_back(std::make_unique<cli::testing::RunningTarnu>(
        std::vector<std::string>{"--headless", "launch", "--embed-authenticator", "claude"},
        env({{"STAND_IN_RECORD", (root_ / name).string()}})));
  }
  for (auto& run : both) EXPECT_EQ(run->wait(120), 0) << run->err();
  const auto a = read_json(root_ / "a.json");
  const auto b = read_json(root_ / "b.json");
  ASSERT_TRUE(a && b);
  EXPECT_NE(text_at(*a, {"env", "ANTHROPIC_BASE_URL"}), text_at(*b, {"env", "ANTHROPIC_BASE_URL"}));
  EXPECT_EQ(cloud_->failed_checks(), 0u);
}

TEST_P(LaunchRoad, WithoutItsOwnServiceTheLaunchStartsTheConfiguredOneInTheBackground) {
  service_url_ = "http://127.0.0.1:" + std::to_string(qnl_platform_testing::free_port()) + "/";

  // Nothing runs there: the service is started, the device enrolled through it, the agent pointed
  // at it, and its `tarnu cmd` answered by it.
  const Ran first = launch_through_service({"claude"}, {{"STAND_IN_MODEL", "1"}, {"STAND_IN_CMD", "echo hi"}});
  ASSERT_EQ(first.status, 0) << first.err;
  std::size_t last = 0;
  for (std::string_view line : {"\u2713 Authenticator started", "Enrollment successful!", "\u2713 Authenticated",
                                "\u25CF Launching claude ", "\u2713 Policy allowed"}) {
    const std::size_t found = first.err.find(line, last);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << first.err;
    last = found;
  }
  const auto record = read_json(root_ / "record.json");
  ASSERT_TRUE(record) << first.err;
  EXPECT_EQ(text_at(*record, {"env", "ANTHROPIC_BASE_URL"}), service_url_ + "anthropic/");
  const auto result = read_json(root_ / "result.json");
  ASSERT_TRUE(result) << first.err;
  EXPECT_EQ(text_at(*result, {"model", "status"}), "200") << qnl_wire::to_json_text(*result);
  EXPECT_EQ(text_at(*result, {"cmd", "stdout"}), "hi\n") << qnl_wire::to_json_text(*result);
  EXPECT_EQ(cloud_->failed_checks(), 0u);

  // It runs now: the next launch uses it and says nothing about it.
  const Ran second = launch_through_service({"claude"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(at(second.err, "Authenticator started"), std::string::npos) << second.err;
  EXPECT_EQ(at(second.err, "Authenticator already running"), std::string::npos) << second.err;
  EXPECT_NE(at(second.err, "\u2713 Policy allowed"), std::string::npos) << second.err;

  const Ran stopped = stop_service();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(at(stopped.err, "Authenticator stopped"), std::string::npos) << stopped.err;
}

INSTANTIATE_TEST_SUITE_P(Hosts, LaunchRoad, ::testing::Values(std::string(), std::string("win11-pro")),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param.empty() ? std::string("ThisHost") : std::string("Win11Pro");
                         });

}  // namespace
