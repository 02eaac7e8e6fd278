// `tarnu diagnostic` as a program: the check of the cloud proxy's api/check-version against a TLS
// server the project did not write (`openssl s_server -WWW`, with certificates made here), the
// report's sections, the credential choice on a real database, and the keep-open loop, against
// the double of the local service (which answers health as the planned service, so the start
// stays silent).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/connectivity_check.hpp"
#include "local_service_double.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qv_ai_storage/credential_db.hpp"
#include "service_health.hpp"
#include "support.hpp"

namespace cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pt = qnl_platform_testing;
using testing::Ran;

void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Certificates of this test process: localhost (20 days) and the address ::1.
struct Certificates {
  pt::TempDir dir{"diag-certs"};
  fs::path localhost = dir.path() / "localhost.pem";
  fs::path localhost_key = dir.path() / "localhost.key";
  fs::path ipv6 = dir.path() / "ipv6.pem";
  fs::path ipv6_key = dir.path() / "ipv6.key";
  Certificates() {
    run_or_throw("openssl req -x509 -newkey rsa:2048 -nodes -days 20 -subj /CN=localhost -addext "
                 "subjectAltName=DNS:localhost -keyout '" + localhost_key.string() + "' -out '" + localhost.string() +
                 "' 2>/dev/null");
    run_or_throw("openssl req -x509 -newkey rsa:2048 -nodes -days 400 -subj /CN=ipv6 -addext subjectAltName=IP:::1 "
                 "-keyout '" + ipv6_key.string() + "' -out '" + ipv6.string() + "' 2>/dev/null");
  }
  static const Certificates& shared() {
    static Certificates certs;
    return certs;
  }
};

// `openssl s_server -WWW` serving api/check-version from a folder of its own.
class TlsServer {
 public:
  TlsServer(const fs::path& cert, const fs::path& key, const std::string& answer) {
    fs::create_directories(dir_.path() / "api");
    std::ofstream(dir_.path() / "api" / "check-version") << answer;
    const std::string command = "cd '" + dir_.path().string() + "' && exec openssl s_server -WWW -quiet -accept " +
                                std::to_string(port_) + " -cert '" + cert.string() + "' -key '" + key.string() + "'";
    pid_ = pt::spawn({"/bin/sh", "-c", command}, {}, dir_.path() / "server.txt");
    for (int i = 0; i < 1500 && !pt::can_connect(port_); ++i) std::this_thread::sleep_for(10ms);
  }
  ~TlsServer() { pt::stop(pid_); }
  std::uint16_t port() const { return port_; }

 private:
  pt::TempDir dir_{"diag-www"};
  std::uint16_t port_ = pt::free_port();
  pid_t pid_ = -1;
};

class Diagnostic : public ::testing::Test {
 protected:
  pt::TempDir dir{"diag"};
  LocalServiceDouble svc;
  const Certificates& certs = Certificates::shared();

