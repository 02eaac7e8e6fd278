// `tarnu cmd` run as a program against the scripted double of the local service
// (tests/peers/fake_local_service.py).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "local_service_double.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"
#include "support.hpp"

namespace cli {
namespace {

using testing::run_tarnu;

constexpr const char* kCredential = "aaaaaaaa-1111-4111-8111-111111111111";
constexpr const char* kInstance = "bbbbbbbb-2222-4222-8222-222222222222";

const std::string kPosture =
    R"({"collected_at":"2026-01-01T00:00:00Z","os_info":{"family":"windows","version":"10.0",)"
    R"("version_display":"Windows 11"},"security_info":{"secure_boot_enabled":true}})";

class TarnuCmdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc.route(R"({"method":"GET","path":"/posture/latest","status":200,"body":)" + quoted(kPosture) + "}");
    decide("allow");
  }
  static std::string quoted(const std::string& s) { return qnl_wire::to_json_text(qnl_wire::JsonValue(s)); }
  void decide(const std::string& decision) {
    svc.route(R"({"method":"POST","path":"/api/policy/evaluate","status":200,"body":)" +
              quoted(R"({"decision":")" + decision + R"(","outputs":{}})") + "}");
  }
  testing::Env env(bool with_credential = true) const {
    testing::Env e{{"TARNU_INSTANCE_ID", kInstance}};
    if (with_credential) e["TARNU_CREDENTIAL_ID"] = kCredential;
    return e;
  }
  testing::Ran cmd(const std::vector<std::string>& words, const testing::Env& e) const {
    std::vector<std::string> args{"--authenticator-base-url", svc.base_url(), "cmd"};
    args.insert(args.end(), words.begin(), words.end());
    return run_tarnu(args, e);
  }

  LocalServiceDouble svc;
};

TEST_F(TarnuCmdTest, AllowedCommandRunsWithItsOutputAndCode) {
  auto ran = cmd({"printf \"a\\r\\nb\"; exit 3"}, env());
  EXPECT_EQ(ran.status, 3) << ran.err;
  EXPECT_EQ(ran.out, "a\nb\n");

  const auto sent = svc.requests("/api/policy/evaluate");
  ASSERT_EQ(sent.size(), 1u);
  std::map<std::string, std::string> headers;
  for (const auto& h : sent[0].find("headers")->as_array()) headers[h.as_array()[0].as_string()] = h.as_array()[1].as_string();
  EXPECT_EQ(headers["x-tarnu-credential-id"], kCredential);
  EXPECT_EQ(headers["x-tarnu-instance-id"], kInstance);
  auto body = qnl_wire::parse_json(sent[0].find("body")->as_string());
  ASSERT_TRUE(body);
  std::vector<std::string> keys, input_keys;
  for (const auto& [k, v] : body->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"action", "resource_type", "resource_name", "input"}));
  EXPECT_EQ(body->find("action")->as_string(), "invoke");
  EXPECT_EQ(body->find("resource_type")->as_string(), "tool");
  EXPECT_EQ(body->find("resource_name")->as_string(), "bash");
  const auto* input = body->find("input");
  for (const auto& [k, v] : input->as_object()) input_keys.push_back(k);
  EXPECT_EQ(input_keys, (std::vector<std::string>{"posture", "posture_full", "command"}));
  EXPECT_EQ(input->find("posture")->as_object().size(), 14u);
  EXPECT_EQ(qnl_wire::to_json_text(*input->find("posture_full")), kPosture);
  EXPECT_EQ(input->find("command")->as_string(), "printf \"a\\r\\nb\"; exit 3");
}

