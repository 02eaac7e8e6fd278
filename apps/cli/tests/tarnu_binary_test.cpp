// The built tarnu program: streams, exit statuses, colour and the start-up path.

#include <sys/stat.h>

#include <cstdio>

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
  EXPECT_EQ(bare.err, "");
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
  // A launch without a program stops before anything is asked of the device.
  auto launch = run_tarnu({"launch"});
  EXPECT_EQ(launch.status, 1);
  EXPECT_EQ(launch.err, "error: program argument required\n");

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

TEST(TarnuBinary, FailedOutputIsReported) {
  auto full = run_tarnu({"config", "list"}, {}, {.stdout_file = "/dev/full"});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "error: failed to write to standard output: No space left on device (os error 28)\n");
  auto help = run_tarnu({"--help"}, {}, {.stdout_file = "/dev/full"});
  EXPECT_NE(help.status, 0);
  EXPECT_NE(help.err.find("failed to write to standard output"), std::string::npos) << help.err;
}

TEST(TarnuBinary, HostileProjectFilesEndWithAnError) {
  const std::string deep = testing::temp_dir();
  {
    std::string text = "a";
    for (int i = 0; i < 200000; ++i) text += ".a";
    std::FILE* f = std::fopen((deep + "/tarnu.toml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs((text + " = 1\n").c_str(), f);
    std::fclose(f);
  }
  auto r = run_tarnu({"config", "list"}, {}, {.cwd = deep});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("keys nested more than 128 levels deep"), std::string::npos) << r.err;

  // A FIFO in the file's place: refused at once instead of waiting for a writer.
  const std::string piped = testing::temp_dir();
  ASSERT_EQ(::mkfifo((piped + "/tarnu.toml").c_str(), 0600), 0);
  auto fifo = run_tarnu({"config", "list"}, {}, {.cwd = piped});
  EXPECT_EQ(fifo.status, 1);
  EXPECT_NE(fifo.err.find("not a regular file"), std::string::npos) << fifo.err;
}

TEST(TarnuBinary, EndpointVariableThatIsNotUtf8IsAnError) {
  // Never replaced by the built-in endpoint.
  auto r = run_tarnu({"config", "list"}, {{"CLOUD_PROXY_BASE_URL", "https://caf\xE9.example/"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "error: Failed to load environment configuration: invalid URL in CLOUD_PROXY_BASE_URL: value is not valid UTF-8\n");
}

TEST(TarnuBinary, Colour) {
  auto forced = run_tarnu({"--help"}, {{"CLICOLOR_FORCE", "1"}});
  EXPECT_NE(forced.out.find("\x1b[1;4mShortcuts:\x1b[0m\n  \x1b[1mclaude   \x1b[0m  Launch Claude"), std::string::npos)
      << forced.out;
  auto no_color = run_tarnu({"--help"}, {{"NO_COLOR", "1"}});
  EXPECT_EQ(no_color.out.find('\x1b'), std::string::npos);
  auto piped = run_tarnu({"--help"});
  EXPECT_EQ(piped.out.find('\x1b'), std::string::npos);
  auto forced_error = run_tarnu({"launch"}, {{"CLICOLOR_FORCE", "1"}});
  EXPECT_EQ(forced_error.err, "\x1b[31;1merror:\x1b[0m program argument required\n");
}

}  // namespace
}  // namespace cli
