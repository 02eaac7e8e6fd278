// `tarnu auth` run as a program, with the stand-in browser of tests/peers named in BROWSER.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "qnl_wire/json_reader.hpp"
#include "support.hpp"

namespace cli {
namespace {

using testing::run_tarnu;

const std::string kFakeBrowser = TARNU_SOURCE_DIR + "/tests/peers/fake_browser.py";

// The stand-in browser's record, once it has finished (it runs on after tarnu has exited).
std::vector<qnl_wire::JsonValue> browser_record(const std::string& path) {
  for (int i = 0; i < 400; ++i) {
    std::vector<qnl_wire::JsonValue> entries;
    std::ifstream in(path);
    std::string line;
    bool done = false;
    while (std::getline(in, line)) {
      auto v = qnl_wire::parse_json(line);
      if (!v) continue;
      if (v->find("done") != nullptr) done = true;
      entries.push_back(std::move(*v));
    }
    if (done) return entries;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ADD_FAILURE() << "the stand-in browser did not finish";
  return {};
}

std::string text_of(const qnl_wire::JsonValue& v, std::string_view key) {
  const auto* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

std::uint64_t status_of(const qnl_wire::JsonValue& v) {
  const auto* m = v.find("status");
  return m != nullptr ? m->as_u64() : 0;
}

struct SignIn {
  testing::Ran ran;
  std::vector<qnl_wire::JsonValue> record;
};

SignIn sign_in(const std::vector<std::string>& args, testing::Env env) {
  const std::string record = testing::temp_dir() + "/browser.jsonl";
  env.emplace("BROWSER", kFakeBrowser);
  env["FAKE_BROWSER_RECORD"] = record;
  env.emplace("AGENT_BASE_URL", "https://ui.example/tenant");
  SignIn out;
  out.ran = run_tarnu(args, env);
  if (env["BROWSER"] == kFakeBrowser) out.record = browser_record(record);
  return out;
}

TEST(AuthCommand, RawTokenWithProgress) {
  SignIn s = sign_in({"auth", "--raw-identity-token"}, {});
  EXPECT_EQ(s.ran.status, 0) << s.ran.err;
  EXPECT_EQ(s.ran.out, "tok123\n");

  const std::regex progress(
      "Opening login page in browser:\n"
      "(https://ui\\.example/tenant/\\?cli_callback=http%3A%2F%2Flocalhost%3A([0-9]+)%2Fauth%2Fcallback"
      "&cli_session=([A-Za-z0-9_-]{22}))\n"
      "Waiting for authentication on http://localhost:([0-9]+)/auth/callback\n"
      "Authentication successful!\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(s.ran.err, m, progress)) << s.ran.err;
  EXPECT_EQ(m[2], m[4]);
  ASSERT_EQ(s.record.size(), 3u);
  EXPECT_EQ(text_of(s.record[0], "opened"), m[1].str());
  EXPECT_EQ(status_of(s.record[1]), 200u);
  EXPECT_NE(text_of(s.record[1], "callback").find("session_id=" + m[3].str()), std::string::npos);
}

TEST(AuthCommand, QuietPrintsOnlyTheToken) {
  SignIn s = sign_in({"auth", "--quiet"}, {{"FAKE_BROWSER_TOKEN", "tok 9/+"}});
  EXPECT_EQ(s.ran.status, 0) << s.ran.err;
  EXPECT_EQ(s.ran.err, "");
  EXPECT_EQ(s.ran.out, "Identity token:\ntok 9/+\n");
}

TEST(AuthCommand, WrongSessionFirstThenTheRightOne) {
  SignIn s = sign_in({"auth", "--raw-identity-token"},
                     {{"FAKE_BROWSER_MODE", "wrong-then-right"}, {"FAKE_BROWSER_FINAL_REDIRECT", "https://ui.example/"}});
  EXPECT_EQ(s.ran.status, 0) << s.ran.err;
  EXPECT_EQ(s.ran.out, "tok123\n");
  ASSERT_EQ(s.record.size(), 4u);
  const std::string session = text_of(s.record[0], "opened").substr(text_of(s.record[0], "opened").size() - 22);
  const std::string mismatch = "session mismatch: expected " + session + ", received wrong-" + session;
  EXPECT_EQ(status_of(s.record[1]), 400u);
  EXPECT_NE(text_of(s.record[1], "body").find(mismatch), std::string::npos);
  EXPECT_NE(s.ran.err.find("Failed to process callback: " + mismatch + "\n"), std::string::npos) << s.ran.err;
  EXPECT_EQ(status_of(s.record[2]), 200u);
  EXPECT_NE(text_of(s.record[2], "body").find(R"("https://ui.example/dashboard")"), std::string::npos);
  // Nothing of the token reaches standard error.
  EXPECT_EQ(s.ran.err.find("tok123"), std::string::npos);
}

TEST(AuthCommand, RawAndQuietWithABaseThatHasAQuery) {
  const std::string state = testing::temp_dir();
  SignIn s = sign_in({"auth", "--raw-identity-token", "--quiet"},
                     {{"AGENT_BASE_URL", "http://127.0.0.1:9/app?team=x"}, {"TARNU_STATE_DIR", state},
                      {"TARNU_LOG", "debug"}});
  EXPECT_EQ(s.ran.status, 0) << s.ran.err;
  EXPECT_EQ(s.ran.out, "tok123\n");
  EXPECT_EQ(s.ran.err, "");
  ASSERT_FALSE(s.record.empty());
  const std::regex login(
      "http://127\\.0\\.0\\.1:9/app/\\?team=x&cli_callback=http%3A%2F%2Flocalhost%3A[0-9]+%2Fauth%2Fcallback"
      "&cli_session=[A-Za-z0-9_-]{22}");
  EXPECT_TRUE(std::regex_match(text_of(s.record[0], "opened"), login)) << text_of(s.record[0], "opened");
  // The flow's events are recorded; the token never is.
  std::string logged;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(state) / "logs")) {
    std::ifstream in(e.path());
    logged.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(logged.find("generated session ID for browser auth"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("tok123"), std::string::npos) << logged;
}

TEST(AuthCommand, RefusedBeforeAnythingIsPrinted) {
  SignIn s = sign_in({"auth"}, {{"AGENT_BASE_URL", "ftp://ui.example/"}, {"BROWSER", ""}});
  EXPECT_EQ(s.ran.status, 1);
  EXPECT_EQ(s.ran.out, "");
  EXPECT_EQ(s.ran.err, "error: Invalid agent_base_url: expected http or https scheme, found ftp\n");
  // A browser program that does not exist.
  s = sign_in({"auth"}, {{"BROWSER", "/nonexistent/browser"}});
  EXPECT_EQ(s.ran.status, 1);
  EXPECT_EQ(s.ran.out, "");
  EXPECT_NE(s.ran.err.find("error: failed to spawn browser process"), std::string::npos) << s.ran.err;
}

TEST(AuthCommand, BrowserThatCannotStart) {
  SignIn s = sign_in({"auth"}, {{"BROWSER", ""}});
  EXPECT_EQ(s.ran.status, 1);
  EXPECT_EQ(s.ran.out, "");
  EXPECT_NE(s.ran.err.find("Opening login page in browser:\n"), std::string::npos);
  EXPECT_NE(s.ran.err.find("error: failed to spawn browser process"), std::string::npos) << s.ran.err;
}

}  // namespace
}  // namespace cli
