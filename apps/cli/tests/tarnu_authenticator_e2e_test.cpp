// `tarnu authenticator start --foreground` run as a program against the stand-in cloud proxy:
// the health and trigger routes, the refusals, its log, its stop and its failures. Every file it
// writes lies in a temporary folder (state, per-user and machine-wide folders, home).

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "local_service_run.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/record.hpp"

namespace cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pt = qnl_platform_testing;

using namespace service_testing;

std::string python_fingerprint(std::uint16_t port, const std::string& cloud, const std::string& build_version) {
  const std::string script = "import json,hashlib,sys; print(hashlib.sha256(json.dumps({'version':3,'bind_addr':sys.argv[1],"
                             "'cloud_proxy_base_url':sys.argv[2],'build_version':sys.argv[3]},separators=(',',':'))"
                             ".encode()).hexdigest())";
  std::string out = authenticator_testing::run_command("python3 -c \"" + script + "\" 127.0.0.1:" + std::to_string(port) +
                                                       " '" + cloud + "' '" + build_version + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(ForegroundService, AnswersHealthAndTheTriggerRefusesStrangersAndStopsOnTerm) {
  authenticator_testing::CloudProxyPeer cloud;
  Machine m;
  const std::uint16_t port = pt::free_port();
  // The base URL without its final "/": the service adds it.
  std::string base = cloud.base_url();
  base.pop_back();
  Service service(m, base, port);
  ASSERT_TRUE(service.wait_healthy()) << service.output();

  Reply health = http(port, request("GET", "/health", port));
  ASSERT_EQ(health.status, 200);
  EXPECT_NE(health.head.find("content-type: application/json"), std::string::npos) << health.head;
  auto body = qnl_wire::parse_json(health.body);
  ASSERT_TRUE(body) << health.body;
  std::vector<std::string> keys;
  for (const auto& [k, v] : body->as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"status", "service", "pid", "version", "started_at", "profile", "bind_addr",
                                            "cloud_proxy_base_url", "db_path", "config_fingerprint"}));
  EXPECT_EQ(text_of(*body, "status"), "ok");
  EXPECT_EQ(text_of(*body, "service"), "qv-ai-local-proxy");
  EXPECT_EQ(body->find("pid")->as_u64(), static_cast<std::uint64_t>(service.pid()));
  EXPECT_EQ(text_of(*body, "version"), "0.1.0");
  EXPECT_EQ(text_of(*body, "profile"), "default");
  EXPECT_EQ(text_of(*body, "bind_addr"), "127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(text_of(*body, "cloud_proxy_base_url"), cloud.base_url());
  EXPECT_EQ(text_of(*body, "db_path"), (m.state() / "local-proxy.db").string());
  EXPECT_EQ(text_of(*body, "config_fingerprint"), python_fingerprint(port, cloud.base_url(), "0.1.0"));
  // Nothing changes from one answer to the next, whatever the request carries.
  EXPECT_EQ(http(port, request("GET", "/health?x=1", port, "X-Any: 1\r\n")).body, health.body);

  Reply trigger = http(port, request("POST", "/agent-scan/trigger", port));
  EXPECT_EQ(trigger.status, 204);
  EXPECT_TRUE(trigger.body.empty());
  EXPECT_EQ(http(port, request("GET", "/agent-scan/trigger", port)).status, 405);
  EXPECT_EQ(http(port, request("GET", "/health/", port)).status, 404);

  // Another name for this address, a foreign page, another user of the machine: refused.
  const std::string p = std::to_string(port);
  EXPECT_EQ(http(port, request("GET", "/health", port, "", "evil.example:" + p)).status, 403);
  EXPECT_EQ(http(port, request("GET", "/health", port, "Origin: http://evil.example\r\n")).status, 403);
  EXPECT_EQ(http(port, request("GET", "/health", port, "Origin: http://localhost:" + p + "\r\n")).status, 200);
  if (::geteuid() == 0) {
    const std::string client = "import socket,sys; s=socket.create_connection(('127.0.0.1'," + p +
                               ")); s.sendall(b'GET /health HTTP/1.1\\r\\nHost: 127.0.0.1:" + p +
                               "\\r\\nConnection: close\\r\\n\\r\\n'); print(s.recv(64).decode().split()[1])";
    const std::string status = authenticator_testing::run_command(
        "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c \"" + client + "\"");
    EXPECT_EQ(status, "403\n");
  }

  EXPECT_EQ(service.terminate(), 0) << service.output();
  auto lines = log_lines(m.log_dir());
  auto said = messages(lines);
  const auto starting = index_of(said, "Authenticator starting");
  const auto identity = index_of(said, "device identity initialized");
  const auto listening = index_of(said, "local proxy listening");
  ASSERT_LT(listening, said.size()) << service.output();
  EXPECT_LT(starting, identity);
  EXPECT_LT(identity, listening);
  EXPECT_EQ(said.back(), "Authenticator stopping");
  const auto* start = find_message(lines, "Authenticator starting");
  EXPECT_EQ(text_of(*start, "profile"), "default");
  EXPECT_EQ(text_of(*start, "bind_addr"), "127.0.0.1:" + p);
  EXPECT_EQ(text_of(*start, "cloud_proxy"), cloud.base_url());
  EXPECT_EQ(text_of(*start, "db_path"), (m.state() / "local-proxy.db").string());
  const auto* first_identity = find_message(lines, "device identity initialized");
  EXPECT_EQ(text_of(*first_identity, "source"), "generated");
  EXPECT_EQ(text_of(*find_message(lines, "local proxy listening"), "addr"), "127.0.0.1:" + p);
  EXPECT_EQ(find_message(lines, "Pack store not yet available; pack refresh monitor not started"), nullptr);
  const std::string device = text_of(*first_identity, "device_id");

  // Private files: the state folder, the database and the log.
  auto mode = [](const fs::path& f) { return fs::status(f).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(m.state()), fs::perms::owner_all);
  EXPECT_EQ(mode(m.state() / "local-proxy.db"), fs::perms::owner_read | fs::perms::owner_write);
  for (const auto& f : fs::directory_iterator(m.log_dir())) {
    EXPECT_EQ(mode(f.path()), fs::perms::owner_read | fs::perms::owner_write) << f.path();
  }

  // A second start finds the same device identity; a debug filter shows the missing pack store.
  {
    Service again(m, cloud.base_url(), port, {"TARNU_LOG=debug"});
    ASSERT_TRUE(again.wait_healthy()) << again.output();
    EXPECT_EQ(again.terminate(), 0);
  }
  lines = log_lines(m.log_dir());
  std::vector<std::string> sources;
  std::size_t pack_notes = 0, empty_store_notes = 0;
  for (const auto& l : lines) {
    if (text_of(l, "message") == "device identity initialized") sources.push_back(text_of(l, "source") + " " + text_of(l, "device_id"));
    if (text_of(l, "message") == "Pack store not yet available; pack refresh monitor not started") ++pack_notes;
    if (text_of(l, "message") == "No active packs in store yet") {
      ++empty_store_notes;
      EXPECT_EQ(text_of(l, "error"), "no active packs in store");
      EXPECT_EQ(text_of(l, "path"), (m.state() / "packs.db").string());
    }
  }
  EXPECT_EQ(sources, (std::vector<std::string>{"generated " + device, "stored " + device}));
  // The profile's pack store opens (empty): the pack refresh has a store to work on.
  EXPECT_EQ(pack_notes, 0u);
  EXPECT_EQ(empty_store_notes, 1u);
  EXPECT_EQ(cloud.failed_checks(), 0u);
}

TEST(ForegroundService, ASecondServiceOnTheSamePortFailsAndLeavesTheFirstRunning) {
  authenticator_testing::CloudProxyPeer cloud;
  Machine first_machine, second_machine;
  const std::uint16_t port = pt::free_port();
  Service first(first_machine, cloud.base_url(), port);
  ASSERT_TRUE(first.wait_healthy()) << first.output();

  Service second(second_machine, cloud.base_url(), port);
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.output().find("error: failed to listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use"),
            std::string::npos)
      << second.output();
  auto said = messages(log_lines(second_machine.log_dir()));
  EXPECT_LT(index_of(said, "Authenticator starting"), said.size());
  EXPECT_EQ(said.back(), "Authenticator stopping");
  EXPECT_EQ(index_of(said, "local proxy listening"), said.size());

  EXPECT_EQ(http(port, request("GET", "/health", port)).status, 200);
  EXPECT_EQ(first.terminate(), 0);
}

