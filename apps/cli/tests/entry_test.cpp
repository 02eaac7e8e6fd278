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
