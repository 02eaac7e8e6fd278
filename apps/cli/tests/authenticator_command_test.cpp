// The `authenticator` command's target address, the settings of a foreground service, the plan of
// a background one, and the status lines it prints.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <tuple>

#include "authenticator/settings.hpp"
#include "cli/authenticator.hpp"
#include "qnl_platform/env_overlay.hpp"

namespace cli {
namespace {

// LOCAL_PROXY_BIND_ADDR (and TARNU_STATE_DIR) set or unset for one case, then restored.
class Env {
 public:
  Env(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~Env() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::optional<IpAddress> ip(std::string_view text) { return *read_ip_address(text); }

TEST(AuthenticatorTarget, FromOptionsTheVariableOrTheBaseUrl) {
  qnl_platform::clear_env_overlay();
  struct Row {
    std::optional<std::string> env;
    std::optional<IpAddress> host;
    std::optional<std::uint16_t> port;
    std::string base_url;
    std::string outcome;  // the address (with " ignored" when the variable was passed over), or the error
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt, std::nullopt, "http://127.0.0.1:3334/", "127.0.0.1:3334"},
      {std::nullopt, std::nullopt, std::nullopt, "http://LocalHost:5000/", "127.0.0.1:5000"},
      {std::nullopt, std::nullopt, std::nullopt, "https://127.0.0.1/", "127.0.0.1:3334"},
      {std::nullopt, std::nullopt, std::nullopt, "http://127.0.0.1:80/", "127.0.0.1:3334"},
      {std::nullopt, std::nullopt, std::nullopt, "http://[::1]:7000/", "[::1]:7000"},
      {std::nullopt, std::nullopt, std::nullopt, "http://auth.example:7000/",
       "cannot derive bind address from authenticator_base_url host 'auth.example'; use --host/--port or "
       "LOCAL_PROXY_BIND_ADDR"},
      {std::nullopt, std::nullopt, std::nullopt, "ftp://127.0.0.1/",
       "Invalid authenticator_base_url: expected http or https scheme, found ftp"},
      {"10.1.2.3:4000", std::nullopt, std::nullopt, "http://127.0.0.1:3334/", "10.1.2.3:4000"},
      {"nope", std::nullopt, std::nullopt, "http://127.0.0.1:3334/",
       "invalid bind address in LOCAL_PROXY_BIND_ADDR: invalid socket address syntax"},
      {"nope", std::nullopt, 4000, "http://127.0.0.1:3334/", "127.0.0.1:4000 ignored"},
      {std::nullopt, ip("0.0.0.0"), std::nullopt, "ftp://x/", "0.0.0.0:3334"},
      {std::nullopt, ip("::1"), 9, "http://127.0.0.1:3334/", "[::1]:9"},
  };
  for (const auto& row : rows) {
    Env env("LOCAL_PROXY_BIND_ADDR", row.env);
    auto t = resolve_target_address(row.host, row.port, row.base_url);
    const std::string got = t ? qnl_net::to_string(t->addr) + (t->ignored_env ? " ignored" : "") : t.error().alternate();
    EXPECT_EQ(got, row.outcome) << row.base_url;
  }
}

TEST(AuthenticatorForeground, StoresLieInTheProfilesFolder) {
  Env state("TARNU_STATE_DIR", "/srv/state");
  cli_config::ResolvedConfig config;
  config.cloud_proxy_base_url.value = "https://cloud.example/api";
  config.profile = "dev";
  const auto target = *qnl_net::parse_socket_addr("127.0.0.1:4100");
  auto s = foreground_settings(config, target);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->cloud_proxy.href(), "https://cloud.example/api/");
  EXPECT_EQ(s->db_path, "/srv/state/profiles/dev/local-proxy.db");
  EXPECT_EQ(s->packs_db_path, "/srv/state/profiles/dev/packs.db");
  EXPECT_EQ(s->profile, "dev");
  EXPECT_EQ(s->bind_addr, target);

  config.profile = "default";
  s = foreground_settings(config, target);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->db_path, "/srv/state/local-proxy.db");
  EXPECT_EQ(s->packs_db_path, "/srv/state/packs.db");
  EXPECT_EQ(authenticator::profile_label(s->profile, s->db_path), "default");

  config.cloud_proxy_base_url.value = "ftp://cloud.example/";
  auto bad = foreground_settings(config, target);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().alternate(), "Invalid cloud_proxy_base_url: expected http or https scheme, found ftp");
}