TEST(ForegroundService, AProfileKeepsItsStoresAndLogInItsOwnFolder) {
  authenticator_testing::CloudProxyPeer cloud;
  Machine m;
  fs::create_directories(m.dir.path() / "home" / ".tarnu");
  std::ofstream(m.dir.path() / "home" / ".tarnu" / "config.toml") << "[profiles.dev]\nagent_base_url = \"http://127.0.0.1:9/\"\ncloud_proxy_base_url = \"http://127.0.0.1:9/\"\n"
         "authenticator_base_url = \"http://127.0.0.1:3334/\"\n";
  const std::uint16_t port = pt::free_port();
  Service service(m, cloud.base_url(), port, {"TARNU_BUILD_VERSION=7.7.7"}, {"--profile", "dev"});
  ASSERT_TRUE(service.wait_healthy()) << service.output();
  auto body = qnl_wire::parse_json(http(port, request("GET", "/health", port)).body);
  ASSERT_TRUE(body);
  const fs::path db = m.state() / "profiles" / "dev" / "local-proxy.db";
  EXPECT_EQ(text_of(*body, "profile"), "dev");
  EXPECT_EQ(text_of(*body, "db_path"), db.string());
  EXPECT_TRUE(fs::exists(db));
  EXPECT_EQ(text_of(*body, "config_fingerprint"), python_fingerprint(port, cloud.base_url(), "7.7.7"));
  EXPECT_EQ(service.terminate(), 0);
  const auto lines = log_lines(m.log_dir("dev"));
  const auto* start = find_message(lines, "Authenticator starting");
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(text_of(*start, "profile"), "dev");
}

