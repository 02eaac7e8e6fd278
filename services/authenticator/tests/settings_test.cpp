// The service settings from the environment and its two files, the store paths, the profile
// label, the build version and the pack refresh interval.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>

#include "authenticator/settings.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "scoped_env.hpp"

namespace {

using authenticator::testing::ScopedEnv;
using Vars = std::map<std::string, std::optional<std::string>>;
namespace fs = std::filesystem;

const char* kVariables[] = {"LOCAL_PROXY_BIND_ADDR", "CLOUD_PROXY_BASE_URL", "LOCAL_PROXY_DB_PATH",
                            "LOCAL_PROXY_PACKS_DB_PATH", "TARNU_PROFILE"};

// Every variable the loader reads unset, then `set` applied; the state folder is `state`.
Vars env_with(const fs::path& state, const Vars& set) {
  Vars vars;
  for (const char* v : kVariables) vars[v] = std::nullopt;
  vars["TARNU_STATE_DIR"] = state.string();
  for (const auto& [k, v] : set) vars[k] = v;
  return vars;
}

struct Row {
  Vars set;
  std::string outcome;  // "bind|url|db|packs|profile" with S for the state folder, or the error chain
};

std::string describe(const authenticator::ServiceSettings& s, const fs::path& state) {
  auto rel = [&](const fs::path& p) {
    std::string t = p.string();
    const std::string base = state.string();
    return t.starts_with(base) ? "S" + t.substr(base.size()) : t;
  };
  return qnl_net::to_string(s.bind_addr) + "|" + s.cloud_proxy.href() + "|" + rel(s.db_path) + "|" +
         rel(s.packs_db_path) + "|" + s.profile.value_or("-");
}

TEST(ServiceSettings, LoadsFromTheEnvironmentWithTheBuiltInDefaults) {
  qnl_platform_testing::TempDir dir("settings");
  const fs::path state = dir.path() / "state";
  const Row rows[] = {
      {{}, "127.0.0.1:3334|http://127.0.0.1:4000/|S/local-proxy.db|S/packs.db|-"},
      {{{"TARNU_PROFILE", ""}}, "127.0.0.1:3334|http://127.0.0.1:4000/|S/local-proxy.db|S/packs.db|-"},
      {{{"TARNU_PROFILE", "default"}}, "127.0.0.1:3334|http://127.0.0.1:4000/|S/local-proxy.db|S/packs.db|default"},
      {{{"TARNU_PROFILE", "dev_1-x"}},
       "127.0.0.1:3334|http://127.0.0.1:4000/|S/profiles/dev_1-x/local-proxy.db|S/profiles/dev_1-x/packs.db|dev_1-x"},
      {{{"TARNU_PROFILE", "dev"}, {"LOCAL_PROXY_DB_PATH", "rel/creds.db"}},
       "127.0.0.1:3334|http://127.0.0.1:4000/|rel/creds.db|S/profiles/dev/packs.db|dev"},
      {{{"LOCAL_PROXY_DB_PATH", ""}, {"LOCAL_PROXY_PACKS_DB_PATH", "/x/p.db"}},
       "127.0.0.1:3334|http://127.0.0.1:4000/|S/local-proxy.db|/x/p.db|-"},
      {{{"TARNU_PROFILE", "a.b"}, {"LOCAL_PROXY_DB_PATH", "/c.db"}, {"LOCAL_PROXY_PACKS_DB_PATH", "/p.db"}},
       R"(invalid profile name "a.b": must match [a-zA-Z0-9_-]+)"},
      {{{"TARNU_PROFILE", "d\xC3\xA9v"}}, "invalid profile name \"d\xC3\xA9v\": must match [a-zA-Z0-9_-]+"},
      {{{"LOCAL_PROXY_BIND_ADDR", "[::1]:9000"}, {"CLOUD_PROXY_BASE_URL", "https://cloud.example/api"}},
       "[::1]:9000|https://cloud.example/api/|S/local-proxy.db|S/packs.db|-"},
      {{{"LOCAL_PROXY_BIND_ADDR", "localhost:3334"}},
       "invalid socket address in LOCAL_PROXY_BIND_ADDR: invalid socket address syntax"},
      {{{"LOCAL_PROXY_BIND_ADDR", ""}}, "invalid socket address in LOCAL_PROXY_BIND_ADDR: invalid socket address syntax"},
      {{{"CLOUD_PROXY_BASE_URL", "ftp://cloud.example/"}},
       "invalid URL in CLOUD_PROXY_BASE_URL: expected http or https scheme, found ftp"},
      // The first failure in the loader's order wins.
      {{{"CLOUD_PROXY_BASE_URL", "ftp://x/"}, {"LOCAL_PROXY_BIND_ADDR", "nope"}},
       "invalid socket address in LOCAL_PROXY_BIND_ADDR: invalid socket address syntax"},
  };
  for (const auto& row : rows) {
    ScopedEnv env(env_with(state, row.set), dir.path());
    auto s = authenticator::load_service_settings();
    const std::string got = s ? describe(*s, state) : s.error().alternate();
    EXPECT_EQ(got, row.outcome) << row.outcome;
  }
  ScopedEnv env(env_with(state, {}), dir.path());
  EXPECT_EQ(describe(authenticator::builtin_service_settings(), state),
            "127.0.0.1:3334|http://127.0.0.1:4000/|S/local-proxy.db|S/packs.db|-");
  // Nothing was created.
  EXPECT_FALSE(fs::exists(state));
}

TEST(ServiceSettings, EnvironmentFilesFoundUpwardRankBelowTheEnvironment) {
  qnl_platform_testing::TempDir dir("settings");
  const fs::path work = dir.path() / "project" / "sub";
  fs::create_directories(work);
  // .env.local-proxy only in a parent; .env in the working folder.
  std::ofstream(dir.path() / "project" / ".env.local-proxy")
      << "# local proxy\nexport CLOUD_PROXY_BASE_URL=http://from-local.example\nTARNU_PROFILE=fromfile\n";
  std::ofstream(work / ".env") << "CLOUD_PROXY_BASE_URL=http://from-dotenv.example/\nLOCAL_PROXY_BIND_ADDR = 127.0.0.1:5000\n";
  ScopedEnv env(env_with(dir.path() / "state", {{"TARNU_PROFILE", "mine"}}), work);
  auto s = authenticator::load_service_settings();
  ASSERT_TRUE(s) << s.error().alternate();
  EXPECT_EQ(s->cloud_proxy.href(), "http://from-local.example/");
  EXPECT_EQ(qnl_net::to_string(s->bind_addr), "127.0.0.1:5000");
  EXPECT_EQ(s->profile, "mine");
  // The process environment itself is untouched.
  EXPECT_EQ(::getenv("CLOUD_PROXY_BASE_URL"), nullptr);
}

TEST(ServiceSettings, AMalformedLineEndsItsFileButKeepsWhatCameBefore) {
  qnl_platform_testing::TempDir dir("settings");
  std::ofstream(dir.path() / ".env.local-proxy")
      << "LOCAL_PROXY_BIND_ADDR=127.0.0.1:6000\r\nBROKEN=\"never closed\nCLOUD_PROXY_BASE_URL=http://after.example/\n";
  std::ofstream(dir.path() / ".env") << "TARNU_PROFILE=\\q\nLOCAL_PROXY_PACKS_DB_PATH=/never.db\n";
  ScopedEnv env(env_with(dir.path() / "state", {}), dir.path());
  auto s = authenticator::load_service_settings();
  ASSERT_TRUE(s) << s.error().alternate();
  EXPECT_EQ(qnl_net::to_string(s->bind_addr), "127.0.0.1:6000");
  EXPECT_EQ(s->cloud_proxy.href(), "http://127.0.0.1:4000/");
  EXPECT_EQ(s->packs_db_path, dir.path() / "state" / "packs.db");
  EXPECT_FALSE(s->profile);
}

TEST(ServiceSettings, ProfileLabelComparesPathsByComponent) {
  qnl_platform_testing::TempDir dir("settings");
  const fs::path state = dir.path() / "state";
  ScopedEnv env(env_with(state, {}));
  const std::string s = state.string();
  const std::pair<std::pair<std::optional<std::string>, std::string>, std::string> rows[] = {
      {{std::nullopt, s + "/local-proxy.db"}, "default"},
      {{std::nullopt, s + "//local-proxy.db"}, "default"},
      {{std::nullopt, s + "/./local-proxy.db"}, "default"},
      {{std::nullopt, s + "/other.db"}, "custom"},
      {{std::nullopt, "local-proxy.db"}, "custom"},
      {{"dev", s + "/local-proxy.db"}, "dev"},
  };
  for (const auto& [in, want] : rows) EXPECT_EQ(authenticator::profile_label(in.first, in.second), want) << in.second;
}

TEST(ServiceSettings, PackRefreshIntervalTakesOnlyPlainUnsignedNumbers) {
  using authenticator::parse_pack_refresh_interval;
  const std::pair<std::optional<std::string_view>, std::uint64_t> rows[] = {
      {"600", 600}, {"+600", 600}, {"0", 0}, {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 300}, {" 600", 300}, {"600 ", 300}, {"600s", 300}, {"-1", 300}, {"1.5", 300},
      {"", 300}, {"+", 300}, {"-", 300}, {std::nullopt, 300},
  };
  for (const auto& [text, secs] : rows) {
    EXPECT_EQ(parse_pack_refresh_interval(text).count(), secs) << text.value_or("(unset)");
  }
  ScopedEnv env(Vars{{"PACK_REFRESH_INTERVAL_SECS", "42"}});
  EXPECT_EQ(authenticator::pack_refresh_interval().count(), 42u);
}

TEST(ServiceSettings, BuildVersionIsReadOnce) {
  const std::string first = authenticator::build_version();
  ScopedEnv env(Vars{{"TARNU_BUILD_VERSION", first + "-changed"}});
  EXPECT_EQ(authenticator::build_version(), first);
}

}  // namespace
