// The built tarnu against the Python fake of the service's version check: the explicit check, the
// gate in front of the subcommands, the commands that pass without asking, and a service that
// fails, answers badly, answers late or is gone.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "qnl_platform_testing/test_process.hpp"
#include "support.hpp"

namespace cli {
namespace {

using testing::FakeVersionServer;
using testing::run_tarnu;

testing::Env against(const FakeVersionServer& fake, testing::Env env = {}) {
  env["CLOUD_PROXY_BASE_URL"] = fake.base_url();
  return env;
}

std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

const std::string kNotAvailable = " command is not yet available in this build\n";

TEST(VersionCheckFlag, StatusesAndOutput) {
  {
    FakeVersionServer fake({"--status", "deprecated_soon", "--message", "1.21 is deprecated", "--instructions",
                            "npm install -g tarnu@latest", "--latest-version", "1.30.0", "--client-ip", "10.1.2.3"});
    auto r = run_tarnu({"--version-check"}, against(fake));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "warning: 1.21 is deprecated\n  npm install -g tarnu@latest\n");
    EXPECT_EQ(fake.request_paths(), (std::vector<std::string>{"/api/check-version"}));
  }
  {
    FakeVersionServer fake({"--status", "not_supported", "--message", "too old"});
    auto r = run_tarnu({"--version-check"}, against(fake));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "error: too old\n");
  }
  {
    FakeVersionServer fake({"--status", "ok", "--message", "all good"});
    auto r = run_tarnu({"--version-check"}, against(fake));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "notice: all good\n");
  }
  {
    // Only the check runs, whatever subcommand follows.
    FakeVersionServer fake({"--status", "ok"});
    auto r = run_tarnu({"--version-check", "launch", "claude"}, against(fake));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    auto config = run_tarnu({"--version-check", "config", "list"}, against(fake));
    EXPECT_EQ(config.status, 0);
    EXPECT_EQ(config.out, "");
    EXPECT_EQ(fake.request_paths().size(), 2u);
  }
}

TEST(VersionCheckFlag, ColouredLabelWhenForced) {
  FakeVersionServer fake({"--status", "deprecated_soon", "--message", "soon"});
  auto r = run_tarnu({"--version-check"}, against(fake, {{"CLICOLOR_FORCE", "1"}}));
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "\x1b[33;1mwarning:\x1b[0m soon\n");
}

TEST(VersionCheckFlag, SendsTheClientInformation) {
  FakeVersionServer fake({"--status", "ok"});
  // The base URL's trailing slashes are collapsed into one.
  auto r = run_tarnu({"--cloud-proxy-base-url", fake.base_url() + "//", "--version-check"});
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(fake.request_paths(), (std::vector<std::string>{"/api/check-version"}));
  const auto headers = fake.request_headers().at(0);
  std::vector<std::string> ours;
  for (const auto& h : headers) {
    if (h.starts_with("X-Tarnu-")) ours.push_back(h);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-Tarnu-Platform: windows", "X-Tarnu-Arch: x86_64",
                                            "X-Tarnu-Install: npm", "X-Tarnu-Version: 1.21.914",
                                            "X-Tarnu-Channel: stable"}));
}

// One invocation per gated subcommand; each is stopped before its body runs.
const std::vector<std::vector<std::string>> kGated = {
    {"authenticator", "info"},
    {"auth"},
    {"launch", "claude"},
    {"claude"},
    {"credential", "list"},
    {"posture"},
    {"enroll", "status"},
    {"log", "path"},
    {"device-id"},
    {"cmd", "ls -la"},
};

TEST(VersionGate, NotSupportedStopsEveryGatedSubcommand) {
  FakeVersionServer fake({"--status", "not_supported", "--message", "This version is no longer supported",
                          "--instructions", "Run: npm i -g tarnu"});
  for (const auto& words : kGated) {
    const std::size_t before = fake.request_paths().size();
    auto r = run_tarnu(words, against(fake));
    EXPECT_EQ(r.status, 1) << joined(words);
    EXPECT_EQ(r.out, "") << joined(words);
    // The quiet `cmd` still shows the not-supported notice; nothing of the command follows.
    EXPECT_EQ(r.err, "error: This version is no longer supported\n  Run: npm i -g tarnu\n") << joined(words);
    EXPECT_EQ(fake.request_paths().size(), before + 1) << joined(words);
  }
}

