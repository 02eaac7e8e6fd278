// Process control's records and rules: the health answer's reading, bind address matching, the
// state file, and the settings a planned service will report.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "authenticator/cloud_proxy/client.hpp"
#include "authenticator/manager/expected_settings.hpp"
#include "authenticator/http/health.hpp"
#include "authenticator/manager/health.hpp"
#include "authenticator/manager/state_file.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "scoped_env.hpp"

namespace authenticator::manager {
namespace {

namespace fs = std::filesystem;

TEST(HealthAnswer, IsClassifiedByStatusServiceAndBody) {
  const std::string full =
      R"({"status":"ok","service":"qv-ai-local-proxy","pid":42,"version":"0.1.0","started_at":7,"profile":"p",)"
      R"("bind_addr":"127.0.0.1:1","cloud_proxy_base_url":"http://c/","db_path":"/d","config_fingerprint":"f"})";
  const HealthDetails all{7u, "0.1.0", "p", "127.0.0.1:1", "http://c/", "/d", "f", 42u};
  HealthDetails pid_only;
  pid_only.pid = 9;
  struct Row {
    std::uint16_t status;
    std::optional<std::string> body;
    std::optional<HealthState> state;
    std::optional<HealthDetails> details;
  };
  const Row rows[] = {
      {200, full, HealthState::Healthy, all},
      {204, full, HealthState::Healthy, all},
      // The body of a non-2xx answer is not read.
      {503, full, HealthState::Unhealthy, std::nullopt},
      {404, "<html>", HealthState::Unhealthy, std::nullopt},
      {200, "not json", HealthState::UnexpectedService, std::nullopt},
      {200, std::nullopt, HealthState::UnexpectedService, std::nullopt},
      {200, R"({"status":"ok"})", HealthState::UnexpectedService, std::nullopt},
      // The right service in another state, and a foreign record: details kept.
      {200, R"({"status":"starting","service":"qv-ai-local-proxy","pid":9})", HealthState::Unhealthy, pid_only},
      {200, R"({"status":"ok","service":"qv-ai-local-proxy-2","pid":9})", HealthState::UnexpectedService, pid_only},
      {200, R"({"status":"OK","service":"qv-ai-local-proxy"})", HealthState::Unhealthy, std::nullopt},
      // Members may be null or missing; with none of the eight the details are absent.
      {200, R"({"status":"ok","service":"qv-ai-local-proxy","pid":null,"profile":null})", HealthState::Healthy,
       std::nullopt},
      {200, R"({"status":"ok","service":"qv-ai-local-proxy","extra":[1]})", HealthState::Healthy, std::nullopt},
      {200, R"({"status":"ok","service":"qv-ai-local-proxy","pid":-1})", HealthState::UnexpectedService, std::nullopt},
  };
  for (const auto& row : rows) {
    auto got = classify_health_answer(row.status, row.body ? std::optional<std::string_view>(*row.body) : std::nullopt);
    EXPECT_EQ(got.state, row.state) << row.status << " " << row.body.value_or("<none>");
    EXPECT_EQ(got.details, row.details) << row.status << " " << row.body.value_or("<none>");
  }
}

TEST(HealthWireResponse, RecordRows) {
  const auto read = [](std::string_view json) -> std::string {
    auto r = qnl_wire::from_json<HealthWireResponse>(json);
    return r ? qnl_wire::to_json(*r) : "error: " + r.error().message;
  };
  const std::string bare =
      R"({"status":"ok","service":"qv-ai-local-proxy","pid":null,"version":null,"started_at":null,"profile":null,)"
      R"("bind_addr":null,"cloud_proxy_base_url":null,"db_path":null,"config_fingerprint":null})";
  const auto with = [&](std::string_view key, std::string_view value) {
    std::string s = bare;
    const std::string k = "\"" + std::string(key) + "\":null";
    return s.replace(s.find(k), k.size(), "\"" + std::string(key) + "\":" + std::string(value));
  };
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {read(R"({"status":"ok","service":"qv-ai-local-proxy"})"), bare},
      {read(R"(["ok","qv-ai-local-proxy"])"), bare},
      {read(R"(["ok","qv-ai-local-proxy",null,null,null,null,null,null,null,null])"), bare},
      {read(R"(["ok"])"), "error: invalid length 1, expected struct HealthWireResponse with 10 elements"},
      {read("[]"), "error: invalid length 0, expected struct HealthWireResponse with 10 elements"},
      {read(R"(["ok","s",null,null,null,null,null,null,null,null,null])"), "error: trailing characters"},
      {read("{}"), "error: missing field `status`"},
      {read(R"({"status":"ok"})"), "error: missing field `service`"},
      {read(R"({"Status":"ok","service":"s"})"), "error: missing field `status`"},
      {read(R"({"status":"ok","status":"ok","service":"s"})"), "error: duplicate field `status`"},
      {read(R"({"status":"ok","service":"qv-ai-local-proxy","pid":4294967295,"x":{"y":[[1]]}})"), with("pid", "4294967295")},
      {read(R"({"status":"ok","service":"s","pid":4294967296})"), "error: invalid value: integer `4294967296`, expected u32"},
      {read(R"({"status":"ok","service":"s","pid":-1})"), "error: invalid value: integer `-1`, expected u32"},
      {read(R"({"status":"ok","service":"qv-ai-local-proxy","started_at":18446744073709551615})"),
       with("started_at", "18446744073709551615")},
      {read(R"({"status":"ok","service":"s","started_at":1.5})"), "error: invalid type: floating point `1.5`, expected u64"},
      {read(R"({"status":"ok","service":"qv-ai-local-proxy","profile":""})"), with("profile", R"("")")},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.got.starts_with(r.want)) << r.got << "\n  want: " << r.want;
}

TEST(HealthAnswer, BindAddressesMatchByPortFamilyAndLocality) {
  const std::tuple<const char*, const char*, bool> rows[] = {
      {"127.0.0.1:3334", "127.0.0.2:3334", true},
      {"0.0.0.0:3334", "127.0.0.1:3334", true},
      {"127.0.0.1:3334", "127.0.0.1:3335", false},
      {"127.0.0.1:3334", "[::1]:3334", false},
      {"localhost:3334", "127.0.0.1:3334", false},
      {"[::]:80", "[::1]:80", true},
      {"10.0.0.1:80", "10.0.0.1:80", true},
      {"10.0.0.1:80", "10.0.0.2:80", false},
      {"10.0.0.1:80", "127.0.0.1:80", false},
      {"[fe80::1%2]:80", "[fe80::1]:80", true},
      {"[::1]:80", "[::2]:80", false},
      {"unknown", "127.0.0.1:3334", false},
  };
  for (const auto& [a, b, want] : rows) {
    EXPECT_EQ(bind_addr_matches(a, b), want) << a << " " << b;
    EXPECT_EQ(bind_addr_matches(b, a), want) << b << " " << a;
  }
}

class StateFileTest : public ::testing::Test {
 protected:
  qnl_platform_testing::TempDir dir{"proxy-state"};
  fs::path file = dir.path() / "local-proxy.json";
  void put(const std::string& text) { std::ofstream(file) << text; }
};

TEST_F(StateFileTest, WritesTheRecordIndentedAndPrivateAndReadsItBack) {
  const ProxyStateFile record{4242, 1700000000, "127.0.0.1:3334", "/x/authenticator.log"};
  ASSERT_TRUE(write_proxy_state_file(file, record));
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_EQ(text.str(), "{\n  \"pid\": 4242,\n  \"started_at\": 1700000000,\n  \"bind_addr\": \"127.0.0.1:3334\",\n"
                        "  \"log_path\": \"/x/authenticator.log\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Replaced whole; nothing is left beside it.
  ASSERT_TRUE(write_proxy_state_file(file, ProxyStateFile{1, 2, "[::1]:1", "l"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  auto back = read_proxy_state_file(file);
  ASSERT_TRUE(back && *back);
  EXPECT_EQ(**back, (ProxyStateFile{1, 2, "[::1]:1", "l"}));
  // A folder that is not there: the write fails with its context.
  auto failed = write_proxy_state_file(dir.path() / "missing" / "local-proxy.json", record);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "failed to write proxy state at " + (dir.path() / "missing" / "local-proxy.json").string());
}

TEST_F(StateFileTest, ReadsWhatTheRecordRulesAcceptAndNamesWhatFails) {
  struct Row {
    const char* text;
    std::optional<ProxyStateFile> record;
    const char* cause;  // the reader's error when the record does not read
  };
  const Row rows[] = {
      {R"({"log_path":"l","bind_addr":"b","started_at":2,"pid":1})", ProxyStateFile{1, 2, "b", "l"}, ""},
      {R"({"pid":0,"started_at":0,"bind_addr":"","log_path":"l","written_by":"later"})", ProxyStateFile{0, 0, "", "l"}, ""},
      {R"([7, 8, "b", "l"])", ProxyStateFile{7, 8, "b", "l"}, ""},
      {R"({"pid":1,"started_at":2,"bind_addr":"b"})", std::nullopt, "missing field `log_path`"},
      {"{}", std::nullopt, "missing field `pid`"},
      {R"({"pid":1,"pid":1,"started_at":2,"bind_addr":"b","log_path":"l"})", std::nullopt, "duplicate field `pid`"},
      {R"([7, 8, "b"])", std::nullopt, "invalid length 3, expected struct ProxyStateFile with 4 elements"},
      {R"({"pid":4294967296,"started_at":2,"bind_addr":"b","log_path":"l"})", std::nullopt, "invalid value"},
      {R"({"pid":-1,"started_at":2,"bind_addr":"b","log_path":"l"})", std::nullopt, "invalid value"},
      {R"({"pid":1,"started_at":-2,"bind_addr":"b","log_path":"l"})", std::nullopt, "invalid value"},
      {R"({"pid":1.5,"started_at":2,"bind_addr":"b","log_path":"l"})", std::nullopt, "invalid type"},
      {R"("text")", std::nullopt, "expected struct ProxyStateFile"},
      {R"({"pid":1,"started_at":2,"bind_addr":"b","log_path":"l"} x)", std::nullopt, "trailing"},
  };
  for (const auto& row : rows) {
    put(row.text);
    auto got = read_proxy_state_file(file);
    if (row.record) {
      ASSERT_TRUE(got) << row.text << ": " << got.error().alternate();
      EXPECT_EQ(*got, row.record) << row.text;
      continue;
    }
    ASSERT_FALSE(got) << row.text;
    EXPECT_EQ(got.error().message(), "failed to parse proxy state at " + file.string()) << row.text;
    ASSERT_EQ(got.error().cause_count(), 1u) << row.text;
    EXPECT_NE(got.error().chain()[1].find(row.cause), std::string::npos) << row.text << ": " << got.error().alternate();
  }
}

TEST_F(StateFileTest, NoFileIsNoStateAndAnUnreadableOneIsAnError) {
  auto none = read_proxy_state_file(file);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  fs::create_directory(file);
  auto folder = read_proxy_state_file(file);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "failed to read proxy state at " + file.string());
  remove_proxy_state_file(dir.path() / "never-there.json");  // a failure to remove is ignored
}

TEST(StatePaths, LieInTheProfilesStateFolder) {
  qnl_platform_testing::TempDir dir("proxy-state");
  authenticator::testing::ScopedEnv env({{"TARNU_STATE_DIR", dir.path().string()}});
  auto plain = proxy_state_paths("default");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->state_file, dir.path() / "local-proxy.json");
  EXPECT_EQ(plain->log_file, dir.path() / "authenticator.log");
  auto named = proxy_state_paths("dev");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->state_file, dir.path() / "profiles" / "dev" / "local-proxy.json");
  auto bad = proxy_state_paths("a.b");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid profile name \"a.b\": must match [a-zA-Z0-9_-]+");
}

