// `tarnu authenticator start|stop|info` run as a program: the background service it spawns
// (this same program in the foreground), its record, its health, its restart and stop, and the
// processes it must never end. Every file lies in a temporary folder; a `sleep` stands for an
// unrelated process of the user.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "local_service_double.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_wire/json_reader.hpp"
#include "support.hpp"

namespace cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pt = qnl_platform_testing;
using testing::Ran;

std::string read_file(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p).rdbuf();
  return s.str();
}

// The NUL-separated entries of /proc/<pid>/cmdline or environ.
std::vector<std::string> proc_list(pid_t pid, const char* name) {
  const std::string text = read_file(fs::path("/proc") / std::to_string(pid) / name);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool alive(pid_t pid) {
  if (::kill(pid, 0) != 0) return false;
  const std::string stat = read_file(fs::path("/proc") / std::to_string(pid) / "stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A process of the user that has nothing to do with tarnu.
class Bystander {
 public:
  Bystander() {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("sleep", "sleep", "120", nullptr);
      ::_exit(127);
    }
  }
  ~Bystander() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_t pid() const { return pid_; }
  bool alive() const { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_;
};

class AuthenticatorControl : public ::testing::Test {
 protected:
  authenticator_testing::CloudProxyPeer cloud;
  pt::TempDir dir{"tarnu-control"};
  std::uint16_t port = pt::free_port();

  fs::path state() const { return dir.path() / "state"; }
  fs::path state_file() const { return state() / "local-proxy.json"; }

  testing::Env env(testing::Env extra = {}) const {
    testing::Env e = testing::machine_env(dir.path().string());
    e["CLOUD_PROXY_BASE_URL"] = cloud.base_url();
    e["AUTHENTICATOR_BASE_URL"] = "http://127.0.0.1:" + std::to_string(port) + "/";
    e["TARNU_TPM_TCTI"] = "device:/nonexistent/tpm";
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  Ran tarnu(const std::vector<std::string>& args, testing::Env extra = {}) {
    std::vector<std::string> argv{"authenticator"};
    argv.insert(argv.end(), args.begin(), args.end());
    Ran ran = testing::run_tarnu(argv, env(std::move(extra)));
    if (auto pid = recorded_pid()) started_.push_back(*pid);
    return ran;
  }
  // `info` asks the address of the service's own configuration.
  Ran info() { return tarnu({"info"}, {{"LOCAL_PROXY_BIND_ADDR", "127.0.0.1:" + std::to_string(port)}}); }
  std::optional<pid_t> recorded_pid() const {
    auto v = qnl_wire::parse_json(read_file(state_file()));
    if (!v || !v->is_object() || v->find("pid") == nullptr) return std::nullopt;
    return static_cast<pid_t>(v->find("pid")->as_u64());
  }
  // Services this test started (or that a test started by hand) are ended with it.
  void TearDown() override {
    for (pid_t pid : started_) {
      if (alive(pid) && proc_list(pid, "cmdline").size() > 2 && proc_list(pid, "cmdline")[1] == "authenticator") {
        ::kill(pid, SIGKILL);
      }
    }
  }
  void own(pid_t pid) { started_.push_back(pid); }
  static bool gone_soon(pid_t pid) {
    for (int i = 0; i < 200 && alive(pid); ++i) std::this_thread::sleep_for(20ms);
    return !alive(pid);
  }

 private:
  std::vector<pid_t> started_;
};

TEST_F(AuthenticatorControl, StartReuseInfoRestartAndStop) {
  const std::string p = std::to_string(port);
  // The configured URL lacks its final "/": the service adds it, and both processes agree on the
  // fingerprint all the same.
  std::string cloud_url = cloud.base_url();
  cloud_url.pop_back();
  Ran started = tarnu({"start", "--port", p}, {{"CLOUD_PROXY_BASE_URL", cloud_url}});
  ASSERT_EQ(started.status, 0) << started.err;
  ASSERT_TRUE(started.err.starts_with("\u2713 Authenticator started\n  pid: ")) << started.err;
  EXPECT_NE(started.err.find("\n  health: ok\n  base urls:\n    ANTHROPIC_BASE_URL: http://127.0.0.1:" + p +
                             "/anthropic\n"),
            std::string::npos)
      << started.err;
  EXPECT_NE(started.err.find("\n  logs: " + (state() / "authenticator.log").string() + "\n"), std::string::npos);
  EXPECT_TRUE(started.out.empty());

  // The record, private, naming this program in the foreground with the five variables.
  struct stat st {};
  ASSERT_EQ(::stat(state_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const pid_t first = *recorded_pid();
  EXPECT_NE(started.err.find("  pid: " + std::to_string(first) + "\n"), std::string::npos);
  EXPECT_EQ(proc_list(first, "cmdline"),
            (std::vector<std::string>{fs::canonical(TARNU_EXE).string(), "authenticator", "start", "--foreground", "--host",
                                      "127.0.0.1", "--port", p}));
  const auto environ = proc_list(first, "environ");
  for (const std::string& pair : {"CLOUD_PROXY_BASE_URL=" + cloud_url,
                                  "LOCAL_PROXY_DB_PATH=" + (state() / "local-proxy.db").string(),
                                  std::string("TARNU_PROFILE=default"), std::string("TARNU_LOG=warn,qnl_hostinfo=error"),
                                  std::string("TARNU_BUILD_VERSION=1.21.914 (stable)")}) {
    EXPECT_NE(std::find(environ.begin(), environ.end(), pair), environ.end()) << pair;
  }

  Ran again = tarnu({"start"}, {{"CLOUD_PROXY_BASE_URL", cloud_url}});
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(again.err.starts_with("\u25cf Authenticator already running\n  pid: " + std::to_string(first) + "\n"))
      << again.err;
  EXPECT_NE(again.err.find("  profile: default\n  cloud proxy: " + cloud.base_url() + "\n  config fingerprint: "),
            std::string::npos)
      << again.err;

  Ran shown = tarnu({"info"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_TRUE(shown.err.starts_with("\u25cf Authenticator running\n  pid: " + std::to_string(first) + "\n  uptime: "))
      << shown.err;
  for (const std::string& line : {std::string("  health: ok\n"), "    ANTHROPIC_BASE_URL: http://127.0.0.1:" + p + "/anthropic\n",
                                  "    OPENAI_BASE_URL: http://127.0.0.1:" + p + "/openai/v1\n",
                                  "    mcp: http://127.0.0.1:" + p + "/mcp\n"}) {
    EXPECT_NE(shown.err.find(line), std::string::npos) << line << shown.err;
  }
  EXPECT_EQ(shown.err.find("note:"), std::string::npos);

  // Another cloud proxy: the recorded service is replaced.
  Ran restarted = tarnu({"start"}, {{"CLOUD_PROXY_BASE_URL", cloud.base_url() + "other/"}});
  EXPECT_EQ(restarted.status, 0) << restarted.err;
  EXPECT_TRUE(restarted.err.starts_with(
      "! Authenticator running with different config, restarting\u2026\n\u2713 Authenticator restarted\n  pid: "))
      << restarted.err;
  const pid_t second = *recorded_pid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(gone_soon(first));

  Ran stopped = tarnu({"stop"});
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.err, "\u2713 Authenticator stopped\n");
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_TRUE(gone_soon(second));

  Ran idle = tarnu({"stop"});
  EXPECT_EQ(idle.status, 0);
  EXPECT_EQ(idle.err, "\u25cb Authenticator not running\n");
  Ran nothing = info();
  EXPECT_EQ(nothing.status, 0);
  EXPECT_EQ(nothing.err, "\u25cb Authenticator not running\n  start with: tarnu authenticator start\n");
}

TEST_F(AuthenticatorControl, AStaleRecordNeverEndsTheProcessThatNowHasItsId) {
  Bystander sleeper;
  fs::create_directories(state());
  // A record from before a reboot: the id now belongs to an unrelated process.
  std::ofstream(state_file()) << R"({"pid":)" << sleeper.pid()
                              << R"(,"started_at":1000,"bind_addr":"127.0.0.1:)" << port << R"(","log_path":"x"})";
  Ran stopped = tarnu({"stop"});
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.err, "\u25cb Authenticator not running\n");
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_TRUE(sleeper.alive());

  // The same for a start, which then starts its own service; and for info.
  std::ofstream(state_file()) << R"({"pid":)" << sleeper.pid()
                              << R"(,"started_at":1000,"bind_addr":"127.0.0.1:)" << port << R"(","log_path":"x"})";
  Ran started = tarnu({"start"});
  EXPECT_EQ(started.status, 0) << started.err;
  EXPECT_TRUE(started.err.starts_with("\u2713 Authenticator started\n")) << started.err;
  EXPECT_NE(*recorded_pid(), sleeper.pid());
  EXPECT_TRUE(sleeper.alive());
  EXPECT_EQ(tarnu({"stop"}).err, "\u2713 Authenticator stopped\n");

  std::ofstream(state_file()) << "{}";
  Ran broken = info();
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.err, "error: failed to parse proxy state at " + state_file().string() +
                            ": missing field `pid` at line 1 column 2\n");
}

TEST_F(AuthenticatorControl, AForcedStopEndsOnlyTheProcessThatServesTheTarget) {
  Bystander sleeper;
  LocalServiceDouble foreign;
  const std::string target = foreign.base_url().substr(7, foreign.base_url().size() - 8);
  // Anyone listening can claim to be the service and name any process.
  foreign.route(R"({"method":"GET","path":"/health","status":200,"body":"{\"status\":\"ok\",\"service\":\"qv-ai-local-proxy\",\"pid\":)" +
                std::to_string(sleeper.pid()) + R"(,\"bind_addr\":\")" + target + R"(\"}"})");
  const testing::Env at_foreign{{"AUTHENTICATOR_BASE_URL", foreign.base_url()}};
  for (const char* force : {"", "--force"}) {
    std::vector<std::string> args{"stop"};
    if (*force) args.emplace_back(force);
    Ran refused = tarnu(args, at_foreign);
    EXPECT_EQ(refused.status, 1) << force;
    EXPECT_EQ(refused.err, "error: refusing forced stop: process " + std::to_string(sleeper.pid()) + " does not own " +
                               target + "\n")
        << force;
    EXPECT_TRUE(sleeper.alive());
  }
  Ran foreign_info = tarnu({"info"}, {{"LOCAL_PROXY_BIND_ADDR", target}});
  EXPECT_TRUE(foreign_info.err.starts_with("\u25cf Authenticator running\n  note: running without CLI state (started externally)\n"))
      << foreign_info.err;

  Ran remote = tarnu({"stop", "--force"}, {{"LOCAL_PROXY_BIND_ADDR", "192.168.1.5:" + std::to_string(port)}});
  EXPECT_EQ(remote.status, 1);
  EXPECT_EQ(remote.err, "error: refusing forced stop for non-local target 192.168.1.5:" + std::to_string(port) +
                            "; use a local bind address\n");

  // A service started by hand, without a record: the one listening on the target, so it is ended.
  const fs::path output = dir.path() / "by-hand.txt";
  std::vector<std::string> env_list;
  for (const auto& [k, v] : env()) env_list.push_back(k + "=" + v);
  const pid_t by_hand = pt::spawn({TARNU_EXE, "authenticator", "start", "--foreground", "--port", std::to_string(port)},
                                  env_list, output, "TARNU_");
  own(by_hand);
  for (int i = 0; i < 1500 && !pt::can_connect(port) && alive(by_hand); ++i) std::this_thread::sleep_for(20ms);
  bool healthy = false;
  for (int i = 0; i < 50 && !healthy && alive(by_hand); ++i) {
    healthy = info().err.starts_with("\u25cf Authenticator running\n  note:");
    if (!healthy) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(healthy) << read_file(output);
  Ran taken = tarnu({"stop"});
  EXPECT_EQ(taken.status, 0) << taken.err;
  EXPECT_EQ(taken.err, "\u2713 Authenticator stopped\n");
  EXPECT_EQ(pt::wait_exit(by_hand), 0);
}

TEST_F(AuthenticatorControl, AnotherServiceOnThePortAndAServiceThatNeverBecomesHealthy) {
  // A web server that answers /health with a page of its own.
  const fs::path www = dir.path() / "www";
  fs::create_directories(www);
  std::ofstream(www / "health") << "not a health record\n";
  // The free port may be taken by another test's service before the server binds it: the server
  // then exits, and the test moves to another port.
  pid_t server = -1;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) port = pt::free_port();
    server = pt::spawn({"python3", "-u", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                        "--directory", www.string()},
                       {}, dir.path() / "http.txt");
    // Listening once it says so; a port someone else holds makes it exit instead.
    for (int i = 0; i < 1500 && alive(server) && read_file(dir.path() / "http.txt").find("Serving HTTP") == std::string::npos;
         ++i) {
      std::this_thread::sleep_for(20ms);
    }
    if (alive(server) && pt::can_connect(port)) break;
    pt::wait_exit(server);
  }
  ASSERT_TRUE(alive(server)) << read_file(dir.path() / "http.txt");
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  Ran stopped = tarnu({"stop"});
  EXPECT_EQ(stopped.status, 0);
  EXPECT_EQ(stopped.err, "! Authenticator not detected; port " + addr + " is in use by another service\n");
  EXPECT_EQ(info().err, "! Authenticator not detected; port " + addr + " is in use by another service\n");
  pt::stop(server);

  // The service's store cannot be opened: it ends at once, the start waits for it in vain.
  fs::create_directories(state() / "local-proxy.db");
  Ran failed = tarnu({"start"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "error: authenticator failed to become healthy; process stopped. check logs at " +
                            (state() / "authenticator.log").string() + "\n");
  EXPECT_FALSE(fs::exists(state_file()));
  EXPECT_NE(read_file(state() / "authenticator.log").find("failed to initialize credential store"), std::string::npos);
}

}  // namespace
}  // namespace cli
