// Help texts: what each help lists, in which order, with which notes, and the shortcuts block.

#include <gtest/gtest.h>

#include "cli/tree.hpp"
#include "support.hpp"

namespace cli {
namespace {

using testing::Env;
using testing::parse_words;

std::string help_of(const std::vector<std::string>& words, const Env& env = {}) {
  auto r = parse_words(words, env);
  if (r || r.error().status != 0 || !r.error().to_stdout) {
    ADD_FAILURE() << "no help output";
    return {};
  }
  return r.error().text;
}

// Positions of `items` in `text`, checking each is found after the previous one.
void expect_in_order(const std::string& text, const std::vector<std::string>& items) {
  std::size_t at = 0;
  for (const auto& item : items) {
    auto p = text.find(item, at);
    ASSERT_NE(p, std::string::npos) << "missing or out of order: " << item << "\n" << text;
    at = p + item.size();
  }
}

const char* kShortcuts = "Shortcuts:\n  claude     Launch Claude (equivalent to: tarnu launch claude)";

TEST(Help, RootListsVisibleSubcommandsInOrderAndEndsWithShortcuts) {
  for (const char* flag : {"-h", "--help"}) {
    const std::string h = help_of({flag});
    EXPECT_TRUE(h.starts_with("Quennel CLI for managing authentication agents\n\nUsage: tarnu [OPTIONS] [COMMAND]\n")) << h;
    expect_in_order(h, {"\n  config ", "\n  authenticator ", "\n  auth ", "\n  launch ", "\n  credential ",
                        "\n  posture ", "\n  enroll ", "\n  log ", "\n  device-id ", "\n  diagnostic ", "\n  help "});
    EXPECT_EQ(h.find("\n  setup "), std::string::npos);
    EXPECT_EQ(h.find("\n  cmd "), std::string::npos);
    EXPECT_EQ(h.find("--headless"), std::string::npos);
    EXPECT_TRUE(h.ends_with("\n\n" + std::string(kShortcuts) + "\n")) << h;
    expect_in_order(h, {"--profile <PROFILE>", "Select a profile to use [env: TARNU_PROFILE=]\n",
                        "--agent-base-url <AGENT_BASE_URL>", "Override agent base URL [env: AGENT_BASE_URL=]\n",
                        "--cloud-proxy-base-url", "--authenticator-base-url", "--credential-id <CREDENTIAL_ID>",
                        "--version-check", "--log-level <LEVEL>", "Log level (error, warn, info, debug, trace)\n",
                        "--log-facility <FACILITY>", "-h, --help", "-V, --version"});
  }
  EXPECT_EQ(help_of({"help"}), help_of({"--help"}));
}

TEST(Help, ShortcutsBlock) {
  EXPECT_EQ(build_agent_shortcuts_help(false), kShortcuts);
  EXPECT_EQ(build_agent_shortcuts_help(true),
            "\x1b[1;4mShortcuts:\x1b[0m\n  \x1b[1mclaude   \x1b[0m  Launch Claude (equivalent to: tarnu launch claude)");
  EXPECT_EQ(agent_shortcut_names(), (std::vector<std::string>{"claude", "aider", "crush"}));
  // Only the root help shows it.
  EXPECT_EQ(help_of({"posture", "--help"}).find("Shortcuts:"), std::string::npos);
  EXPECT_EQ(help_of({"help", "log"}).find("Shortcuts:"), std::string::npos);
}

TEST(Help, EnvironmentNotes) {
  EXPECT_NE(help_of({"--help"}, {{"TARNU_CREDENTIAL_ID", "c0ffee"}}).find("during launch [env: TARNU_CREDENTIAL_ID=c0ffee]"),
            std::string::npos);
  EXPECT_NE(help_of({"--help"}).find("[env: TARNU_CREDENTIAL_ID=]"), std::string::npos);
  const std::string run = help_of({"enroll", "scep", "run", "--help"},
                                  {{"SCEP_CHALLENGE_PASSWORD", "hunter2"}, {"SCEP_CA_URL", "https://scep.example.com/x"}});
  EXPECT_EQ(run.find("hunter2"), std::string::npos) << run;
  EXPECT_NE(run.find("Challenge password for the SCEP enrollment [env: SCEP_CHALLENGE_PASSWORD]"), std::string::npos) << run;
  EXPECT_NE(run.find("[env: SCEP_CA_URL=https://scep.example.com/x]"), std::string::npos) << run;
  EXPECT_TRUE(run.starts_with("Run SCEP enrollment with explicit CA URL.\n\nBypasses platform MDM detection")) << run;
  EXPECT_TRUE(help_of({"enroll", "scep", "run", "-h"}).starts_with("Run SCEP enrollment with explicit CA URL\n\n"));
}

TEST(Help, DefaultsAndPossibleValues) {
  EXPECT_NE(help_of({"posture", "-h"}).find("Output format [default: text] [possible values: text, json]"), std::string::npos);
  const std::string tail = help_of({"log", "tail", "--help"});
  EXPECT_NE(tail.find("-n, --lines <LINES>"), std::string::npos);
  EXPECT_NE(tail.find("[default: 50]"), std::string::npos);
  EXPECT_NE(tail.find("Which service(s) to include [default: all] [possible values: tarnu, authenticator, cloud-proxy, all]"),
            std::string::npos);
  const std::string diag = help_of({"diagnostic", "--help"});
  expect_in_order(diag, {"\n  bundle ", "--no-credential", "--keep-open", "-i, --heartbeat-interval-secs <HEARTBEAT_INTERVAL_SECS>",
                         "(0 disables) [default: 60]", "--dump-bytes", "--http1-only", "--idle-timeout-secs",
                         "[default: 60]", "--read-timeout-secs", "(0 disables) [default: 0]"});
  EXPECT_NE(help_of({"diagnostic", "bundle", "-h"}).find("Output path [default: ./tarnu-diag-<timestamp>.tar.gz]\n"),
            std::string::npos);

  const std::string scope_short = help_of({"setup", "from-msi", "-h"});
  EXPECT_NE(scope_short.find("[possible values: user, system]"), std::string::npos) << scope_short;
  EXPECT_NE(scope_short.find("Print help (see more with '--help')"), std::string::npos);
  const std::string scope_long = help_of({"setup", "from-msi", "--help"});
  expect_in_order(scope_long, {"--scope <SCOPE>", "Possible values:",
                               "- user:   Per-user install (HKCU, `%LOCALAPPDATA%`, user-mode autostart)",
                               "- system: Per-machine install (HKLM, `%ProgramFiles%`, LocalSystem service)"});
}

TEST(Help, HiddenItemsStayHidden) {
  const std::string auth = help_of({"authenticator", "--help"});
  expect_in_order(auth, {"\n  start ", "Start the authenticator in the background", "\n  info ", "\n  stop ", "\n  help "});
  const std::string start = help_of({"authenticator", "start", "--help"});
  EXPECT_NE(start.find("--host <HOST>"), std::string::npos);
  EXPECT_NE(start.find("-p, --port <PORT>"), std::string::npos);
  EXPECT_EQ(start.find("--foreground"), std::string::npos);
  EXPECT_EQ(start.find("--headless"), std::string::npos);

  const std::string log = help_of({"log", "-h"});
  expect_in_order(log, {"\n  config ", "Show log file locations for each platform", "\n  tail ", "\n  help "});
  EXPECT_EQ(log.find("path"), std::string::npos);

  const std::string setup = help_of({"setup", "--help"});
  EXPECT_TRUE(setup.starts_with(
      "Post-install / pre-uninstall hooks invoked by the installer.\n\nHidden from normal `--help` output \u2014 users "
      "never invoke this directly. See `release/msi/DESIGN.md` \u00a7\"tarnu setup subcommand\".\n\n"))
      << setup;
  expect_in_order(setup, {"\n  from-msi ", "\n  teardown ", "\n  service ", "\n  autostart ", "\n  help "});
  EXPECT_TRUE(help_of({"setup", "-h"}).starts_with("Post-install / pre-uninstall hooks invoked by the installer\n\n"));
  expect_in_order(help_of({"setup", "service", "--help"}),
                  {"M2 scaffold \u2014 returns \"not implemented\"", "  install\n", "  uninstall\n", "  start\n", "  stop\n"});
  expect_in_order(help_of({"setup", "autostart", "--help"}),
                  {"M3 scaffold \u2014 returns \"not implemented\" until the M3 UI ships the autostart checkbox.", "  enable\n", "  disable\n"});

  const std::string cmd = help_of({"cmd", "--help"});
  EXPECT_TRUE(cmd.starts_with("Intercept and evaluate shell commands (automatically invoked by agent process)\n")) << cmd;
  expect_in_order(cmd, {"Usage: tarnu cmd [OPTIONS] <COMMAND>", "<COMMAND>  The shell command to intercept and execute",
                        "-v, --verbose...", "Increase logging verbosity", "-q, --quiet...", "Decrease logging verbosity"});
}

TEST(Help, SubcommandHelpTexts) {
  const std::string launch = help_of({"launch", "--help"});
  expect_in_order(launch, {"Launch an agent secured by Quennel", "Usage: tarnu launch [OPTIONS] [PROGRAM] [ARGS]...",
                           "[PROGRAM]  Program to launch", "[ARGS]...  Arguments to pass to the program",
                           "-v, --verbose...", "-q, --quiet...", "--log-level <LEVEL>",
                           "Log level override (error, warn, info, debug, trace). Takes precedence over -v/-vv/-vvv flags",
                           "--log-facility <FACILITY>", "--embed-authenticator", "--credential-id"});
  const std::string enroll = help_of({"enroll", "--help"});
  expect_in_order(enroll, {"\n  status ", "Show the current enrollment state of this device", "\n  acme ",
                           "Step-by-step ACME device credential enrollment (developer/admin)", "\n  scep ",
                           "SCEP device credential enrollment (MDM / scripting)", "\n  help ", "--json"});
  EXPECT_NE(help_of({"enroll", "status", "-h"}).find("--json"), std::string::npos);
  expect_in_order(help_of({"enroll", "acme", "--help"}), {"\n  account ", "\n  order ", "\n  submit ", "\n  poll ", "\n  finalize "});
  const std::string account = help_of({"enroll", "acme", "account", "--help"});
  expect_in_order(account, {"Register a hardware-backed ACME account and create a pending credential.\n\nCreates hardware keys",
                            "Usage: tarnu enroll acme account [OPTIONS] --directory-url <DIRECTORY_URL>",
                            "--directory-url <DIRECTORY_URL>", "ACME directory URL (e.g. ", "[env: ACME_DIRECTORY_URL=]",
                            "--ca-cert <CA_CERT>", "Path to a PEM CA cert to trust (for Pebble / internal CAs) [env: ACME_CA_CERT=]"});
  expect_in_order(help_of({"enroll", "acme", "order", "-h"}),
                  {"--id <ID>", "Credential ID (from `account` step output)", "--san <SAN>", "SAN DNS names for the certificate (comma-separated)"});
  expect_in_order(help_of({"credential", "-h"}), {"\n  list ", "List all credentials", "\n  default ", "\n  delete ", "\n  help "});
  expect_in_order(help_of({"credential", "delete", "-h"}), {"<CREDENTIAL_ID>  Credential ID to delete"});
  expect_in_order(help_of({"auth", "-h"}), {"Authenticate via Quennel", "--raw-identity-token", "Print only the identity token",
                                            "--quiet", "Suppress progress output"});
  expect_in_order(help_of({"config", "list", "-h"}), {"Show resolved configuration values", "-v, --verbose", "Show where each value came from"});
}

}  // namespace
}  // namespace cli
