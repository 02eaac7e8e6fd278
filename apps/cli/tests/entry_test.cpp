// The process entry run in-process: the agent shorthand, the error line and the deprecation
// warnings.

#include <gtest/gtest.h>

#include <cstdio>

#include "cli/entry.hpp"
#include "support.hpp"

namespace cli {
namespace {

TEST(AgentShorthand, RewritesAsDocumented) {
  using Args = std::vector<std::string>;
  const std::vector<std::pair<Args, Args>> cases = {
      {{"tarnu"}, {"tarnu"}},
      {{"tarnu", "claude"}, {"tarnu", "launch", "claude"}},
      {{"tarnu", "claude", "--foo"}, {"tarnu", "launch", "claude", "--foo"}},
      {{"tarnu", "crush", "a", "b"}, {"tarnu", "launch", "crush", "a", "b"}},
      {{"tarnu", "aider"}, {"tarnu", "launch", "aider"}},
      {{"tarnu", "C:\\tools\\aider", "--model", "x"}, {"tarnu", "launch", "aider", "C:\\tools\\aider", "--model", "x"}},
      {{"tarnu", "./crush"}, {"tarnu", "launch", "crush", "./crush"}},
      {{"tarnu", "/opt/agents/claude", "x"}, {"tarnu", "launch", "claude", "/opt/agents/claude", "x"}},
      {{"tarnu", "dir\\crush"}, {"tarnu", "launch", "crush", "dir\\crush"}},
      // left alone
      {{"tarnu", "Claude"}, {"tarnu", "Claude"}},
      {{"tarnu", "claude.exe"}, {"tarnu", "claude.exe"}},
      {{"tarnu", "C:\\bin\\claude.exe"}, {"tarnu", "C:\\bin\\claude.exe"}},
      {{"tarnu", "--headless", "claude"}, {"tarnu", "--headless", "claude"}},
      {{"tarnu", "launch", "claude"}, {"tarnu", "launch", "claude"}},
      {{"tarnu", ""}, {"tarnu", ""}},
      {{"tarnu", "./tools/run"}, {"tarnu", "./tools/run"}},
      {{"tarnu", "tools/"}, {"tarnu", "tools/"}},
      {{"tarnu", "posture", "claude"}, {"tarnu", "posture", "claude"}},
  };
  for (const auto& [in, want] : cases) {
    std::string shown;
    for (const auto& a : in) shown += "[" + a + "]";
    EXPECT_EQ(rewrite_agent_shorthand(in), want) << shown;
  }
}

std::string captured(const std::function<void(std::FILE*)>& write) {
  std::FILE* f = std::tmpfile();
  write(f);
  std::fflush(f);
  std::rewind(f);
  std::string out;
  char buf[256];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(ErrorLine, JoinsTheCauses) {
  int status = 0;
  const std::string out = captured([&](std::FILE* f) {
    qnl_error::Error e = qnl_error::Error("relative URL without a base").context("Invalid agent_base_url");
    status = print_error(e, f);
  });
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "error: Invalid agent_base_url: relative URL without a base\n");
}

TEST(DeprecationWarnings, OrderAndConditions) {
  auto warn = [](const testing::Env& env) {
    return captured([&](std::FILE* f) { warn_deprecated_env(testing::env_of(env), f); });
  };
  EXPECT_EQ(warn({}), "");
  EXPECT_EQ(warn({{"PROFILE", ""}}), "warning: PROFILE is deprecated, use TARNU_PROFILE instead\n");
  EXPECT_EQ(warn({{"PROFILE", "x"}, {"TENANT_UI_URL", "http://t/"}}),
            "warning: TENANT_UI_URL is deprecated, use AGENT_BASE_URL instead\n"
            "warning: PROFILE is deprecated, use TARNU_PROFILE instead\n");
  EXPECT_EQ(warn({{"TENANT_UI_URL", "\xff"}}), "");
}

}  // namespace
}  // namespace cli

namespace cli {
namespace {

Cli parsed(const std::expected<Cli, ParseExit>& r) {
  if (!r) throw std::runtime_error("parse failed: " + r.error().text);
  return *r;
}

TEST(RunSteps, GateQuietAndLogging) {
  struct Case {
    std::vector<std::string> words;
    bool gated;
    bool quiet;
    std::optional<proxy_utils::log::Level> level;
    std::optional<std::string> file;
  };
  using L = proxy_utils::log::Level;
  const std::vector<Case> cases = {
      {{"config", "list"}, false, false, {}, {}},
      {{"diagnostic"}, false, false, {}, {}},
      {{"diagnostic", "bundle"}, false, false, {}, {}},
      {{"setup", "from-msi", "--scope", "user"}, false, false, {}, {}},
      {{"authenticator", "info"}, true, false, {}, "qv-authenticator.log"},
      {{"auth"}, true, false, {}, {}},
      {{"launch", "claude"}, true, false, L::Error, {}},
      {{"launch", "-vvv", "claude"}, true, false, L::Debug, {}},
      {{"launch", "-v", "claude"}, true, false, {}, {}},
      {{"launch", "--log-level", "off", "claude"}, true, false, {}, {}},
      {{"--log-level", "trace", "posture"}, true, false, {}, {}},
      {{"credential", "list"}, true, false, {}, {}},
      {{"posture"}, true, false, {}, {}},
      {{"enroll", "status"}, true, false, {}, {}},
      {{"log", "tail"}, true, false, {}, {}},
      {{"device-id"}, true, false, {}, {}},
      {{"cmd", "ls"}, true, true, {}, {}},
      {{"cmd", "-q", "ls"}, true, true, {}, {}},
      {{"cmd", "-v", "ls"}, true, false, {}, {}},
  };
  for (const auto& c : cases) {
    const Cli cli = parsed(testing::parse_words(c.words));
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    ASSERT_TRUE(cli.command.has_value()) << shown;
    EXPECT_EQ(version_gated(*cli.command), c.gated) << shown;
    EXPECT_EQ(quiet_run(cli), c.quiet) << shown;
    EXPECT_EQ(run_log_level(cli), c.level) << shown;
    EXPECT_EQ(run_log_file_name(cli), c.file) << shown;
  }
  const Cli bare = parsed(testing::parse_words({}));
  EXPECT_FALSE(quiet_run(bare));
  EXPECT_EQ(run_log_level(bare), std::nullopt);
  EXPECT_EQ(run_log_file_name(bare), std::nullopt);
}

TEST(Endpoints, ValidatedWithTheFieldName) {
  auto ok = validated_endpoint("agent_base_url", "https://agent.example/tenant");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->href(), "https://agent.example/tenant/");
  auto root = validated_endpoint("agent_base_url", "http://127.0.0.1:3334");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->href(), "http://127.0.0.1:3334/");

  struct Case {
    std::string field, text, want;
  };
  const std::vector<Case> cases = {
      {"authenticator_base_url", "ftp://127.0.0.1/",
       "Invalid authenticator_base_url: expected http or https scheme, found ftp"},
      {"agent_base_url", "not a url", "Invalid agent_base_url: relative URL without a base"},
      {"cloud_proxy_base_url", "", "Invalid cloud_proxy_base_url: relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto r = validated_endpoint(c.field, c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), "Invalid " + c.field);
    EXPECT_EQ(r.error().alternate(), c.want);
  }
}

}  // namespace
}  // namespace cli