TEST(ForegroundService, AnUnusableCloudAddressEndsTheStartBeforeTheServiceLogs) {
  Machine m;
  const std::uint16_t port = pt::free_port();
  Service service(m, "ftp://127.0.0.1:1/", port);
  EXPECT_EQ(service.wait(), 1);
  EXPECT_NE(service.output().find("error: Invalid cloud_proxy_base_url: expected http or https scheme, found ftp"),
            std::string::npos)
      << service.output();
  EXPECT_TRUE(log_lines(m.log_dir()).empty());
  EXPECT_FALSE(pt::can_connect(port));
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

using namespace service_testing;

TEST(ForegroundService, AuthSessionOpensOneSessionPerCredential) {
  authenticator_testing::CloudProxyPeer cloud;
  Machine m;
  // Enrolled last, `active` is the credential the pack refresh works for: its session may come
  // from the refresh or from the first call below, never from both.
  const Seeded busy = seed(m, cloud);
  const Seeded suspended = seed(m, cloud, "suspended");
  const Seeded active = seed(m, cloud);
  const std::uint16_t port = pt::free_port();
  Service service(m, cloud.base_url(), port);
  ASSERT_TRUE(service.wait_healthy()) << service.output();
  auto put = [&](const std::string& query) { return http(port, request("PUT", "/auth/session" + query, port)); };

  Reply ok = put("?credential_id=" + active.id);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"result":"success"})");
  EXPECT_EQ(cloud.requests("api/auth2/challenge").size(), 1u);
  EXPECT_EQ(cloud.requests("api/auth2/token").size(), 1u);
  // The same credential again, in its 32-digit form: the cached session, nothing sent.
  EXPECT_EQ(put("?credential_id=" + compact(active.id)).status, 200);
  EXPECT_EQ(cloud.requests("api/auth2/token").size(), 1u);

  const std::string unknown = "0e8400e2-9b1d-41d4-a716-446655440000";
  Reply missing = put("?credential_id=" + unknown);
  EXPECT_EQ(missing.status, 401);
  EXPECT_EQ(missing.body, R"({"result":"error","error":"credential not found: )" + unknown + R"("})");
  EXPECT_EQ(put("?credential_id=" + suspended.id).body,
            R"({"result":"error","error":"credential )" + suspended.id + R"( is not active"})");
  Reply bad = put("?credential_id=xyz");
  EXPECT_EQ(bad.status, 400);
  EXPECT_NE(bad.body.find(R"({"result":"error","error":"invalid credential_id: )"), std::string::npos) << bad.body;
  Reply none = put("");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, "Failed to deserialize query string: missing field `credential_id`");
  EXPECT_EQ(http(port, request("GET", "/auth/session?credential_id=" + active.id, port)).status, 405);

  // Twenty at once for a credential without a session: one challenge and one token in all.
  std::vector<std::thread> callers;
  std::vector<int> statuses(20);
  for (int i = 0; i < 20; ++i) {
    callers.emplace_back([&, i] { statuses[i] = put("?credential_id=" + busy.id).status; });
  }
  for (auto& t : callers) t.join();
  for (int s : statuses) EXPECT_EQ(s, 200);
  EXPECT_EQ(cloud.requests("api/auth2/challenge").size(), 2u);
  EXPECT_EQ(cloud.requests("api/auth2/token").size(), 2u);
  EXPECT_EQ(cloud.failed_checks(), 0u);

  EXPECT_EQ(service.terminate(), 0);
  auto said = messages(log_lines(m.log_dir()));
  EXPECT_LT(index_of(said, "authentication successful (session ready)"), said.size());
  EXPECT_LT(index_of(said, "authentication failed: credential not found: " + unknown), said.size());
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