TEST(VersionGate, ConfigDiagnosticAndSetupNeverAsk) {
  FakeVersionServer fake({"--status", "not_supported", "--message", "no"});
  auto config = run_tarnu({"config", "list"}, against(fake));
  EXPECT_EQ(config.status, 0);
  EXPECT_EQ(config.err, "");
  EXPECT_NE(config.out.find("cloud_proxy_base_url = " + fake.base_url() + "\n"), std::string::npos) << config.out;

  auto verbose = run_tarnu({"config", "list", "--verbose"}, against(fake));
  EXPECT_EQ(verbose.status, 0);
  EXPECT_NE(verbose.out.find("cloud_proxy_base_url = " + fake.base_url() + "  (env)\n"), std::string::npos)
      << verbose.out;

  // (`diagnostic` and `diagnostic bundle` ask the cloud proxy's check-version as part of their
  // report, whatever the answer: their end-to-end tests show them running on against
  // "not_supported".)
  auto setup = run_tarnu({"setup", "from-msi", "--scope", "user"}, against(fake));
  EXPECT_EQ(setup.status, 0);
  EXPECT_EQ(setup.err, "");
  // Neither does the bare program, which prints the help.
  auto bare = run_tarnu({}, against(fake));
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.err, "");
  EXPECT_EQ(fake.request_paths(), std::vector<std::string>{});
}

TEST(VersionGate, DeprecatedAndOkLetTheCommandRun) {
  FakeVersionServer fake({"--status", "deprecated_soon", "--message", "upgrade soon"});
  auto posture = run_tarnu({"posture"}, against(fake));
  EXPECT_EQ(posture.status, 0) << posture.err;
  EXPECT_TRUE(posture.err.starts_with("warning: upgrade soon\n● Device Posture\n")) << posture.err;

  // The agent's quiet `cmd` hears nothing of a deprecation, and its own failure goes to the log.
  auto quiet = run_tarnu({"cmd", "ls"}, against(fake));
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "");
  auto verbose = run_tarnu({"cmd", "-v", "ls"}, against(fake));
  EXPECT_EQ(verbose.status, 1);
  EXPECT_EQ(verbose.err,
            "warning: upgrade soon\nerror: no credential-id provided; ensure TARNU_CREDENTIAL_ID is set by the "
            "launcher (run 'tarnu enroll' if not yet enrolled)\n");

  FakeVersionServer ok({"--status", "ok", "--message", "hello"});
  // `device-id` runs on a machine of its own (its identity store is machine-wide).
  auto device = run_tarnu({"device-id"}, against(ok, testing::machine_env(testing::temp_dir())));
  EXPECT_EQ(device.status, 0);
  EXPECT_TRUE(device.err.starts_with("notice: hello\nDevice Identity\n")) << device.err;
}

TEST(VersionGate, FailuresCountAsOk) {
  struct Case {
    std::string name;
    std::vector<std::string> options;
  };
  const std::vector<Case> cases = {
      {"503", {"--http-status", "503", "--status", "not_supported", "--message", "x"}},
      {"404", {"--http-status", "404", "--raw-body", "missing"}},
      {"malformed", {"--raw-body", R"({"status":"not_supported","message":)"}},
      {"unknown verdict", {"--status", "retired", "--message", "x"}},
      {"upper-case verdict", {"--status", "NOT_SUPPORTED", "--message", "x"}},
      {"trailing text", {"--raw-body", R"({"status":"not_supported","message":"x"} trailing)"}},
      {"duplicate member", {"--raw-body", R"({"status":"not_supported","status":"not_supported"})"}},
      {"slow", {"--delay", "30", "--status", "not_supported", "--message", "x"}},
      {"stalled body", {"--stall-body", "30", "--status", "not_supported", "--message", "x"}},
  };
  for (const auto& c : cases) {
    FakeVersionServer fake(c.options);
    auto check = run_tarnu({"--version-check"}, against(fake));
    EXPECT_EQ(check.status, 0) << c.name;
    EXPECT_EQ(check.err, "") << c.name;
    auto posture = run_tarnu({"posture"}, against(fake));
    EXPECT_EQ(posture.status, 0) << c.name;
    EXPECT_TRUE(posture.err.starts_with("● Device Posture\n")) << c.name << ": " << posture.err;
    EXPECT_EQ(fake.request_paths().size(), 2u) << c.name;
  }
}

