// The `authenticator` command's target address and the settings of a foreground service.

#include <gtest/gtest.h>
#include <stdlib.h>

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

}  // namespace
}  // namespace cli
