// `tarnu diagnostic bundle` as a program: the archive read back with GNU tar, Python's gzip and
// tarfile and sqlite3; the progress lines; the members and their order; the credential database
// copied with a row still in its write-ahead log; the log window; and a missing output folder.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "local_service_double.hpp"
#include "local_service_run.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/codecs.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qv_ai_storage/credential_db.hpp"
#include "service_health.hpp"
#include "support.hpp"

namespace cli {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pt = qnl_platform_testing;
using testing::Ran;

std::string read_file(const fs::path& p) { return testing::file_bytes(p.string()); }

void write_file(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

constexpr const char* kProgress =
    "\u25cf Gathering diagnostic bundle...\n"
    "    \u25cb system info...\r    \u2713 system info   \n"
    "    \u25cb config...\r    \u2713 config   \n"
    "    \u25cb credentials...\r    \u2713 credentials   \n"
    "    \u25cb credential store...\r    \u2713 credential store   \n"
    "    \u25cb device ID...\r    \u2713 device ID   \n"
    "    \u25cb posture...\r    \u2713 posture   \n"
    "    \u25cb connectivity...\n"
    "    \u2713 connectivity   \n"
    "    \u25cb logs (since 1d)...\r    \u2713 logs (since 1d)   \n"
    "    \u25cb assembling archive...\r    \u2713 assembling archive   \n"
    "\n\u25cf Bundle saved: ";

class Bundle : public ::testing::Test {
 protected:
  pt::TempDir dir{"bundle-run"};
  LocalServiceDouble svc;
  testing::FakeVersionServer cloud{{"--status", "not_supported", "--message", "old"}};

  void SetUp() override {
    svc.route(R"({"method":"GET","path":"/channel/events","chunks":[]})");
    svc.route(R"({"method":"POST","path":"/channel/messages","reply":{"result":{"server_time":"2026-12-17T10:00:00Z","connection_found":true}}})");
    testing::serve_health_as_planned(svc, cloud.base_url());
  }
  fs::path state() const { return dir.path() / "state"; }
  testing::Env env() const {
    testing::Env e = testing::machine_env(dir.path().string());
    e["HOSTNAME"] = "bundle-host";
    return e;
  }
  Ran bundle(std::vector<std::string> rest, testing::Env e, const testing::RunOptions& options = {}) {
    std::vector<std::string> args{"--cloud-proxy-base-url", cloud.base_url(), "--authenticator-base-url", svc.base_url(),
                                  "diagnostic", "bundle"};
    args.insert(args.end(), rest.begin(), rest.end());
    return testing::run_tarnu(args, e, options);
  }
};

TEST_F(Bundle, WritesEveryMemberInOrderUnderOneFolder) {
  write_file(dir.path() / "home" / ".tarnu" / "config.toml", "cloud_proxy_base_url = \"x\"\n");
  // Logs: one file written now, one last written two days ago.
  const fs::path logs = state() / "logs";
  write_file(logs / "qv-tarnu.recent.log",
             R"j({"timestamp":"2026-12-17T10:00:00Z","level":"INFO","target":"t","message":"recent","line_number":3,)j"
             R"j("threadId":"ThreadId(9)","threadName":"main","port":3334})j" "\n");
  write_file(logs / "qv-authenticator.old.log", R"({"level":"INFO","message":"too old"})" "\n");
  const auto two_days_ago = fs::file_time_type::clock::now() - 48h;
  fs::last_write_time(logs / "qv-authenticator.old.log", two_days_ago);

  // The credential database, and a row that a live WAL-mode connection has committed but not yet
  // written into the main file.
  const fs::path db = state() / "local-proxy.db";
  {
    qnl_runtime::Runtime rt{2};
    ASSERT_TRUE(rt.block_on(qv_ai_storage::open_credential_db(db)));
  }
  sqlite3* live = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &live), SQLITE_OK);
  sqlite3_busy_timeout(live, 10000);
  ASSERT_EQ(sqlite3_exec(live,
                         "PRAGMA wal_autocheckpoint=0; INSERT INTO credentials (id, user_id, tenant_id, private_key_id, "
                         "enrolled_via, enrolled_at, cloud_proxy_url) VALUES ('0a1b2c3d-0000-4000-8000-000000000001', "
                         "'11111111-2222-4333-8444-555555555555', 'aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee', "
                         "'aws-lc://keys/x', 'oauth', '2026-03-04T09:15:42Z', 'https://c.example/')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(live);

  const fs::path out = dir.path() / "out" / "b.tar.gz";
  fs::create_directories(out.parent_path());
  Ran ran = bundle({"-o", out.string(), "--log-since", "1d", "--no-open"}, env());
  sqlite3_close(live);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, std::string(kProgress) + out.string() + "\n");
  EXPECT_EQ(names_in(out.parent_path()), std::vector<std::string>{"b.tar.gz"});  // no temporary file left
  struct stat st {};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // One folder, the members in the archive's order.
  const std::string listing = testing::shell_output("tar tzf '" + out.string() + "'");
  const std::string root = listing.substr(0, listing.find('/'));
  EXPECT_TRUE(root.starts_with("tarnu-diag-") && root.ends_with("Z") && root.size() == 31) << listing;
  std::string expected;
  for (const char* m : {"manifest.json", "system-info.txt", "config.toml", "credentials.json", "credential-store.db",
                        "device-id.json", "posture.json", "diagnostic-report.txt", "logs/qv-tarnu.ndjson",
                        "logs/qv-authenticator.ndjson", "logs/qv-cloud-proxy.ndjson"}) {
    expected += root + "/" + m + "\n";
  }
  EXPECT_EQ(listing, expected);

  // The gzip header and the members' headers, as Python reads them.
  const std::string script = R"(
import gzip, sys, tarfile
raw = open(sys.argv[1], 'rb').read()
print(raw[3], int.from_bytes(raw[4:8], 'little'), raw[9])
with tarfile.open(sys.argv[1], 'r:gz') as t:
    print(sorted({(m.type, oct(m.mode), m.isreg()) for m in t.getmembers()}))
)";
  EXPECT_EQ(testing::shell_output("python3 -c \"$(cat <<'PY'\n" + script + "\nPY\n)\" '" + out.string() + "'"),
            "0 0 255\n[(b'\\x00', '0o644', True)]\n");