TEST(VersionGate, ServiceGone) {
  FakeVersionServer fake({"--status", "not_supported", "--message", "x"});
  const std::string base = fake.base_url();
  fake.stop();
  // BROWSER names nothing, so `auth`, which now runs, stops at the browser launch.
  // A machine of its own: `device-id` and `enroll status` write the device identity store.
  testing::Env env = testing::machine_env(testing::temp_dir());
  env["CLOUD_PROXY_BASE_URL"] = base;
  env["BROWSER"] = "";
  // The launch starts the configured local service in the background: on a port of its own, and
  // stopped when the test ends.
  env["AUTHENTICATOR_BASE_URL"] = "http://127.0.0.1:" + std::to_string(qnl_platform_testing::free_port()) + "/";
  struct StopService {
    const testing::Env& env;
    ~StopService() { (void)run_tarnu({"authenticator", "stop"}, env); }
  } stop_service{env};
  auto check = run_tarnu({"--version-check"}, env);
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.err, "");
  for (const auto& words : kGated) {
    auto r = run_tarnu(words, env);
    if (words[0] == "credential" || words[0] == "log" || words[0] == "authenticator" || words[0] == "posture" ||
        words[0] == "enroll" || words[0] == "device-id") {
      // Local commands: they run, and succeed (`authenticator info` reports what it finds).
      EXPECT_EQ(r.status, 0) << joined(words) << ": " << r.err;
    } else if (words[0] == "cmd") {
      EXPECT_EQ(r.status, 1) << joined(words);
      EXPECT_EQ(r.err, "") << joined(words);
    } else if (words[0] == "auth") {
      EXPECT_EQ(r.status, 1) << joined(words);
      EXPECT_NE(r.err.find("error: failed to spawn browser process"), std::string::npos) << r.err;
    } else if (words[0] == "launch" || words[0] == "claude") {
      // The launch runs, and stops where this machine cannot go on (the enrollment's providers).
      EXPECT_EQ(r.status, 1) << joined(words);
      EXPECT_NE(r.err.find("error: "), std::string::npos) << joined(words) << ": " << r.err;
    } else {
      EXPECT_EQ(r.status, 1) << joined(words);
      EXPECT_TRUE(r.err.starts_with("error: the `")) << joined(words) << ": " << r.err;
    }
  }
  // A base URL that is no URL at all fails like a lost connection.
  auto bad = run_tarnu({"--version-check"}, {{"CLOUD_PROXY_BASE_URL", "not a url"}});
  EXPECT_EQ(bad.status, 0);
  EXPECT_EQ(bad.err, "");
}

TEST(CommandRun, EndpointsAreValidatedByTheArms) {
  FakeVersionServer fake({"--status", "ok"});
  auto auth = run_tarnu({"--agent-base-url", "not a url", "auth"}, against(fake));
  EXPECT_EQ(auth.status, 1);
  EXPECT_EQ(auth.err, "error: Invalid agent_base_url: relative URL without a base\n");

  auto launch = run_tarnu({"--authenticator-base-url", "ftp://127.0.0.1/", "launch", "--embed-authenticator", "claude"},
                          against(fake));
  EXPECT_EQ(launch.status, 1);
  EXPECT_EQ(launch.err, "error: Invalid authenticator_base_url: expected http or https scheme, found ftp\n");

  auto credential = run_tarnu({"--cloud-proxy-base-url", "ftp://x/", "credential", "list"});
  // The check itself cannot use an ftp URL and lets the command run; the arm refuses it.
  EXPECT_EQ(credential.status, 1);
  EXPECT_EQ(credential.err, "error: Invalid cloud_proxy_base_url: expected http or https scheme, found ftp\n");

  // `config list` validates nothing.
  auto config = run_tarnu({"--agent-base-url", "not a url", "config", "list"}, against(fake));
  EXPECT_EQ(config.status, 0);
  EXPECT_NE(config.out.find("agent_base_url = not a url\n"), std::string::npos) << config.out;
}