  void SetUp() override {
    svc.route(R"({"method":"PUT","path":"/auth/session","status":200,"body":"{\"result\":\"success\"}"})");
    svc.route(R"({"method":"GET","path":"/channel/events","chunks":[]})");
    svc.route(R"({"method":"POST","path":"/channel/messages","reply":{"result":{"server_time":"2026-12-17T10:00:00Z","connection_found":true}}})");
  }
  // The double answers health as the service a start for `cloud` would run.
  void serve_health_for(const std::string& cloud) { testing::serve_health_as_planned(svc, cloud); }
  fs::path state() const { return dir.path() / "state"; }
  testing::Env env(testing::Env extra = {}) const {
    testing::Env e = testing::machine_env(dir.path().string());
    e["SSL_CERT_FILE"] = certs.localhost.string();
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  std::vector<std::string> args(const std::string& cloud, std::vector<std::string> rest) const {
    std::vector<std::string> out{"--cloud-proxy-base-url", cloud, "--authenticator-base-url", svc.base_url(), "diagnostic"};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
  Ran diagnostic(const std::string& cloud, std::vector<std::string> rest, testing::Env extra = {}) {
    serve_health_for(cloud);
    return testing::run_tarnu(args(cloud, std::move(rest)), env(std::move(extra)));
  }
  static bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }
};

constexpr const char* kAnswer = R"({"status":"not_supported","message":"old","client_ip":"203.0.113.7"})";

TEST_F(Diagnostic, ReportsTheCheckOverItsOwnTlsConnection) {
  TlsServer server(certs.localhost, certs.localhost_key, kAnswer);
  const std::string cloud = "https://localhost:" + std::to_string(server.port()) + "/";
  // The cloud's "not supported" does not stop the diagnostic: it is what it reports.
  Ran ran = diagnostic(cloud, {"--no-credential"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");
  for (const std::string& line :
       {std::string("\u25cf Running diagnostics...\n\u25cf Confirming version compatibility...\n\u25cf Cloud proxy /api/check-version\n  url: ") +
            cloud + "api/check-version\n  request_headers:\n    x-tarnu-platform: ",
        std::string("  connected: yes\n  http_status: 200 OK\n"), std::string("\u25cf DNS\n  host: localhost\n  addresses:\n    127.0.0.1  (A)\n"),
        std::string("\u25cf Local IP (routing to cloud proxy)\n  local_ip: 127.0.0.1\n"),
        std::string("\u25cf Proxy settings\n  proxy: none (direct connection)\n"),
        std::string("\u25cf Remote IP (as seen by cloud proxy)\n  remote_ip: 203.0.113.7\n"),
        std::string("\u25cf Connectivity latency\n  check_version_latency_ms: "),
        std::string("\u25cf TLS\n  tls_version: TLSv1.3\n  cert_subject: localhost\n  cert_issuer: CN=localhost\n  cert_expires: "),
        std::string(" days \u2014 expiring soon)\n"), std::string("! No credential selected\n\u25cf Channel diagnostics\n"),
        std::string("\u25cf Connected (SSE)\n"), std::string("  \u2192 Heartbeat sent\n")}) {
    EXPECT_TRUE(has(ran.out, line)) << line << "\n---\n" << ran.out;
  }

  // The system roots do not know the test's certificate.
  Ran untrusted = diagnostic(cloud, {"--no-credential"}, {{"SSL_CERT_FILE", "/nonexistent/roots.pem"}});
  EXPECT_EQ(untrusted.status, 0);
  EXPECT_TRUE(has(untrusted.out, "  connected: no\n  error: TLS handshake failed: ")) << untrusted.out;
  EXPECT_TRUE(has(untrusted.out, "\u25cf TLS\n  ! TLS handshake did not complete (see version check error above)\n"));
  EXPECT_TRUE(has(untrusted.out, "  local_ip: 127.0.0.1\n"));
  EXPECT_TRUE(has(untrusted.out, "  remote_ip: unavailable (server does not support IP echo yet)\n"));

  // Proxies are reported, never used; a password never shows.
  Ran proxied = diagnostic(cloud, {"--no-credential"}, {{"HTTPS_PROXY", "http://u:pw@proxy.invalid:3128"}});
  EXPECT_TRUE(has(proxied.out, "  connected: yes\n"));
  EXPECT_TRUE(has(proxied.out, "  proxy: http://u:***@proxy.invalid:3128  (from env var)\n")) << proxied.out;
  EXPECT_FALSE(has(proxied.out + proxied.err, "pw"));
  Ran excluded = diagnostic(cloud, {"--no-credential"},
                            {{"HTTPS_PROXY", "http://u:pw@proxy.invalid:3128"}, {"NO_PROXY", "localhost"}});
  EXPECT_TRUE(has(excluded.out, "  proxy: none (direct \u2014 localhost is in NO_PROXY)\n")) << excluded.out;
}

TEST_F(Diagnostic, AnIpv6HostIsVerifiedByItsAddressAndHttpHasNoTls) {
  TlsServer server(certs.ipv6, certs.ipv6_key, R"({"status":"ok"})");
  const std::string cloud = "https://[::1]:" + std::to_string(server.port()) + "/";
  Ran ran = diagnostic(cloud, {"--no-credential"}, {{"SSL_CERT_FILE", certs.ipv6.string()}});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(has(ran.out, "  host: [::1]\n  addresses:\n    ::1  (AAAA)\n")) << ran.out;
  EXPECT_TRUE(has(ran.out, "  local_ip: ::1\n"));
  EXPECT_TRUE(has(ran.out, "  tls_version: TLSv1.3\n  cert_subject: ipv6\n")) << ran.out;
  EXPECT_TRUE(has(ran.out, "  remote_ip: unavailable (server does not support IP echo yet)\n"));

  // Nothing listens on the http port: the check fails, the report goes on.
  const std::string plain = "http://127.0.0.1:" + std::to_string(pt::free_port()) + "/";
  Ran http = diagnostic(plain, {"--no-credential"});
  EXPECT_EQ(http.status, 0) << http.err;
  EXPECT_TRUE(has(http.out, "  connected: no\n  error: connect failed (no HTTP response): ")) << http.out;
  EXPECT_TRUE(has(http.out, "\u25cf TLS\n  not applicable (URL uses http://)\n"));
}

qv_ai_storage::CredentialRow credential(const char* id, const std::string& cloud) {
  qv_ai_storage::CredentialRow r;
  r.id = *qnl_wire::parse_uuid(id);
  r.user_id = *qnl_wire::parse_uuid("11111111-2222-4333-8444-555555555555");
  r.tenant_id = *qnl_wire::parse_uuid("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
  r.private_key_id = std::string("tpm://keys/") + id;
  r.enrolled_at = qnl_wire::from_civil(2026, 3, 4, 9, 15, 42, 0);
  r.cloud_proxy_url = cloud;
  return r;
}

std::string sql(const fs::path& db, const std::string& query) {
  return testing::shell_output("sqlite3 -cmd '.timeout 5000' '" + db.string() + "' \"" + query + "\"");
}

TEST_F(Diagnostic, TheOnlyCredentialIsChosenMadeDefaultAndAuthenticated) {
  TlsServer server(certs.localhost, certs.localhost_key, kAnswer);
  const std::string cloud = "https://localhost:" + std::to_string(server.port()) + "/";
  const fs::path db = state() / "local-proxy.db";
  fs::create_directories(state());
  {
    qnl_runtime::Runtime rt{2};
    auto opened = rt.block_on(qv_ai_storage::open_credential_db(db));
    ASSERT_TRUE(opened);
    auto suspended = credential("22222222-0000-4000-8000-000000000002", cloud);
    suspended.status = qv_ai_storage::CredentialStatus::Suspended;
    ASSERT_TRUE(rt.block_on(opened->insert_credential(credential("11111111-0000-4000-8000-000000000001", cloud))));
    ASSERT_TRUE(rt.block_on(opened->insert_credential(suspended)));
  }
  Ran ran = diagnostic(cloud, {});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "\u25cf Authenticating...\n\u2713 Authenticated\n");
  EXPECT_TRUE(has(ran.out, "\u25cf Using credential 11111111-0000-4000-8000-000000000001\n")) << ran.out;
  EXPECT_EQ(sql(db, "select substr(id,1,8), is_default from credentials order by id"), "11111111|1\n22222222|0\n");
  const auto sessions = svc.requests("/auth/session");
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].find("query")->as_string(), "credential_id=11111111-0000-4000-8000-000000000001");

  // Two active credentials and no default: only a person can choose.
  {
    qnl_runtime::Runtime rt{2};
    auto opened = rt.block_on(qv_ai_storage::open_credential_db(db));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(rt.block_on(opened->insert_credential(credential("33333333-0000-4000-8000-000000000003", cloud))));
  }
  sql(db, "update credentials set is_default = 0");
  Ran headless = diagnostic(cloud, {"--headless"});
  EXPECT_EQ(headless.status, 1);
  EXPECT_TRUE(has(headless.out, "\u25cf TLS\n")) << headless.out;
  EXPECT_EQ(headless.err,
            "error: multiple credentials found but no default set; use 'tarnu credential default <id>', pass "
            "--credential-id, or pass --no-credential\n");
  EXPECT_EQ(svc.requests("/auth/session").size(), 1u);
}

// The CPU time the process has used, in clock ticks.
long cpu_ticks(int pid) {
  std::stringstream text;
  text << std::ifstream("/proc/" + std::to_string(pid) + "/stat").rdbuf();
  const std::string stat = text.str();
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 13; ++i) rest >> field;
  long utime = 0, stime = 0;
  rest >> utime >> stime;
  return utime + stime;
}

