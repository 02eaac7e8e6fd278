// The launch run's own steps against the scripted local service, a seeded credential store and the
// stand-in agent: what each outcome asks of the service and in which order, which lines it prints,
// and that a step that fails ends the launch before the agent, the channel or the launch report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli_config/paths.hpp"
#include "fake_channel.hpp"
#include "launcher/launch_run.hpp"
#include "local_service_double.hpp"
#include "qv_ai_storage/credential_db.hpp"
#include "stand_in.hpp"
#include "term_style/style.hpp"

namespace fs = std::filesystem;

namespace {

const qnl_wire::Uuid kDefault = *qnl_wire::parse_uuid("11111111-1111-4111-8111-111111111111");
const qnl_wire::Uuid kNewer = *qnl_wire::parse_uuid("22222222-2222-4222-8222-222222222222");
const qnl_wire::Uuid kRevoked = *qnl_wire::parse_uuid("33333333-3333-4333-8333-333333333333");
const qnl_wire::Uuid kDefaultTenant = *qnl_wire::parse_uuid("aaaaaaaa-1111-4111-8111-111111111111");
const qnl_wire::Uuid kNewerTenant = *qnl_wire::parse_uuid("bbbbbbbb-2222-4222-8222-222222222222");
const std::string kCloud = "http://127.0.0.1:9/";

std::string route(const char* method, const char* path, int status, std::string body) {
  qnl_wire::JsonValue r = qnl_wire::JsonValue::object();
  r.insert("method", qnl_wire::JsonValue(method));
  r.insert("path", qnl_wire::JsonValue(path));
  r.insert("status", qnl_wire::JsonValue(status));
  r.insert("body", qnl_wire::JsonValue(std::move(body)));
  r.insert("content_type", qnl_wire::JsonValue("application/json"));
  return qnl_wire::to_json_text(r);
}

// Standard error of this process, written to a file while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(fs::path file) : file_(std::move(file)) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  std::string text() {
    restore();
    std::ifstream in(file_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  fs::path file_;
  int saved_ = -1;
};

class LaunchRunTest : public StandInAgentTest {
 protected:
  void SetUp() override {
    StandInAgentTest::SetUp();
    term_style::set_color_override(false);
    for (const char* name : {"TARNU_STATE_DIR", "PROGRAMDATA", "LOCALAPPDATA", "STAND_IN_RECORD", "STAND_IN_EXIT"}) {
      const char* old = std::getenv(name);
      saved_env_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    ::setenv("TARNU_STATE_DIR", (dir_->path() / "state").c_str(), 1);
    ::setenv("PROGRAMDATA", (dir_->path() / "machine").c_str(), 1);
    ::setenv("LOCALAPPDATA", (dir_->path() / "local").c_str(), 1);
    ::setenv("STAND_IN_RECORD", record_.c_str(), 1);
    ::setenv("STAND_IN_EXIT", "300", 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    StandInAgentTest::TearDown();
  }

  launcher::LauncherConfig config(std::optional<std::string> project) const {
    launcher::LauncherConfigOverrides o;
    o.authenticator_base_url = *qnl_net::Url::parse(svc_.base_url());
    o.cloud_proxy_base_url = *qnl_net::Url::parse(kCloud);
    o.project = std::move(project);
    return std::move(o).resolve();
  }

  // The store: an older default credential, a newer one of another tenant, a revoked one.
  void seed(bool with_default) {
    const fs::path file = cli_config::profile_state_dir(config(std::nullopt).profile) / "local-proxy.db";
    fs::create_directories(file.parent_path());
    auto db = rt_.block_on(qv_ai_storage::open_credential_db(file));
    ASSERT_TRUE(db);
    const struct {
      qnl_wire::Uuid id, tenant;
      qv_ai_storage::CredentialStatus status;
      bool is_default;
      int minute;
    } rows[] = {{kDefault, kDefaultTenant, qv_ai_storage::CredentialStatus::Active, with_default, 1},
                {kNewer, kNewerTenant, qv_ai_storage::CredentialStatus::Active, false, 2},
                {kRevoked, kNewerTenant, qv_ai_storage::CredentialStatus::Revoked, false, 3}};
    for (const auto& r : rows) {
      qv_ai_storage::CredentialRow row;
      row.id = r.id;
      row.user_id = r.id;
      row.tenant_id = r.tenant;
      row.private_key_id = "sw://" + qnl_wire::format_uuid(r.id);
      row.status = r.status;
      row.enrolled_at = *qv_ai_storage::parse_enrolled_at("2026-12-17T10:0" + std::to_string(r.minute) + ":00+00:00");
      row.cloud_proxy_url = kCloud;
      row.is_default = r.is_default;
      ASSERT_TRUE(rt_.block_on(db->insert_credential(row)));
    }
  }

  // The answers of a service that lets everything through.
  void serve_allowing() {
    svc_.reset();
    svc_.route(route("PUT", "/auth/session", 200, R"({"result":"ok"})"));
    svc_.route(route("GET", "/api/projects/check", 200, ""));
    svc_.route(route("POST", "/posture/refresh", 200, R"({"os":{"name":"linux"}})"));
    svc_.route(route("POST", "/api/policy/evaluate", 200, R"({"decision":"allow","outputs":{}})"));
    svc_.route(route("GET", "/mcp/mcp-servers/cfg", 200, R"({"servers":[]})"));
    svc_.route(route("POST", "/api/agent/capture", 200, "{}"));
  }

  qnl_runtime::Runtime rt_{2};
  LocalServiceDouble svc_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_env_;
};

const std::vector<std::string> kSignIn = {"PUT /auth/session"};
const std::vector<std::string> kGate = {"PUT /auth/session", "POST /posture/refresh", "POST /api/policy/evaluate"};

TEST_F(LaunchRunTest, EachOutcomeAsksTheServiceInOrderAndAFailedStepEndsTheLaunch) {
  struct Row {
    const char* name;
    std::optional<std::string> program = "claude";
    const char* answer = nullptr;  // a route that replaces the allowing one
    bool silent = false;
    bool with_default = true;
    std::optional<qnl_wire::Uuid> given;
    std::string outcome;
    std::vector<std::string> asked;
    std::vector<std::string> lines;    // in this order on standard error
    std::vector<std::string> absent;   // nowhere on standard error
  };
  const std::vector<std::string> all = {"PUT /auth/session",         "GET /api/projects/check",
                                        "POST /posture/refresh",     "POST /api/policy/evaluate",
                                        "GET /mcp/mcp-servers/cfg",  "POST /api/agent/capture"};
  const std::vector<Row> rows = {
      {.name = "allowed: the agent's exit code in its low eight bits",
       .outcome = "44",
       .asked = all,
       .lines = {"\u25CF Authenticating...", "\u2713 Authenticated", "\u25CF Launching claude --x",
                 "\u25CF Evaluating policy...", "\u2713 Policy allowed"}},
      {.name = "quiet: no sign-in lines and no project check",
       .silent = true,
       .outcome = "44",
       .asked = {"PUT /auth/session", "POST /posture/refresh", "POST /api/policy/evaluate", "GET /mcp/mcp-servers/cfg",
                 "POST /api/agent/capture"},
       .lines = {"\u25CF Launching claude --x", "\u25CF Evaluating policy...", "\u2713 Policy allowed"},
       .absent = {"Authenticat"}},
      {.name = "project not found: a warning, the launch goes on",
       .answer = R"({"method":"GET","path":"/api/projects/check","status":404,"body":""})",
       .outcome = "44",
       .asked = all,
       .lines = {"\u2713 Authenticated", "! Project 'web' was not found.\n  Messages will not be attributed to this project.",
                 "\u25CF Launching claude --x"}},
      {.name = "sign-in refused",
       .answer = R"({"method":"PUT","path":"/auth/session","status":401,"body":"{\"error\":\"expired\"}"})",
       .outcome = "error: authentication failed: expired",
       .asked = kSignIn,
       .lines = {"\u25CF Authenticating..."},
       .absent = {"Authenticated", "Launching"}},
      {.name = "posture refresh fails",
       .answer = R"({"method":"POST","path":"/posture/refresh","status":503,"body":"busy"})",
       .outcome = "error",
       .asked = {"PUT /auth/session", "GET /api/projects/check", "POST /posture/refresh"},
       .lines = {"\u25CF Launching claude --x"},
       .absent = {"Evaluating policy", "Policy allowed"}},
      {.name = "policy denied",
       .answer = R"({"method":"POST","path":"/api/policy/evaluate","status":200,"body":"{\"decision\":\"deny\",\"outputs\":null}"})",
       .outcome = "1",
       .asked = {"PUT /auth/session", "GET /api/projects/check", "POST /posture/refresh", "POST /api/policy/evaluate"},
       .lines = {"\u25CF Evaluating policy...", "\u2717 Policy denied: launch of 'claude' is not permitted"},
       .absent = {"Policy allowed"}},
      {.name = "policy evaluation refused by the service",
       .answer = R"({"method":"POST","path":"/api/policy/evaluate","status":403,"body":"blocked"})",
       .outcome = "error",
       .asked = {"PUT /auth/session", "GET /api/projects/check", "POST /posture/refresh", "POST /api/policy/evaluate"},
       .absent = {"Policy allowed", "Policy denied"}},
      {.name = "the given credential is not active: after its sign-in, before anything else",
       .given = kRevoked,
       .outcome = "error: No active credential found",
       .asked = kSignIn,
       .absent = {"Launching"}},
      {.name = "headless with two credentials and no default: nothing asked",
       .with_default = false,
       .outcome = "error: multiple credentials found but no default set; use 'tarnu credential default <id>' to set "
                  "one, or pass --credential-id"},
      {.name = "no program: nothing asked", .program = std::nullopt, .outcome = "error: program argument required"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_->path() / "state");
    fs::remove(record_);
    seed(row.with_default);
    serve_allowing();
    if (row.answer) svc_.route(row.answer);

    RecordedChannel channel;
    launcher::LaunchServices services;
    services.connector = std::make_shared<FakeConnector>(channel, false);
    launcher::LaunchRequest request;
    request.program = row.program;
    request.args = {"--x"};
    request.silent = row.silent;
    request.headless = true;
    request.credential_id = row.given;
    request.config = config("web");

    StderrCapture err(dir_->path() / "stderr.txt");
    auto ran = rt_.block_on(launcher::run_launch(std::move(request), std::move(services)));
    const std::string text = err.text();

    const std::string outcome = ran ? std::to_string(*ran) : "error: " + ran.error().message();
    if (row.outcome == "error") {
      EXPECT_FALSE(ran) << outcome;
    } else {
      EXPECT_EQ(outcome, row.outcome);
    }
    EXPECT_EQ(svc_.request_lines(), row.asked);
    std::size_t last = 0;
    for (const auto& line : row.lines) {
      const std::size_t found = text.find(line, last);
      EXPECT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
      if (found != std::string::npos) last = found;
    }
    for (const auto& absent : row.absent) EXPECT_EQ(text.find(absent), std::string::npos) << absent << "\n" << text;

    // Only an allowed launch connects the channel and starts the agent, with the chosen credential's
    // tenant (the default one's, not the newest credential's).
    const bool allowed = ran && *ran == 44;
    EXPECT_EQ(channel.connects, allowed ? 1 : 0);
    EXPECT_EQ(fs::exists(record_), allowed);
    if (allowed) {
      ASSERT_TRUE(channel.settings);
      EXPECT_EQ(channel.settings->address.tenant_id, kDefaultTenant);
      EXPECT_EQ(read_record().find("env")->find("TARNU_CREDENTIAL_ID")->as_string(), qnl_wire::format_uuid(kDefault));
      EXPECT_EQ(channel.shutdowns, 1);
    }
  }
}

}  // namespace