  pt::TempDir unpacked("bundle-unpacked");
  testing::shell_output("tar xzf '" + out.string() + "' -C '" + unpacked.path().string() + "'");
  const fs::path b = unpacked.path() / root;
  auto manifest = qnl_wire::parse_json(read_file(b / "manifest.json"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->find("bundle_version")->as_string(), "1");
  EXPECT_EQ(manifest->find("hostname")->as_string(), "bundle-host");
  EXPECT_EQ(manifest->find("log_since")->as_string(), "1d");
  std::vector<std::string> contents;
  for (const auto& v : manifest->find("contents")->as_array()) contents.push_back(v.as_string());
  EXPECT_EQ(contents, (std::vector<std::string>{"manifest.json", "config.toml", "credential-store.db", "system-info.txt",
                                                "credentials.json", "device-id.json", "posture.json",
                                                "diagnostic-report.txt", "logs/qv-tarnu.ndjson",
                                                "logs/qv-authenticator.ndjson", "logs/qv-cloud-proxy.ndjson"}));
  EXPECT_EQ(read_file(b / "config.toml"), "cloud_proxy_base_url = \"x\"\n");
  EXPECT_NE(read_file(b / "system-info.txt").find("\nhostname: bundle-host\nprofile: default\ncloud_proxy_url: " +
                                                 cloud.base_url() + "\n"),
            std::string::npos);
  EXPECT_EQ(testing::shell_output("sqlite3 '" + (b / "credential-store.db").string() + "' 'select substr(id,1,8) from credentials'"),
            "0a1b2c3d\n");
  EXPECT_NE(read_file(b / "credentials.json").find("\"id\": \"0a1b2c3d-0000-4000-8000-000000000001\""),
            std::string::npos)
      << read_file(b / "credentials.json");
  auto device = qnl_wire::parse_json(read_file(b / "device-id.json"));
  ASSERT_TRUE(device) << read_file(b / "device-id.json");
  EXPECT_EQ(device->find("source")->as_string(), "generated");
  EXPECT_TRUE(device->find("resolved_at")->as_string().ends_with("+00:00"));
  auto posture = qnl_wire::parse_json(read_file(b / "posture.json"));
  ASSERT_TRUE(posture && posture->is_object()) << read_file(b / "posture.json");

  // The report: the cloud's check (answering "not supported" does not stop anything), the stored
  // device id, the channel; no colours.
  const std::string report = read_file(b / "diagnostic-report.txt");
  for (const std::string& line :
       {"\u25cf Confirming version compatibility...\n\u25cf Cloud proxy /api/check-version\n  url: " + cloud.base_url() +
            "api/check-version\n",
        std::string("  connected: yes\n  http_status: 200 OK\n"),
        "\u25cf Device ID: " + device->find("device_id")->as_string() + " (stored)\n",
        std::string("\u25cf Connected (SSE)\n"), std::string("  \u2192 Heartbeat sent\n")}) {
    EXPECT_NE(report.find(line), std::string::npos) << line << "\n---\n" << report;
  }
  EXPECT_EQ(report.find('\x1b'), std::string::npos);
  EXPECT_EQ(cloud.request_paths(), std::vector<std::string>{"/api/check-version"});

  // Logs: every record of a file written within the window (the run's own log included), none
  // of the older file; the cloud proxy family has no file.
  const std::string tarnu_logs = read_file(b / "logs" / "qv-tarnu.ndjson");
  EXPECT_NE(tarnu_logs.find(R"({"timestamp":"2026-12-17T10:00:00Z","level":"INFO","target":"t","message":"recent",)"
                            R"("line_number":3,"thread_id":"9","fields":{"port":3334}})" "\n"),
            std::string::npos)
      << tarnu_logs;
  EXPECT_EQ(read_file(b / "logs" / "qv-authenticator.ndjson").find("too old"), std::string::npos);
  EXPECT_EQ(fs::file_size(b / "logs" / "qv-cloud-proxy.ndjson"), 0u);
}

TEST_F(Bundle, AMissingOutputFolderFailsAndLeavesNothing) {
  const fs::path out = dir.path() / "missing" / "b.tar.gz";
  Ran ran = bundle({"--output", out.string(), "--no-open"}, env());
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err, "error: failed to create " + out.string() + ": No such file or directory (os error 2)\n");
  EXPECT_TRUE(ran.out.ends_with("    \u25cb assembling archive...")) << ran.out;
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
}

