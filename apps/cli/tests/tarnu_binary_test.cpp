// The built tarnu program: streams, exit statuses, colour and the start-up path.

#include <gtest/gtest.h>

#include "support.hpp"

namespace cli {
namespace {

using testing::run_tarnu;

TEST(TarnuBinary, HelpVersionAndNoArguments) {
  auto help = run_tarnu({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(help.out.ends_with("Shortcuts:\n  claude     Launch Claude (equivalent to: tarnu launch claude)\n")) << help.out;

  auto version = run_tarnu({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "tarnu 1.21.914 (stable)\n");

  auto bare = run_tarnu({});
  EXPECT_EQ(bare.status, 0);
  EXPECT_TRUE(bare.out.starts_with("Quennel CLI for managing authentication agents\n")) << bare.out;
  EXPECT_EQ(bare.err, "\n");
}

TEST(TarnuBinary, UsageErrorsExitTwoOnStderr) {
  auto log = run_tarnu({"log"});
  EXPECT_EQ(log.status, 2);
  EXPECT_EQ(log.out, "");
  EXPECT_NE(log.err.find("Usage: tarnu log"), std::string::npos) << log.err;

  auto port = run_tarnu({"authenticator", "start", "--port", "65536"});
  EXPECT_EQ(port.status, 2);
  EXPECT_EQ(port.out, "");
  EXPECT_NE(port.err.find("65536 is not in 0..=65535"), std::string::npos) << port.err;

  auto headless = run_tarnu({"--headless", "claude"});
  EXPECT_EQ(headless.status, 2);
  EXPECT_NE(headless.err.find("unrecognized subcommand 'claude'"), std::string::npos) << headless.err;

  auto bad_utf8 = run_tarnu({"posture", "\xff"});
  EXPECT_EQ(bad_utf8.status, 2);
  EXPECT_NE(bad_utf8.err.find("invalid UTF-8"), std::string::npos) << bad_utf8.err;
}

TEST(TarnuBinary, CommandsWithoutBodiesFailPlainly) {
  auto posture = run_tarnu({"posture"});
  EXPECT_EQ(posture.status, 1);
  EXPECT_EQ(posture.out, "");
  EXPECT_EQ(posture.err, "error: the `posture` command is not yet available in this build\n");

  // The agent shorthand reaches launch.
  auto claude = run_tarnu({"claude", "--resume", "x"});
  EXPECT_EQ(claude.status, 1);
  EXPECT_EQ(claude.err, "error: the `launch` command is not yet available in this build\n");

  // Nothing answers the version check: it counts as ok, silently.
  auto check = run_tarnu({"--version-check"});
  EXPECT_EQ(check.status, 0);
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.err, "");
}

TEST(TarnuBinary, DeprecationWarningsBeforeTheCommand) {
  const testing::Env both{{"TENANT_UI_URL", "http://t/"}, {"PROFILE", ""}};
  auto posture = run_tarnu({"posture"}, both);
  EXPECT_TRUE(posture.err.starts_with("warning: TENANT_UI_URL is deprecated, use AGENT_BASE_URL instead\n"
                                      "warning: PROFILE is deprecated, use TARNU_PROFILE instead\n"))
      << posture.err;
  auto quiet_cmd = run_tarnu({"cmd", "ls -la"}, both);
  EXPECT_EQ(quiet_cmd.err.find("warning:"), std::string::npos) << quiet_cmd.err;
  auto verbose_cmd = run_tarnu({"cmd", "-v", "ls -la"}, both);
  EXPECT_NE(verbose_cmd.err.find("warning: TENANT_UI_URL"), std::string::npos) << verbose_cmd.err;
  EXPECT_NE(verbose_cmd.err.find("warning: PROFILE"), std::string::npos) << verbose_cmd.err;
}

TEST(TarnuBinary, Colour) {
  auto forced = run_tarnu({"--help"}, {{"CLICOLOR_FORCE", "1"}});
  EXPECT_NE(forced.out.find("\x1b[1;4mShortcuts:\x1b[0m\n  \x1b[1mclaude   \x1b[0m  Launch Claude"), std::string::npos)
      << forced.out;
  auto no_color = run_tarnu({"--help"}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(no_color.out.find('\x1b'), std::string::npos);
  auto piped = run_tarnu({"--help"});
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  auto forced_error = run_tarnu({"posture"}, {{"CLICOLOR_FORCE", "1"}});
  EXPECT_EQ(forced_error.err, "\x1b[31;1merror:\x1b[0m the `posture` command is not yet available in this build\n");
}

}  // namespace
}  // namespace cli