TEST_F(TarnuCmdTest, RefusalsNeverRunTheCommand) {
  const std::string dir = testing::temp_dir();
  const std::string marker = dir + "/ran";
  const std::string command = "touch " + marker;
  struct Row {
    const char* what;
    std::vector<std::string> flags;
    int status;
    std::string err;  // a text stderr holds; empty: no "[tarnu] error:" line at all
  };
  auto run_rows = [&](const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      auto words = r.flags;
      words.push_back(command);
      auto ran = cmd(words, env());
      EXPECT_EQ(ran.status, r.status) << r.what << ": " << ran.err;
      EXPECT_FALSE(std::filesystem::exists(marker)) << r.what;
      if (r.err.empty()) {
        EXPECT_EQ(ran.err.find("[tarnu] error:"), std::string::npos) << r.what << ": " << ran.err;
      } else {
        EXPECT_NE(ran.err.find(r.err), std::string::npos) << r.what << ": " << ran.err;
      }
    }
  };
  decide("deny");
  run_rows({{"denied, quiet", {}, 77, ""},
            {"denied, -v", {"-v"}, 77, "[tarnu] error: command blocked by policy\n"}});
  svc.route(R"({"method":"POST","path":"/api/policy/evaluate","status":403,"body":"blocked"})");
  run_rows({{"policy refused", {"-v"}, 1,
             "[tarnu] error: policy evaluation failed: 403 Forbidden - blocked\n"}});
  // Without the service the posture is collected here, but there is no decision.
  svc.stop();
  run_rows({{"service down", {"-v"}, 1, "[tarnu] error: policy evaluation failed: "},
            {"service down, quiet", {}, 1, ""}});
}

// The log records of a run with its own state folder, oldest first.
std::vector<qnl_wire::JsonValue> log_records(const std::string& state) {
  std::vector<qnl_wire::JsonValue> out;
  const auto dir = std::filesystem::path(state) / "logs";
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) {
      if (auto v = qnl_wire::parse_json(line); v && v->is_object()) out.push_back(std::move(*v));
    }
  }
  return out;
}

const qnl_wire::JsonValue* record_with(const std::vector<qnl_wire::JsonValue>& records, std::string_view message) {
  for (const auto& r : records) {
    const auto* m = r.find("message");
    if (m != nullptr && m->is_string() && m->as_string().starts_with(message)) return &r;
  }
  return nullptr;
}

std::string member(const qnl_wire::JsonValue* record, std::string_view key) {
  const auto* v = record ? record->find(key) : nullptr;
  return v != nullptr && v->is_string() ? v->as_string() : std::string();
}

TEST_F(TarnuCmdTest, SilentRunsReportToTheLog) {
  decide("deny");
  auto e = env();
  e["TARNU_LOG"] = "debug";
  e["TARNU_STATE_DIR"] = testing::temp_dir();
  auto ran = cmd({"echo x"}, e);
  EXPECT_EQ(ran.status, 77);
  EXPECT_EQ(ran.err, "");
  auto records = log_records(e["TARNU_STATE_DIR"]);
  const auto* denied = record_with(records, "command denied by policy");
  ASSERT_NE(denied, nullptr);
  EXPECT_EQ(member(denied, "level"), "WARN");
  EXPECT_EQ(member(denied, "target"), "launcher::intercept");
  EXPECT_NE(qnl_wire::to_json_text(*denied).find(R"("command":"echo x")"), std::string::npos)
      << qnl_wire::to_json_text(*denied);
  const auto* blocked = record_with(records, "[tarnu] error: command blocked by policy");
  ASSERT_NE(blocked, nullptr);
  EXPECT_EQ(member(blocked, "level"), "ERROR");
  // The posture the decision was asked with, its optional flags in their debug form.
  const auto* posture = record_with(records, "posture collected: ");
  ASSERT_NE(posture, nullptr);
  EXPECT_EQ(member(posture, "message"), "posture collected: os=Windows 11, secure_boot=Some(true), encryption=None");

  // An empty instance id: one error record of target tarnu, nothing on stderr, no request.
  const std::size_t asked = svc.requests("/posture/latest").size();
  e["TARNU_INSTANCE_ID"] = "";
  e["TARNU_STATE_DIR"] = testing::temp_dir();
  ran = cmd({"echo x"}, e);
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "");
  records = log_records(e["TARNU_STATE_DIR"]);
  const auto* invalid = record_with(records, "invalid TARNU_INSTANCE_ID value: ");
  ASSERT_NE(invalid, nullptr);
  EXPECT_EQ(member(invalid, "target"), "tarnu");
  EXPECT_EQ(member(invalid, "level"), "ERROR");
  ran = cmd({"-v", "echo x"}, e);
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("error: " + member(invalid, "message") + "\n"), std::string::npos) << ran.err;
  EXPECT_EQ(svc.requests("/posture/latest").size(), asked);

  // A refused policy request is named once.
  svc.route(R"({"method":"POST","path":"/api/policy/evaluate","status":403,"body":"blocked"})");
  ran = cmd({"-v", "echo x"}, env());
  EXPECT_EQ(ran.status, 1);
  const std::string line = "[tarnu] error: policy evaluation failed: 403 Forbidden - blocked\n";
  EXPECT_NE(ran.err.find(line), std::string::npos) << ran.err;
  EXPECT_EQ(ran.err.find("policy evaluation failed"), ran.err.rfind("policy evaluation failed")) << ran.err;
}

