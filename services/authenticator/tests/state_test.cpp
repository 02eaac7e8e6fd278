// The construction of the service state: its identity texts, its failures and what it opens.

#include <gtest/gtest.h>

#include <fstream>

#include "authenticator/cloud_proxy/client.hpp"
#include "authenticator/http/state.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "scoped_env.hpp"

namespace {

using namespace authenticator;
using authenticator::testing::ScopedEnv;
namespace fs = std::filesystem;
using qnl_runtime::Runtime;

TEST(ConfigFingerprint, IsTheDigestOfTheCompactPayload) {
  // Digests computed independently (Python's json.dumps with compact separators, hashlib).
  EXPECT_EQ(config_fingerprint({3, "127.0.0.1:3334", "http://127.0.0.1:4000/", "0.1.0"}),
            "54aa498b4373565eb62e57196b96404a9e46843e8124d6a115b8126a0910ef32");
  EXPECT_EQ(config_fingerprint({3, "127.0.0.1:3334", "http://127.0.0.1:4000/", "1.0.0"}),
            "9e1079959d90d34232189f7a8a953b0fe075c8a6ee29a97edd708eb834bde435");
  EXPECT_EQ(qnl_wire::to_json(FingerprintPayload{3, "a", "b\"", "c"}),
            R"({"version":3,"bind_addr":"a","cloud_proxy_base_url":"b\"","build_version":"c"})");
}

TEST(CloudProxyClient, AcceptsOnlyHttpAndHttps) {
  EXPECT_TRUE(validate_cloud_proxy_url(*qnl_net::Url::parse("https://c.example/")));
  auto ftp = validate_cloud_proxy_url(*qnl_net::Url::parse("ftp://c.example/"));
  ASSERT_FALSE(ftp);
  EXPECT_EQ(ftp.error().alternate(), "cloud proxy URL must be http or https");
}

// A machine of its own: state, per-user and machine-wide folders in a temporary folder.
struct Machine {
  qnl_platform_testing::TempDir dir{"service-state"};
  fs::path state = dir.path() / "state";
  std::map<std::string, std::optional<std::string>> env() const {
    return {{"TARNU_STATE_DIR", state.string()},
            {"LOCALAPPDATA", (dir.path() / "local").string()},
            {"PROGRAMDATA", (dir.path() / "machine").string()},
            {"TARNU_TPM_TCTI", "device:/nonexistent/tpm"}};
  }
};

ServiceSettings settings_at(const fs::path& db, std::optional<std::string> profile, std::string bind) {
  ServiceSettings s;
  s.bind_addr = *qnl_net::parse_socket_addr(bind);
  s.cloud_proxy = *qnl_net::Url::parse("http://127.0.0.1:4000/");
  s.db_path = db;
  s.packs_db_path = db.parent_path() / "packs.db";
  s.profile = std::move(profile);
  return s;
}

qnl_error::Result<ServiceStartup> build(Runtime& rt, ServiceSettings s) {
  auto cloud = validate_cloud_proxy_url(s.cloud_proxy);
  return rt.block_on(build_service_state(std::move(s), std::move(*cloud)));
}

TEST(ServiceState, HoldsTheIdentityTextsAndOneDeviceIdentity) {
  Machine m;
  ScopedEnv env(m.env());
  Runtime rt(2);
  const fs::path default_db = m.state / "local-proxy.db";

  auto first = build(rt, settings_at(default_db, std::nullopt, "127.0.0.1:3334"));
  ASSERT_TRUE(first) << first.error().alternate();
  const ServiceState& s = first->state;
  EXPECT_EQ(s.profile, "default");
  EXPECT_EQ(s.bind_addr, "127.0.0.1:3334");
  EXPECT_EQ(s.cloud_proxy_base_url, "http://127.0.0.1:4000/");
  EXPECT_EQ(s.db_path, default_db.string());
  EXPECT_EQ(s.version, "0.1.0");
  EXPECT_EQ(s.pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_GT(s.started_at, 1700000000u);
  EXPECT_EQ(s.config_fingerprint, config_fingerprint({3, "127.0.0.1:3334", "http://127.0.0.1:4000/", build_version()}));
  EXPECT_EQ(first->runtime_logs, s.runtime_logs);
  EXPECT_EQ(first->runtime_logs->capacity(), 1000u);
  EXPECT_NE(s.scan_trigger, s.pack_refresh_trigger);
  EXPECT_TRUE(fs::exists(default_db));
  // The pack store is opened beside the database; with no packs in it there is no policy.
  EXPECT_NE(first->pack_store, nullptr);
  EXPECT_TRUE(fs::exists(m.state / "packs.db"));
  EXPECT_EQ(first->exec_policy_publisher.borrow(), nullptr);
  // Copies share the components.
  ServiceState copy = s;
  EXPECT_EQ(copy.session_manager, s.session_manager);

  // Another database path, another port, IPv6: "custom", another fingerprint, the same device.
  auto second = build(rt, settings_at(m.dir.path() / "elsewhere" / "creds.db", std::nullopt, "[::1]:3335"));
  ASSERT_TRUE(second) << second.error().alternate();
  EXPECT_EQ(second->state.profile, "custom");
  EXPECT_EQ(second->state.bind_addr, "[::1]:3335");
  EXPECT_NE(second->state.config_fingerprint, s.config_fingerprint);
  EXPECT_EQ(second->state.device_id, s.device_id);
  auto third = build(rt, settings_at(default_db, "team", "127.0.0.1:3334"));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->state.profile, "team");
  EXPECT_EQ(third->state.config_fingerprint, s.config_fingerprint);
}

TEST(ServiceState, FailsWithTheStepsContextAndOpensNothingAfterIt) {
  Machine m;
  // Both device-identity folders are files: no store can be opened.
  fs::create_directories(m.dir.path());
  std::ofstream(m.dir.path() / "local") << "x";
  std::ofstream(m.dir.path() / "machine") << "x";
  ScopedEnv env(m.env());
  Runtime rt(2);
  const fs::path db = m.state / "local-proxy.db";
  auto r = build(rt, settings_at(db, std::nullopt, "127.0.0.1:3334"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().alternate().starts_with("failed to initialize device identity: failed to create storage backend: "))
      << r.error().alternate();
  EXPECT_FALSE(fs::exists(db));
}

TEST(ServiceState, ACredentialDatabaseThatCannotBeOpenedIsNamed) {
  Machine m;
  ScopedEnv env(m.env());
  Runtime rt(2);
  fs::create_directories(m.state / "local-proxy.db");  // a folder where the database should be
  auto r = build(rt, settings_at(m.state / "local-proxy.db", std::nullopt, "127.0.0.1:3334"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().alternate().starts_with("failed to initialize credential store: ")) << r.error().alternate();
}

}  // namespace