SpawnPlan plan_with(std::vector<std::pair<std::string, std::string>> env) {
  SpawnPlan plan;
  plan.bind_addr = qnl_net::SocketAddr{qnl_net::Ipv4Addr{{127, 0, 0, 1}}, 3334};
  plan.env = std::move(env);
  return plan;
}

TEST(ExpectedSettings, FollowThePlansEnvironmentAsTheServiceWill) {
  qnl_platform_testing::TempDir dir("expected");
  authenticator::testing::ScopedEnv env({{"TARNU_STATE_DIR", dir.path().string()}, {"TARNU_BUILD_VERSION", "9.9"}});
  const std::string default_db = (dir.path() / "local-proxy.db").string();
  struct Row {
    std::vector<std::pair<std::string, std::string>> env;
    const char* profile;
    ServiceSettings want;  // fingerprint filled below
    const char* version;
  };
  const std::string dev_db = (dir.path() / "profiles" / "dev" / "local-proxy.db").string();
  const Row rows[] = {
      {{}, "default", {"default", "127.0.0.1:3334", "http://127.0.0.1:4000/", default_db, ""}, "9.9"},
      {{{"CLOUD_PROXY_BASE_URL", "https://cloud.example"}}, "default",
       {"default", "127.0.0.1:3334", "https://cloud.example/", default_db, ""}, "9.9"},
      {{{"CLOUD_PROXY_BASE_URL", "https://cloud.example/api"}}, "default",
       {"default", "127.0.0.1:3334", "https://cloud.example/api/", default_db, ""}, "9.9"},
      {{{"CLOUD_PROXY_BASE_URL", "ftp://cloud.example/x"}}, "default",
       {"default", "127.0.0.1:3334", "ftp://cloud.example/x", default_db, ""}, "9.9"},
      // TARNU_PROFILE names the profile; the default database stays the caller's profile's.
      {{{"TARNU_PROFILE", "other"}}, "dev", {"other", "127.0.0.1:3334", "http://127.0.0.1:4000/", dev_db, ""}, "9.9"},
      {{{"CLOUD_PROXY_BASE_URL", "http://first/"}, {"CLOUD_PROXY_BASE_URL", "http://second/"},
        {"LOCAL_PROXY_DB_PATH", "rel/x.db"}, {"TARNU_BUILD_VERSION", "1.21.914 (stable)"}},
       "default",
       {"default", "127.0.0.1:3334", "http://first/", "rel/x.db", ""},
       "1.21.914 (stable)"},
  };
  for (const auto& row : rows) {
    ServiceSettings want = row.want;
    FingerprintPayload payload;
    payload.bind_addr = want.bind_addr;
    payload.cloud_proxy_base_url = want.cloud_proxy_base_url;
    payload.build_version = row.version;
    want.config_fingerprint = config_fingerprint(payload);
    EXPECT_EQ(default_service_settings(plan_with(row.env), row.profile), want) << want.cloud_proxy_base_url;
  }
  SpawnPlan v6 = plan_with({});
  v6.bind_addr = qnl_net::SocketAddr{qnl_net::Ipv6Addr{{0, 0, 0, 0, 0, 0, 0, 1}}, 9};
  EXPECT_EQ(default_service_settings(v6, "default").bind_addr, "[::1]:9");
}

TEST(ExpectedSettings, OnlyAnEqualFingerprintMatches) {
  ServiceSettings expected{"default", "127.0.0.1:3334", "u", "d", "abc"};
  HealthDetails pid_only;
  pid_only.pid = 5;
  EXPECT_EQ(copy_optional_settings(pid_only), std::nullopt);
  HealthDetails with;
  with.config_fingerprint = "abc";
  EXPECT_EQ(copy_optional_settings(with), with);
  HealthDetails started;
  started.started_at = 0;
  EXPECT_EQ(copy_optional_settings(started), started);

  HealthDetails upper = with;
  upper.config_fingerprint = "ABC";
  HealthDetails none = with;
  none.config_fingerprint.reset();
  none.profile = "default";
  EXPECT_TRUE(optional_name_equals(with, expected));
  EXPECT_FALSE(optional_name_equals(upper, expected));
  EXPECT_FALSE(optional_name_equals(none, expected));
  EXPECT_FALSE(optional_name_equals(std::nullopt, expected));

  auto merged = build_service_settings(std::nullopt, expected);
  EXPECT_EQ(merged.reported, HealthDetails{});
  EXPECT_EQ(merged.expected, expected);
}

}  // namespace
}  // namespace authenticator::manager