TEST_F(TarnuCmdTest, IdentityChecks) {
  auto e = env();
  e["TARNU_INSTANCE_ID"] = "42";
  auto ran = cmd({"-v", "true"}, e);
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("error: invalid TARNU_INSTANCE_ID value: "), std::string::npos) << ran.err;

  e.erase("TARNU_INSTANCE_ID");
  ran = cmd({"-v", "true"}, e);
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("error: no instance-id provided; ensure TARNU_INSTANCE_ID is set by the launcher: "
                         "environment variable not found"),
            std::string::npos)
      << ran.err;

  ran = cmd({"-v", "true"}, env(false));
  EXPECT_EQ(ran.status, 1);
  EXPECT_NE(ran.err.find("error: no credential-id provided; ensure TARNU_CREDENTIAL_ID is set by the launcher "
                         "(run 'tarnu enroll' if not yet enrolled)"),
            std::string::npos)
      << ran.err;
  // A quiet run reports nothing on stderr; none of these reached the service.
  ran = cmd({"true"}, env(false));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err.find("error"), std::string::npos) << ran.err;
  EXPECT_TRUE(svc.requests("/api/policy/evaluate").empty());
  EXPECT_TRUE(svc.requests("/posture/latest").empty());

  // Other forms of the instance id are accepted.
  for (const char* id : {"{BBBBBBBB-2222-4222-8222-222222222222}", "urn:uuid:bbbbbbbb-2222-4222-8222-222222222222",
                         "bbbbbbbb222242228222222222222222"}) {
    e = env();
    e["TARNU_INSTANCE_ID"] = id;
    EXPECT_EQ(cmd({"exit 5"}, e).status, 5) << id;
  }
}

TEST_F(TarnuCmdTest, OutputIsRelayedByteForByteAfterTheLineRule) {
  const std::string command =
      "printf 'x\\377y\\r\\nz\\n'; seq 1 150000 | od -An -c | head -c 1000000; printf 'caf\\351\\r\\n'; printf tail";
  auto ran = cmd({command}, env());
  ASSERT_EQ(ran.status, 0) << ran.err;
  // What sh prints, with a CR right before each LF dropped and a final LF added.
  const std::string script = testing::temp_dir() + "/command.sh";
  std::ofstream(script) << command;
  const std::string raw = testing::shell_output("/bin/sh " + script);
  std::string expected;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    expected += raw[i];
  }
  if (!expected.empty() && expected.back() != '\n') expected += '\n';
  ASSERT_GT(expected.size(), 900000u);
  EXPECT_EQ(expected.rfind("x\377y\nz\n", 0), 0u);
  EXPECT_TRUE(ran.out == expected) << "sizes " << ran.out.size() << " and " << expected.size();
}

}  // namespace
}  // namespace cli