TEST_F(Bundle, ABareNameIsWrittenInTheWorkingFolderWhichIsThenOpened) {
  // An opener of our own in front of the search path: it records what it was asked to open.
  const fs::path bin = dir.path() / "bin";
  write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + (dir.path() / "opened.tmp").string() + "'\nmv '" +
                                   (dir.path() / "opened.tmp").string() + "' '" + (dir.path() / "opened").string() +
                                   "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  testing::Env e = env();
  e["PATH"] = bin.string() + ":" + std::getenv("PATH");
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  Ran ran = bundle({"-o", "b.tar.gz"}, e, {.cwd = work.string()});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_TRUE(ran.out.ends_with("\u25cf Bundle saved: b.tar.gz\n")) << ran.out;
  EXPECT_TRUE(fs::exists(work / "b.tar.gz"));
  for (int i = 0; i < 500 && !fs::exists(dir.path() / "opened"); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(read_file(dir.path() / "opened"), ".");
}

// A credential with a software key, a local service that fetched a token with it and forwarded a
// request while logging everything: nothing secret reaches the bundle.
TEST(BundleSecrets, NoKeyMaterialAndNoTokenInAnyMember) {
  namespace st = service_testing;
  authenticator_testing::CloudProxyPeer cloud;
  st::Machine m;
  const st::Seeded who = st::seed(m, cloud);
  st::Service service(m, cloud.base_url(), pt::free_port(), {"TARNU_LOG=trace"});
  ASSERT_TRUE(service.wait_healthy()) << service.output();
  const std::uint16_t port = service.port();
  const st::Reply forwarded = st::http(
      port, st::json_request("POST", "/openai/v1/chat/completions", port, "{}", "x-api-key: " + who.id + "\r\n"));
  ASSERT_EQ(forwarded.status, 200) << forwarded.head;
  const auto sent = cloud.requests("openai/v1/chat/completions");
  ASSERT_EQ(sent.size(), 1u);
  const auto auth = authenticator_testing::header_values(sent[0], "authorization");
  ASSERT_EQ(auth.size(), 1u);
  const std::string token = auth[0].substr(std::string("Bearer ").size());
  ASSERT_GT(token.size(), 16u);

  const fs::path master_key = m.dir.path() / "local" / "qv-trust" / "keys" / "software-key-seal.key";
  const std::string key = read_file(master_key);
  ASSERT_EQ(key.size(), 32u);
  const std::span<const std::uint8_t> key_bytes(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  std::string hex_upper = qnl_wire::hex_encode(key_bytes);
  for (char& c : hex_upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string base64 = qnl_wire::base64_encode(key_bytes);
  const std::vector<std::string> secrets = {"PRIVATE KEY", token, key, qnl_wire::hex_encode(key_bytes), hex_upper,
                                            base64.substr(0, 40), qnl_wire::base64url_encode(key_bytes).substr(0, 40)};

  service.terminate();

  // The bundle of that machine (its report talks to the double of the service).
  LocalServiceDouble svc;
  testing::serve_health_as_planned(svc, cloud.base_url());
  testing::Env env;
  for (const auto& kv : m.env(cloud.base_url())) env[kv.substr(0, kv.find('='))] = kv.substr(kv.find('=') + 1);
  const fs::path out = m.dir.path() / "b.tar.gz";
  Ran ran = testing::run_tarnu(
      {"--authenticator-base-url", svc.base_url(), "diagnostic", "bundle", "-o", out.string(), "--log-since", "1d", "--no-open"},
      env);
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.err, "");  // no service started

  pt::TempDir unpacked("bundle-secrets");
  testing::shell_output("tar xzf '" + out.string() + "' -C '" + unpacked.path().string() + "'");
  std::size_t members = 0;
  bool saw_service_log = false;
  for (const auto& e : fs::recursive_directory_iterator(unpacked.path())) {
    if (!e.is_regular_file()) continue;
    ++members;
    const std::string data = read_file(e.path());
    for (const auto& secret : secrets) {
      EXPECT_EQ(data.find(secret), std::string::npos) << e.path().filename() << " holds a secret";
    }
    if (e.path().filename() == "qv-authenticator.ndjson") saw_service_log = !data.empty();
  }
  EXPECT_EQ(members, 10u);  // no configuration file
  EXPECT_TRUE(saw_service_log);  // the service's own records were looked at
}

}  // namespace
}  // namespace cli