TEST_F(Diagnostic, KeepOpenBeatsRunsARoundTripPerEnterAndEndsOnCtrlC) {
  TlsServer server(certs.localhost, certs.localhost_key, kAnswer);
  const std::string cloud = "https://localhost:" + std::to_string(server.port()) + "/";
  serve_health_for(cloud);
  testing::RunningTarnu run(args(cloud, {"--no-credential", "--keep-open", "--heartbeat-interval-secs", "1"}), env(),
                            false, {}, true);
  ASSERT_TRUE(run.wait_for_output("\u25cf Keeping channel open. Press Ctrl+C to exit.\n")) << run.out() << run.err();
  ASSERT_TRUE(run.wait_for_output("\u2192 Heartbeat sent\n  \u2192 Diagnostic requested"));
  const auto round_trips = [&] {
    std::size_t n = 0;
    for (auto at = run.out().find("\u2192 Diagnostic requested"); at != std::string::npos;
         at = run.out().find("\u2192 Diagnostic requested", at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(round_trips(), 1u);
  // Enter twice at once: one round trip; a letter: none.
  run.send_input("\n\nx");
  run.read_for(2000);
  const std::size_t after_enter = round_trips();
  EXPECT_EQ(after_enter, 2u) << run.out();
  // A beat comes every second from the loop's heartbeat task.
  const auto beats = [&] {
    std::size_t n = 0;
    for (auto at = run.out().find("Heartbeat sent"); at != std::string::npos; at = run.out().find("Heartbeat sent", at + 1)) ++n;
    return n;
  };
  const std::size_t before = beats();
  run.read_for(2500);
  EXPECT_GT(beats(), before) << run.out();

  // Standard input at its end: the loop waits for Ctrl+C without spinning.
  run.close_input();
  run.read_for(300);
  const long ticks = cpu_ticks(run.pid());
  run.read_for(1000);
  EXPECT_LT(cpu_ticks(run.pid()) - ticks, 30) << "the loop spins after the end of its input";
  EXPECT_EQ(run.interrupt(), 0) << run.err();
  EXPECT_EQ(round_trips(), after_enter);
}
TEST(ConnectivityCheck, IsBoundedInTimeAndInSize) {
  qnl_runtime::Runtime rt{2};
  // A listener that never answers: connected, then nothing until the limit.
  int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = pt::loopback_address(0);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  const auto url = *qnl_net::Url::parse("https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/check-version");
  qnl_net::Headers headers{{"X-Tarnu-Version", "1.21.914"}, {"X-Odd", "a\x01z"}};
  ConnectivityOutcome waited = rt.block_on(timed_connectivity_check(url, headers));
  ::close(silent);
  EXPECT_EQ(waited.report.error, "timeout: no response within 5 seconds");
  EXPECT_EQ(waited.report.request_headers, (HeaderPairs{{"x-tarnu-version", "1.21.914"}, {"x-odd", "<non-utf8>"}}));
  EXPECT_FALSE(waited.report.response);
  EXPECT_FALSE(waited.local_addr);
  EXPECT_FALSE(waited.tls);

  // An answer larger than 4 MiB is not read whole.
  pt::TempDir www("diag-big");
  fs::create_directories(www.path() / "api");
  std::ofstream(www.path() / "api" / "check-version") << std::string(5 * 1024 * 1024, 'x');
  const std::uint16_t port = pt::free_port();
  const pid_t server = pt::spawn({"python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                  "--directory", www.path().string()},
                                 {}, www.path() / "server.txt");
  for (int i = 0; i < 1500 && !pt::can_connect(port); ++i) std::this_thread::sleep_for(10ms);
  const auto big_url = *qnl_net::Url::parse("http://127.0.0.1:" + std::to_string(port) + "/api/check-version?x=1");
  ConnectivityOutcome big = rt.block_on(timed_connectivity_check(big_url, {}));
  pt::stop(server);
  ASSERT_TRUE(big.report.response);
  EXPECT_EQ(big.report.response->http_status, 200);
  EXPECT_EQ(big.report.response->body_length, 0u);
  EXPECT_FALSE(big.report.response->body_preview);
  ASSERT_TRUE(big.report.error);
  EXPECT_TRUE(big.report.error->starts_with("body read failed: ")) << *big.report.error;
  EXPECT_TRUE(big.local_addr);
}

}  // namespace
}  // namespace cli