using namespace service_testing;

TEST(ForegroundService, RuntimeLogStreamNeedsACredentialWithASession) {
  authenticator_testing::CloudProxyPeer cloud;
  Machine m;
  const Seeded active = seed(m, cloud);
  const std::uint16_t port = pt::free_port();
  Service service(m, cloud.base_url(), port);
  ASSERT_TRUE(service.wait_healthy()) << service.output();
  const std::string instance = "123e4567-e89b-12d3-a456-426614174000";

  // No credential (a vendor-style key carries none): 401 and one rejection record, without the key.
  Reply refused = http(port, request("GET", "/runtime-logs/events", port, "x-api-key: sk-vendor-SECRETKEY\r\n"));
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"authentication_failed","message":"failed to authenticate with credential"})");
  // The layer runs before the method check.
  EXPECT_EQ(http(port, request("POST", "/runtime-logs/events", port)).status, 401);
  // An unknown credential: 401 too.
  EXPECT_EQ(http(port, request("GET", "/runtime-logs/events", port,
                               "x-tarnu-credential-id: 0e8400e2-9b1d-41d4-a716-446655440000\r\n"))
                .status,
            401);
  const std::string who = "x-tarnu-credential-id: " + active.id + "\r\nx-tarnu-instance-id:  " + instance + " \r\n";
  Reply bad_limit = http(port, request("GET", "/runtime-logs/events?limit=abc", port, who));
  EXPECT_EQ(bad_limit.status, 400);
  EXPECT_TRUE(bad_limit.body.starts_with("Failed to deserialize query string")) << bad_limit.body;

  Reply stream = first_event(port, request("GET", "/runtime-logs/events?limit=5", port, who + "accept: text/event-stream\r\n"));
  EXPECT_EQ(stream.status, 200);
  EXPECT_NE(stream.head.find("content-type: text/event-stream"), std::string::npos) << stream.head;
  EXPECT_EQ(stream.body, "event: runtime.logs.snapshot\ndata: {\"entries\":[]}\n\n");
  EXPECT_EQ(cloud.requests("api/auth2/token").size(), 1u);
  EXPECT_EQ(cloud.failed_checks(), 0u);

  EXPECT_EQ(service.terminate(), 0);
  const auto lines = log_lines(m.log_dir());
  std::size_t rejections = 0;
  for (const auto& l : lines) {
    if (text_of(l, "message") != "rejected local credential authentication request") continue;
    ++rejections;
    if (rejections == 1) {
      EXPECT_EQ(text_of(l, "context"), "active_credential_route_rejected");
      EXPECT_EQ(text_of(l, "method"), "GET");
      EXPECT_EQ(text_of(l, "path"), "/runtime-logs/events");
      const auto* key = l.find("has_x_api_key");
      ASSERT_NE(key, nullptr);
      EXPECT_TRUE(key->as_bool());
    }
  }
  EXPECT_EQ(rejections, 2u);
  EXPECT_LT(index_of(messages(lines), "failed to get active session for 0e8400e2-9b1d-41d4-a716-446655440000: credential "
                                       "not found: 0e8400e2-9b1d-41d4-a716-446655440000"),
            lines.size());
  EXPECT_EQ(read_file([&] {
              for (const auto& f : fs::directory_iterator(m.log_dir())) return f.path();
              return fs::path();
            }())
                .find("SECRETKEY"),
            std::string::npos);
}

}  // namespace
}  // namespace cli