TEST(CommandRun, ConfigurationErrorsStopBeforeLoggingAndTheCheck) {
  FakeVersionServer fake({"--status", "ok"});
  const std::string state = testing::temp_dir();
  auto r = run_tarnu({"--profile", "nosuch", "posture"}, against(fake, {{"TARNU_STATE_DIR", state}}));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: Profile 'nosuch' not found\n");
  EXPECT_EQ(fake.request_paths(), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(state) / "logs"));

  // The deprecation warning comes before the configuration error.
  auto warned = run_tarnu({"posture"}, against(fake, {{"TARNU_STATE_DIR", state}, {"PROFILE", "nosuch"}}));
  EXPECT_EQ(warned.err, "warning: PROFILE is deprecated, use TARNU_PROFILE instead\nerror: Profile 'nosuch' not found\n");
}

std::vector<std::string> log_files(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  if (!std::filesystem::exists(dir)) return out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CommandRun, LogFilesByCommand) {
  FakeVersionServer fake({"--status", "ok"});
  const std::string state = testing::temp_dir();
  const std::filesystem::path logs = std::filesystem::path(state) / "logs";
  auto help = run_tarnu({}, against(fake, {{"TARNU_STATE_DIR", state}}));
  EXPECT_EQ(help.status, 0);
  auto files = log_files(logs);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("qv-tarnu.") && files[0].ends_with(".log")) << files[0];

  const std::string state2 = testing::temp_dir();
  run_tarnu({"authenticator", "info"}, against(fake, {{"TARNU_STATE_DIR", state2}}));
  files = log_files(std::filesystem::path(state2) / "logs");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("qv-authenticator.")) << files[0];

  // A failing quiet `cmd` writes its error to the log (the default filter records errors).
  const std::string state3 = testing::temp_dir();
  auto quiet = run_tarnu({"cmd", "ls"}, against(fake, {{"TARNU_STATE_DIR", state3}}));
  EXPECT_EQ(quiet.err, "");
  files = log_files(std::filesystem::path(state3) / "logs");
  ASSERT_EQ(files.size(), 1u);
  std::ifstream in(std::filesystem::path(state3) / "logs" / files[0]);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(content.find("no credential-id provided"), std::string::npos) << content;
  EXPECT_NE(content.find("\"target\":\"tarnu\""), std::string::npos) << content;
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

std::string log_text(const std::string& state) {
  std::string all;
  const auto dir = std::filesystem::path(state) / "logs";
  if (!std::filesystem::exists(dir)) return all;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path());
    all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return all;
}

TEST(VersionCheckLog, DebugEventsWhenTheFilterAdmitsThem) {
  FakeVersionServer failing({"--http-status", "503"});
  const std::string state = testing::temp_dir();
  auto r = run_tarnu({"--version-check"},
                     against(failing, {{"TARNU_STATE_DIR", state}, {"TARNU_LOG", "tarnu::version_check=debug"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string text = log_text(state);
  EXPECT_NE(text.find("version check returned non-success status: 503 Service Unavailable"), std::string::npos)
      << text;
  EXPECT_NE(text.find("\"target\":\"tarnu::version_check\""), std::string::npos) << text;

  const std::string base = failing.base_url();
  failing.stop();
  const std::string state2 = testing::temp_dir();
  run_tarnu({"--version-check"}, {{"CLOUD_PROXY_BASE_URL", base},
                                  {"TARNU_STATE_DIR", state2},
                                  {"TARNU_LOG", "tarnu::version_check=debug"}});
  EXPECT_NE(log_text(state2).find("version check failed: "), std::string::npos) << log_text(state2);

  // Under the default filter the debug events are not recorded.
  const std::string state3 = testing::temp_dir();
  run_tarnu({"--version-check"}, {{"CLOUD_PROXY_BASE_URL", base}, {"TARNU_STATE_DIR", state3}});
  EXPECT_EQ(log_text(state3).find("version check"), std::string::npos) << log_text(state3);
}

}  // namespace
}  // namespace cli