TEST(AuthenticatorSpawnPlan, RunsThisProgramInTheForegroundWithFiveVariables) {
  Env state("TARNU_STATE_DIR", "/srv/state");
  cli_config::ResolvedConfig config;
  config.cloud_proxy_base_url.value = "http://cloud.example:4000";  // as configured: no "/" added
  config.profile = "dev";
  auto plan = build_spawn_plan(*qnl_net::parse_socket_addr("[::1]:4100"), config, "warn,qnl_hostinfo=error");
  ASSERT_TRUE(plan) << plan.error().alternate();
  EXPECT_EQ(plan->program, std::filesystem::read_symlink("/proc/self/exe"));
  EXPECT_EQ(plan->args, (std::vector<std::string>{"authenticator", "start", "--foreground", "--host", "::1", "--port",
                                                  "4100"}));
  EXPECT_EQ(plan->env, (std::vector<std::pair<std::string, std::string>>{
                           {"CLOUD_PROXY_BASE_URL", "http://cloud.example:4000"},
                           {"LOCAL_PROXY_DB_PATH", "/srv/state/profiles/dev/local-proxy.db"},
                           {"TARNU_PROFILE", "dev"},
                           {"TARNU_LOG", "warn,qnl_hostinfo=error"},
                           {"TARNU_BUILD_VERSION", "1.21.914 (stable)"}}));
  EXPECT_EQ(qnl_net::to_string(plan->bind_addr), "[::1]:4100");
}

TEST(AuthenticatorStatusLines, Uptimes) {
  const std::tuple<std::uint64_t, std::uint64_t, const char*> rows[] = {
      {1059, 1000, "59s"},        {1060, 1000, "1m 0s"},   {4599, 1000, "59m 59s"},
      {4600, 1000, "1h 0m"},      {87399, 1000, "23h 59m"}, {87400, 1000, "1d 0h 0m"},
      {1000 + 90061, 1000, "1d 1h 1m"}, {1000, 1000, "0s"},  {999, 1000, "unknown"},
      {0, 0, "0s"},               {0, 5, "unknown"},
  };
  for (const auto& [now, started, want] : rows) EXPECT_EQ(uptime_text(now, started), want) << now << " " << started;
}

TEST(AuthenticatorStatusLines, ManagedUnmanagedAndTheirBaseUrls) {
  namespace mgr = authenticator::manager;
  mgr::AuthenticatorStatus managed;
  managed.managed = true;
  managed.running = true;
  managed.pid = 4242;
  managed.started_at = 1000;
  managed.bind_addr = "0.0.0.0:3334";
  managed.log_path = "/s/authenticator.log";
  managed.health_state = mgr::HealthState::Healthy;
  EXPECT_EQ(authenticator_status_lines(managed, 1060, false),
            "  pid: 4242\n"
            "  uptime: 1m 0s\n"
            "  health: ok\n"
            "  base urls:\n"
            "    ANTHROPIC_BASE_URL: http://127.0.0.1:3334/anthropic\n"
            "    OPENAI_BASE_URL: http://127.0.0.1:3334/openai/v1\n"
            "    mcp: http://127.0.0.1:3334/mcp\n"
            "  logs: /s/authenticator.log\n");

  mgr::AuthenticatorStatus unmanaged;
  unmanaged.bind_addr = "[::]:9";
  unmanaged.log_path = "/s/authenticator.log";
  unmanaged.health_state = mgr::HealthState::ConfigMismatch;
  mgr::HealthDetails details;
  details.pid = 77;
  details.profile = "dev";
  details.cloud_proxy_base_url = "https://cloud.example/";
  details.config_fingerprint = std::string(64, 'a').replace(0, 12, "0123456789ab");
  unmanaged.details = details;
  EXPECT_EQ(authenticator_status_lines(unmanaged, 1060, false),
            "  note: running without CLI state (started externally)\n"
            "  pid: 77\n"
            "  health: config mismatch\n"
            "  profile: dev\n"
            "  cloud proxy: https://cloud.example/\n"
            "  config fingerprint: 0123456789ab\n"
            "  base urls:\n"
            "    ANTHROPIC_BASE_URL: http://[::1]:9/anthropic\n"
            "    OPENAI_BASE_URL: http://[::1]:9/openai/v1\n"
            "    mcp: http://[::1]:9/mcp\n"
            "  logs: /s/authenticator.log\n");

  // Health texts and colours; an address that does not read falls back to the default one.
  unmanaged.details.reset();
  unmanaged.bind_addr = "not an address";
  const std::pair<std::optional<mgr::HealthState>, const char*> health[] = {
      {mgr::HealthState::Healthy, "\x1b[32mok\x1b[0m"},
      {mgr::HealthState::Unhealthy, "\x1b[31munhealthy\x1b[0m"},
      {mgr::HealthState::UnexpectedService, "\x1b[31munexpected service\x1b[0m"},
      {mgr::HealthState::ConfigMismatch, "\x1b[33mconfig mismatch\x1b[0m"},
      {std::nullopt, "\x1b[33munknown\x1b[0m"},
  };
  for (const auto& [state, text] : health) {
    unmanaged.health_state = state;
    const std::string lines = authenticator_status_lines(unmanaged, 0, true);
    EXPECT_NE(lines.find("\x1b[2mhealth:\x1b[0m " + std::string(text) + "\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\x1b[36mhttp://127.0.0.1:3334/mcp\x1b[0m"), std::string::npos) << lines;
  }
  EXPECT_EQ(with_running_instance_bind_context("x:y").alternate(),
            "invalid bind address from running instance: x:y: invalid socket address syntax");
}

}  // namespace
}  // namespace cli
