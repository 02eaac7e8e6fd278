// The tarnu command tree parsed in-process: records built from good command lines, and the
// status, stream and reason of the ones that end the process instead.

#include <gtest/gtest.h>

#include "cli/tree.hpp"
#include "support.hpp"

namespace cli {
namespace {

using testing::Env;
using testing::parse_words;

Cli ok(const std::vector<std::string>& words, const Env& env = {}) {
  auto r = parse_words(words, env);
  if (!r) {
    ADD_FAILURE() << "refused: " << r.error().text;
    return {};
  }
  return std::move(*r);
}

template <class T>
T cmd_of(const Cli& cli) {
  if (!cli.command || !std::holds_alternative<T>(*cli.command)) {
    ADD_FAILURE() << "unexpected subcommand";
    return T{};
  }
  return std::get<T>(*cli.command);
}

std::string join(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

struct UsageErrorCase {
  std::vector<std::string> words;
  std::string expected;  // part of the error text
  Env env = {};
};

// Every usage error goes to standard error with status 2 and names its cause.
TEST(TreeUsageErrors, Table) {
  const std::vector<UsageErrorCase> cases = {
      // root
      {{"posture", "--version"}, "unexpected argument '--version' found"},
      {{"--log-level", "DEBUG", "posture"}, "invalid value 'DEBUG' for '--log-level <LEVEL>': Matching variant not found"},
      {{"posture", "--log-facility", "file"}, "Matching variant not found"},
      {{"posture", "--version-check"}, "unexpected argument '--version-check' found"},
      {{"posture", "--profile", "dev"}, "unexpected argument '--profile' found"},
      {{"config", "list", "--profile", "dev"}, "unexpected argument '--profile' found"},
      {{"--credential-id", "a", "--credential-id", "b", "posture"}, "the argument '--credential-id <CREDENTIAL_ID>' cannot be used multiple times"},
      {{"nope"}, "unrecognized subcommand 'nope'"},
      {{"--headless", "claude"}, "unrecognized subcommand 'claude'"},
      {{"--profile"}, "a value is required for '--profile <PROFILE>' but none was supplied"},
      {{"--headless=yes"}, "unexpected value 'yes' for '--headless' found"},
      {{"--headless", "--headless"}, "the argument '--headless' cannot be used multiple times"},
      // authenticator and posture
      {{"authenticator", "start", "--port", "65536"}, "invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535"},
      {{"authenticator", "start", "--port", "-1"}, "-1 is not in 0..=65535"},
      {{"authenticator", "start", "-p", "8o"}, "invalid digit found in string"},
      {{"authenticator", "start", "--port="}, "cannot parse integer from empty string"},
      {{"authenticator", "start", "-p", "99999999999999999999"}, "number too large to fit in target type"},
      {{"authenticator", "start", "--host", "localhost"}, "invalid value 'localhost' for '--host <HOST>': invalid IP address syntax"},
      {{"authenticator", "start", "--host", "127.0.0.1:3334"}, "invalid IP address syntax"},
      {{"authenticator", "start", "--host", "[::1]"}, "invalid IP address syntax"},
      {{"authenticator", "start", "--force"}, "unexpected argument '--force' found"},
      {{"authenticator", "info", "--force"}, "unexpected argument '--force' found"},
      {{"authenticator", "restart"}, "unrecognized subcommand 'restart'"},
      {{"posture", "--format", "JSON"}, "invalid value 'JSON' for '--format <FORMAT>'\n  [possible values: text, json]"},
      {{"posture", "-f", "xml"}, "[possible values: text, json]"},
      // log, config, bundle, cmd
      {{"log", "tail", "-n", "-1"}, "invalid value '-1' for '--lines <LINES>': invalid digit found in string"},
      {{"log", "tail", "--lines", ""}, "cannot parse integer from empty string"},
      {{"log", "tail", "--service", "cloud_proxy"}, "[possible values: tarnu, authenticator, cloud-proxy, all]"},
      {{"log", "tail", "--service", "Authenticator"}, "[possible values: tarnu, authenticator, cloud-proxy, all]"},
      {{"log", "--detail"}, "unexpected argument '--detail' found"},
      {{"log", "--log-level", "info"}, "'tarnu log' requires a subcommand but one was not provided"},
      {{"config", "show"}, "unrecognized subcommand 'show'"},
      {{"diagnostic", "bundle", "--output", ""}, "a value is required for '--output <OUTPUT>' but none was supplied"},
      {{"diagnostic", "bundle", "-o="}, "a value is required for '--output <OUTPUT>' but none was supplied"},
      {{"cmd"}, "the following required arguments were not provided:\n  <COMMAND>"},
      {{"cmd", "-v", "-q", "ls"}, "the argument '--quiet...' cannot be used with '--verbose...'"},
      {{"cmd", "ls", "extra"}, "unexpected argument 'extra' found"},
      {{"cmd", "-rf"}, "unexpected argument '-r' found"},
      // enroll
      {{"enroll", "acme", "account"}, "the following required arguments were not provided:\n  --directory-url <DIRECTORY_URL>"},
      {{"enroll", "acme", "account"}, "invalid value 'not a url' for '--directory-url <DIRECTORY_URL>': relative URL without a base", {{"ACME_DIRECTORY_URL", "not a url"}}},
      {{"enroll", "acme", "account", "--directory-url", "ca.example.com/dir"}, "relative URL without a base"},
      {{"enroll", "acme", "poll", "--id", "A", "--id", "B"}, "the argument '--id <ID>' cannot be used multiple times"},
      {{"enroll", "acme", "order"}, "--id <ID>"},
      {{"enroll", "scep", "run"}, "the following required arguments were not provided:\n  --ca-url <CA_URL>"},
      {{"enroll", "scep", "run", "--ca-url", "scep.example.com/scep"}, "relative URL without a base"},
      {{"enroll", "scep", "run", "--ca-url", "https://scep.example.com:70000/"}, "invalid port number"},
      {{"enroll", "--json", "--json"}, "cannot be used multiple times"},
      // setup
      {{"setup", "from-msi"}, "the following required arguments were not provided:\n  --scope <SCOPE>"},
      {{"setup", "from-msi", "--scope", "System"}, "invalid value 'System' for '--scope <SCOPE>'\n  [possible values: user, system]"},
      {{"setup", "teardown", "--scope", "user", "--scope", "user"}, "cannot be used multiple times"},
      {{"setup", "autostart", "enable", "--scope", "user"}, "unexpected argument '--scope' found"},
      // credential and diagnostic
      {{"credential", "default"}, "the following required arguments were not provided:\n  <CREDENTIAL_ID>"},
      {{"credential", "delete", "a", "b"}, "unexpected argument 'b' found"},
      {{"diagnostic", "--idle-timeout-secs=-5"}, "invalid value '-5' for '--idle-timeout-secs <IDLE_TIMEOUT_SECS>': invalid digit found in string"},
      {{"diagnostic", "--read-timeout-secs", "18446744073709551616"}, "number too large to fit in target type"},
      {{"diagnostic", "-i", "x"}, "invalid digit found in string"},
      {{"diagnostic", "bundle", "--keep-open"}, "unexpected argument '--keep-open' found"},
      {{"diagnostic", "--keep-open", "--keep-open"}, "cannot be used multiple times"},
      // launch
      {{"launch", "--log-level", "DEBUG", "claude"}, "Matching variant not found"},
      {{"launch", "--log-facility", "file", "claude"}, "invalid value 'file' for '--log-facility <FACILITY>': Matching variant not found"},
      {{"launch", "-v", "-q", "claude"}, "cannot be used with"},
      {{"launch", "--unknown", "claude"}, "unexpected argument '--unknown' found"},
  };
  for (const auto& c : cases) {
    auto r = parse_words(c.words, c.env);
    ASSERT_FALSE(r) << join(c.words);
    EXPECT_EQ(r.error().status, 2) << join(c.words);
    EXPECT_FALSE(r.error().to_stdout) << join(c.words);
    EXPECT_NE(r.error().text.find(c.expected), std::string::npos)
        << join(c.words) << "\n--- got:\n" << r.error().text;
    EXPECT_TRUE(r.error().text.starts_with("error: ")) << join(c.words);
    EXPECT_NE(r.error().text.find("\nUsage: tarnu"), std::string::npos) << join(c.words);
    EXPECT_NE(r.error().text.find("For more information, try '--help'."), std::string::npos) << join(c.words);
  }
}

// A command that needs a subcommand, given without any argument, prints its help to standard
// error with status 2.
TEST(TreeUsageErrors, BareCommandsPrintTheirHelp) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"log"}, "Usage: tarnu log [OPTIONS] <COMMAND>"},
      {{"config"}, "Usage: tarnu config [OPTIONS] <COMMAND>"},
      {{"authenticator"}, "Usage: tarnu authenticator [OPTIONS] <COMMAND>"},
      {{"credential"}, "Usage: tarnu credential [OPTIONS] <COMMAND>"},
      {{"enroll", "acme"}, "Usage: tarnu enroll acme [OPTIONS] <COMMAND>"},
      {{"setup"}, "Usage: tarnu setup [OPTIONS] <COMMAND>"},
      {{"setup", "service"}, "Usage: tarnu setup service [OPTIONS] <COMMAND>"},
      {{"setup", "autostart"}, "Usage: tarnu setup autostart [OPTIONS] <COMMAND>"},
  };
  for (const auto& [words, usage] : cases) {
    auto r = parse_words(words);
    ASSERT_FALSE(r) << join(words);
    EXPECT_EQ(r.error().status, 2) << join(words);
    EXPECT_FALSE(r.error().to_stdout) << join(words);
    EXPECT_FALSE(r.error().text.starts_with("error:")) << join(words);
    EXPECT_NE(r.error().text.find("Commands:"), std::string::npos) << join(words);
    EXPECT_NE(r.error().text.find(usage + "\n"), std::string::npos)
        << join(words) << "\n" << r.error().text;
  }
}

TEST(TreeRoot, NoArguments) {
  Cli cli = ok({});
  EXPECT_FALSE(cli.command);
  EXPECT_FALSE(cli.headless);
  EXPECT_FALSE(cli.version_check);
  EXPECT_FALSE(cli.credential_id);
  EXPECT_FALSE(cli.log_level);
  EXPECT_FALSE(cli.log_facility);
  EXPECT_FALSE(cli.config.profile);
  EXPECT_FALSE(cli.config.agent_base_url);
}

TEST(TreeRoot, HelpAndVersionEndWithStatusZeroOnStdout) {
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"--version"}, {"-V"}, {"--help"}, {"-h"}, {"help"}, {"help", "log", "tail"}, {"posture", "-h"},
           {"setup", "--help"}, {"cmd", "--help"}, {"log", "help", "tail"}, {"launch", "claude", "--help"}}) {
    auto r = parse_words(words);
    ASSERT_FALSE(r) << join(words);
    EXPECT_EQ(r.error().status, 0) << join(words);
    EXPECT_TRUE(r.error().to_stdout) << join(words);
  }
  EXPECT_EQ(parse_words({"--version"}).error().text, "tarnu 1.21.914 (stable)\n");
  EXPECT_EQ(parse_words({"--headless", "-V"}).error().text, "tarnu 1.21.914 (stable)\n");
}

TEST(TreeRoot, GlobalOptionsAtAnyDepth) {
  EXPECT_EQ(ok({"--log-level", "debug", "posture"}).log_level, LogLevel::Debug);
  EXPECT_EQ(ok({"posture", "--log-level", "debug"}).log_level, LogLevel::Debug);
  EXPECT_EQ(ok({"log", "tail", "--log-level=trace"}).log_level, LogLevel::Trace);
  EXPECT_EQ(ok({"--log-level", "off", "posture"}).log_level, LogLevel::Off);
  EXPECT_EQ(ok({"--log-facility", "os_log", "posture"}).log_facility, LogFacility::OsLog);
  EXPECT_EQ(ok({"enroll", "acme", "poll", "--id", "X", "--log-facility", "stderr"}).log_facility, LogFacility::Stderr);
  EXPECT_TRUE(ok({"--version-check"}).version_check);
  EXPECT_EQ(ok({"--profile", "dev", "posture"}).config.profile, "dev");
  EXPECT_EQ(ok({"--profile", ""}).config.profile, "");
  EXPECT_EQ(ok({"--cloud-proxy-base-url=not a url", "config", "list"}).config.cloud_proxy_base_url, "not a url");
  Cli headless = ok({"posture", "--headless"});
  EXPECT_TRUE(headless.headless);
  ASSERT_TRUE(headless.command);
  EXPECT_EQ(subcommand_name(*headless.command), "posture");
  EXPECT_TRUE(ok({"--headless", "enroll", "scep", "run", "--ca-url", "http://x/", "--headless"}).headless);
}

TEST(TreeRoot, CredentialIdFallsBackToTheEnvironment) {
  EXPECT_EQ(ok({"posture"}, {{"TARNU_CREDENTIAL_ID", "X"}}).credential_id, "X");
  EXPECT_EQ(ok({"--credential-id", "Y", "posture"}, {{"TARNU_CREDENTIAL_ID", "X"}}).credential_id, "Y");
  EXPECT_EQ(ok({"launch", "--credential-id", "Z", "claude"}, {{"TARNU_CREDENTIAL_ID", "X"}}).credential_id, "Z");
  EXPECT_EQ(ok({}, {{"TARNU_CREDENTIAL_ID", ""}}).credential_id, "");
  EXPECT_FALSE(ok({"posture"}).credential_id);
}

TEST(TreeSubcommands, AuthenticatorAndPosture) {
  auto start = std::get<AuthenticatorStart>(cmd_of<AuthenticatorArgs>(ok({"authenticator", "start"})).command);
  EXPECT_FALSE(start.host);
  EXPECT_FALSE(start.port);
  EXPECT_FALSE(start.foreground);
  EXPECT_EQ(std::get<AuthenticatorStart>(cmd_of<AuthenticatorArgs>(ok({"authenticator", "start", "-p", "0"})).command).port, 0);
  EXPECT_EQ(std::get<AuthenticatorStart>(cmd_of<AuthenticatorArgs>(ok({"authenticator", "start", "--port", "65535"})).command).port, 65535);
  EXPECT_EQ(std::get<AuthenticatorStart>(cmd_of<AuthenticatorArgs>(ok({"authenticator", "start", "-p8080"})).command).port, 8080);
  auto v6 = std::get<AuthenticatorStart>(cmd_of<AuthenticatorArgs>(ok({"authenticator", "start", "--host", "::1"})).command);
  ASSERT_TRUE(v6.host);
  EXPECT_TRUE(v6.host->v6);
  auto any = std::get<AuthenticatorStart>(cmd_of<AuthenticatorArgs>(ok({"authenticator", "start", "--host=0.0.0.0", "--foreground"})).command);
  EXPECT_EQ(any.host->to_string(), "0.0.0.0");
  EXPECT_TRUE(any.foreground);
  EXPECT_TRUE(std::holds_alternative<AuthenticatorInfo>(cmd_of<AuthenticatorArgs>(ok({"authenticator", "info"})).command));
  EXPECT_TRUE(std::get<AuthenticatorStop>(cmd_of<AuthenticatorArgs>(ok({"authenticator", "stop", "--force"})).command).force);
  EXPECT_FALSE(std::get<AuthenticatorStop>(cmd_of<AuthenticatorArgs>(ok({"authenticator", "stop"})).command).force);

  auto posture = cmd_of<PostureArgs>(ok({"posture"}));
  EXPECT_EQ(posture.format, OutputFormat::Text);
  EXPECT_FALSE(posture.verbose);
  posture = cmd_of<PostureArgs>(ok({"posture", "-f", "json", "-v"}));
  EXPECT_EQ(posture.format, OutputFormat::Json);
  EXPECT_TRUE(posture.verbose);
}

TEST(TreeSubcommands, LogConfigCmdAndAuth) {
  EXPECT_TRUE(std::holds_alternative<LogConfig>(cmd_of<LogArgs>(ok({"log", "path"})).command));
  EXPECT_TRUE(std::holds_alternative<LogConfig>(cmd_of<LogArgs>(ok({"log", "config"})).command));
  auto tail = std::get<LogTail>(cmd_of<LogArgs>(ok({"log", "tail"})).command);
  EXPECT_EQ(tail.lines, 50u);
  EXPECT_EQ(tail.service, LogService::All);
  EXPECT_FALSE(tail.detail);
  EXPECT_EQ(std::get<LogTail>(cmd_of<LogArgs>(ok({"log", "tail", "-n", "0"})).command).lines, 0u);
  EXPECT_EQ(std::get<LogTail>(cmd_of<LogArgs>(ok({"log", "tail", "-n", "+5"})).command).lines, 5u);
  tail = std::get<LogTail>(cmd_of<LogArgs>(ok({"log", "tail", "--service", "cloud-proxy", "--detail"})).command);
  EXPECT_EQ(tail.service, LogService::CloudProxy);
  EXPECT_TRUE(tail.detail);
  EXPECT_EQ(std::get<LogTail>(cmd_of<LogArgs>(ok({"log", "tail", "--service", "tarnu"})).command).service, LogService::Tarnu);

  EXPECT_TRUE(std::get<ConfigList>(cmd_of<ConfigCmdArgs>(ok({"config", "list", "-v"})).command).verbose);
  EXPECT_FALSE(std::get<ConfigList>(cmd_of<ConfigCmdArgs>(ok({"config", "list"})).command).verbose);

  auto cmd = cmd_of<CmdArgs>(ok({"cmd", "ls -la"}));
  EXPECT_EQ(cmd.command, "ls -la");
  EXPECT_EQ(cmd.verbose, 0);
  EXPECT_EQ(cmd.quiet, 0);
  EXPECT_EQ(cmd_of<CmdArgs>(ok({"cmd", "-vv", "ls -la"})).verbose, 2);
  EXPECT_EQ(cmd_of<CmdArgs>(ok({"cmd", "-q", "--quiet", "x"})).quiet, 2);
  EXPECT_EQ(cmd_of<CmdArgs>(ok({"cmd", "--", "-rf /"})).command, "-rf /");
  std::vector<std::string> many{"cmd"};
  for (int i = 0; i < 300; ++i) many.push_back("-v");
  many.push_back("x");
  EXPECT_EQ(cmd_of<CmdArgs>(ok(many)).verbose, 255);

  auto auth = cmd_of<AuthFlowArgs>(ok({"auth", "--raw-identity-token"}));
  EXPECT_TRUE(auth.raw_identity_token);
  EXPECT_FALSE(auth.quiet);
  EXPECT_TRUE(std::holds_alternative<DeviceIdArgs>(*ok({"device-id"}).command));
}

TEST(TreeSubcommands, Enroll) {
  auto e = cmd_of<EnrollArgs>(ok({"enroll"}));
  EXPECT_FALSE(e.command);
  EXPECT_FALSE(e.json);
  EXPECT_TRUE(cmd_of<EnrollArgs>(ok({"enroll", "--json"})).json);
  e = cmd_of<EnrollArgs>(ok({"enroll", "status", "--json"}));
  EXPECT_TRUE(e.json);
  EXPECT_TRUE(std::holds_alternative<EnrollStatus>(*e.command));
  EXPECT_TRUE(cmd_of<EnrollArgs>(ok({"enroll", "acme", "poll", "--id", "X", "--json"})).json);

  const Env acme_env{{"ACME_DIRECTORY_URL", "https://ca.example.com/dir"}, {"ACME_CA_CERT", "/tmp/ca.pem"}};
  auto account = std::get<AcmeAccount>(std::get<AcmeArgs>(*cmd_of<EnrollArgs>(ok({"enroll", "acme", "account"}, acme_env)).command).command);
  EXPECT_EQ(account.directory_url.href, "https://ca.example.com/dir");
  EXPECT_EQ(account.ca_cert, "/tmp/ca.pem");
  account = std::get<AcmeAccount>(std::get<AcmeArgs>(*cmd_of<EnrollArgs>(
      ok({"enroll", "acme", "account", "--directory-url", "ftp://ca.example.com/dir"}, acme_env)).command).command);
  EXPECT_EQ(account.directory_url.href, "ftp://ca.example.com/dir");

  auto order = std::get<AcmeOrder>(std::get<AcmeArgs>(*cmd_of<EnrollArgs>(ok({"enroll", "acme", "order", "--id", "X"})).command).command);
  EXPECT_EQ(order.id, "X");
  EXPECT_TRUE(order.san.empty());
  order = std::get<AcmeOrder>(std::get<AcmeArgs>(*cmd_of<EnrollArgs>(
      ok({"enroll", "acme", "order", "--id", "X", "--san", "a,b", "--san=c"})).command).command);
  EXPECT_EQ(order.san, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(std::get<AcmeFinalize>(std::get<AcmeArgs>(*cmd_of<EnrollArgs>(ok({"enroll", "acme", "finalize", "--id", "F"})).command).command).id, "F");

  auto scep = std::get<ScepArgs>(*cmd_of<EnrollArgs>(ok({"enroll", "scep"})).command);
  EXPECT_FALSE(scep.command);
  EXPECT_TRUE(std::holds_alternative<ScepDetect>(*std::get<ScepArgs>(*cmd_of<EnrollArgs>(ok({"enroll", "scep", "detect"})).command).command));
  auto run = std::get<ScepRun>(*std::get<ScepArgs>(*cmd_of<EnrollArgs>(
      ok({"enroll", "scep", "run", "--ca-url", "https://scep.example.com/scep"}, {{"SCEP_CHALLENGE_PASSWORD", "s3cret"}})).command).command);
  EXPECT_EQ(run.ca_url.href, "https://scep.example.com/scep");
  EXPECT_EQ(run.challenge, "s3cret");
  EXPECT_FALSE(run.subject);
}

TEST(TreeSubcommands, SetupCredentialDiagnostic) {
  EXPECT_EQ(std::get<SetupFromMsi>(cmd_of<SetupArgs>(ok({"setup", "from-msi", "--scope", "user"})).command).scope, InstallScope::User);
  EXPECT_EQ(std::get<SetupTeardown>(cmd_of<SetupArgs>(ok({"setup", "teardown", "--scope", "system"})).command).scope, InstallScope::System);
  EXPECT_EQ(std::get<SetupService>(cmd_of<SetupArgs>(ok({"setup", "service", "start"})).command).action, ServiceAction::Start);
  EXPECT_EQ(std::get<SetupAutostart>(cmd_of<SetupArgs>(ok({"setup", "autostart", "disable"})).command).action, AutostartAction::Disable);

  EXPECT_TRUE(std::holds_alternative<CredentialList>(cmd_of<CredentialArgs>(ok({"credential", "list"})).command));
  EXPECT_EQ(std::get<CredentialDelete>(cmd_of<CredentialArgs>(ok({"credential", "delete", "X"})).command).credential_id, "X");
  EXPECT_EQ(std::get<CredentialDefault>(cmd_of<CredentialArgs>(ok({"credential", "default", "1a2b3c4d"})).command).credential_id, "1a2b3c4d");

  auto d = cmd_of<DiagnosticArgs>(ok({"diagnostic"}));
  EXPECT_FALSE(d.no_credential || d.keep_open || d.dump_bytes || d.http1_only);
  EXPECT_EQ(d.heartbeat_interval_secs, 60);
  EXPECT_EQ(d.idle_timeout_secs, 60u);
  EXPECT_EQ(d.read_timeout_secs, 0u);
  EXPECT_FALSE(d.command);
  d = cmd_of<DiagnosticArgs>(ok({"diagnostic", "-i", "0", "--keep-open"}));
  EXPECT_EQ(d.heartbeat_interval_secs, 0);
  EXPECT_TRUE(d.keep_open);
  EXPECT_EQ(cmd_of<DiagnosticArgs>(ok({"diagnostic", "--heartbeat-interval-secs=-5"})).heartbeat_interval_secs, -5);
  EXPECT_EQ(cmd_of<DiagnosticArgs>(ok({"diagnostic", "-i", "-5"})).heartbeat_interval_secs, -5);
  EXPECT_EQ(cmd_of<DiagnosticArgs>(ok({"diagnostic", "--read-timeout-secs", "18446744073709551615"})).read_timeout_secs,
            18446744073709551615ull);
  d = cmd_of<DiagnosticArgs>(ok({"diagnostic", "--keep-open", "bundle"}));
  EXPECT_TRUE(d.keep_open);
  ASSERT_TRUE(d.command);
  const BundleArgs& b = std::get<DiagnosticBundle>(*d.command).args;
  EXPECT_FALSE(b.output);
  EXPECT_EQ(b.log_since, "6h");
  EXPECT_FALSE(b.no_open);
  auto b2 = std::get<DiagnosticBundle>(*cmd_of<DiagnosticArgs>(
      ok({"diagnostic", "bundle", "-o", "/tmp/x.tar.gz", "--log-since", "", "--no-open"})).command).args;
  EXPECT_EQ(b2.output, std::filesystem::path("/tmp/x.tar.gz"));
  EXPECT_EQ(b2.log_since, "");
  EXPECT_TRUE(b2.no_open);
  EXPECT_EQ(std::get<DiagnosticBundle>(*cmd_of<DiagnosticArgs>(ok({"diagnostic", "bundle", "--log-since", "whenever"})).command).args.log_since, "whenever");
}

struct LaunchCase {
  std::vector<std::string> words;
  std::optional<std::string> program;
  std::vector<std::string> args;
  int verbose = 0;
  int quiet = 0;
};

// Where the launch options stop and the program's own arguments begin.
TEST(TreeLaunch, TrailingArguments) {
  const std::vector<LaunchCase> cases = {
      {{"launch", "claude", "--resume", "abc"}, "claude", {"--resume", "abc"}},
      {{"launch", "-v", "claude"}, "claude", {}, 1},
      {{"launch", "claude", "-v"}, "claude", {}, 1},
      {{"launch", "claude", "x", "-v"}, "claude", {"x", "-v"}},
      {{"launch", "claude", "x", "--", "y"}, "claude", {"x", "--", "y"}},
      {{"launch", "claude", "--", "-v"}, "claude", {"-v"}},
      {{"launch", "--", "claude", "-v"}, "claude", {"-v"}},
      {{"launch", "claude", "-vx"}, "claude", {"-vx"}},
      {{"launch", "claude", "-vv"}, "claude", {}, 2},
      {{"launch", "claude", "x", "--verbose", "--log-level", "debug"}, "claude", {"x", "--verbose", "--log-level", "debug"}},
      {{"launch", "-q", "-q", "claude"}, "claude", {}, 0, 2},
      {{"launch", "aider", "--model", "x", "--", "--embed-authenticator"}, "aider", {"--model", "x", "--", "--embed-authenticator"}},
      {{"launch"}, std::nullopt, {}},
      {{"launch", "claude", "-"}, "claude", {"-"}},
  };
  for (const auto& c : cases) {
    auto l = cmd_of<LaunchArgs>(ok(c.words));
    EXPECT_EQ(l.program, c.program) << join(c.words);
    EXPECT_EQ(l.args, c.args) << join(c.words);
    EXPECT_EQ(l.verbose, c.verbose) << join(c.words);
    EXPECT_EQ(l.quiet, c.quiet) << join(c.words);
  }
}

TEST(TreeLaunch, OptionsAfterTheProgram) {
  Cli cli = ok({"launch", "claude", "--embed-authenticator", "--log-level", "off", "--log-facility=os_log", "--headless"});
  auto l = cmd_of<LaunchArgs>(cli);
  EXPECT_TRUE(l.embed_authenticator);
  EXPECT_EQ(l.log_level, LogLevel::Off);
  EXPECT_EQ(l.log_facility, LogFacility::OsLog);
  EXPECT_TRUE(l.args.empty());
  EXPECT_TRUE(cli.headless);
  // The level option of launch and of the root share one value, the one given last in depth.
  EXPECT_EQ(cli.log_level, LogLevel::Off);
  EXPECT_EQ(cmd_of<LaunchArgs>(ok({"--log-level", "info", "launch", "claude"})).log_level, LogLevel::Info);
  EXPECT_EQ(cmd_of<LaunchArgs>(ok({"--log-level", "info", "launch", "--log-level", "trace", "claude"})).log_level, LogLevel::Trace);
}

TEST(TreeLaunch, LogLevelFromOptions) {
  struct Case {
    std::vector<std::string> words;
    std::optional<LogLevel> level;
    bool info_output;
    bool quiet;
  };
  const std::vector<Case> cases = {
      {{"launch", "claude"}, LogLevel::Error, false, false},
      {{"launch", "-v", "claude"}, std::nullopt, false, false},
      {{"launch", "-vv", "claude"}, LogLevel::Info, true, false},
      {{"launch", "-vvv", "claude"}, LogLevel::Debug, true, false},
      {{"launch", "-vvvv", "claude"}, LogLevel::Trace, true, false},
      {{"launch", "-vvvvvvv", "claude"}, LogLevel::Trace, true, false},
      {{"launch", "-q", "claude"}, std::nullopt, false, true},
      {{"launch", "--log-level", "off", "claude"}, std::nullopt, false, false},
      {{"launch", "--log-level", "warn", "claude"}, LogLevel::Warn, false, false},
      {{"launch", "--log-level", "error", "-vvvv", "claude"}, LogLevel::Error, false, false},
      {{"launch", "--log-level", "debug", "-q", "claude"}, LogLevel::Debug, true, true},
  };
  for (const auto& c : cases) {
    Cli cli = ok(c.words);
    auto l = cmd_of<LaunchArgs>(cli);
    EXPECT_EQ(launch_args_log_level(l), c.level) << join(c.words);
    EXPECT_EQ(launch_log_level(cli), c.level) << join(c.words);
    EXPECT_EQ(info_output_requested(l), c.info_output) << join(c.words);
    EXPECT_EQ(quiet_requested(l), c.quiet) << join(c.words);
  }
  EXPECT_EQ(launch_log_level(ok({"--log-level", "debug", "posture"})), std::nullopt);
}

TEST(TreeNames, SubcommandNames) {
  const Command root = build_root_command(testing::env_of({}));
  std::vector<std::string> names;
  for (const auto& c : root.subcommands()) names.push_back(c.name());
  EXPECT_EQ(names, (std::vector<std::string>{"config", "authenticator", "auth", "launch", "credential", "posture",
                                             "enroll", "log", "device-id", "diagnostic", "setup", "cmd"}));
  for (const auto& n : names) EXPECT_TRUE(is_subcommand_name(n)) << n;
  EXPECT_FALSE(is_subcommand_name("help"));
  EXPECT_FALSE(is_subcommand_name("claude"));
  EXPECT_FALSE(is_subcommand_name("path"));
  EXPECT_EQ(version_number(), "1.21.914");
  EXPECT_EQ(display_name(ServiceAction::Uninstall), "Uninstall");
  EXPECT_EQ(display_name(AutostartAction::Enable), "Enable");
  EXPECT_EQ(display_name(InstallScope::User), "User");
  EXPECT_EQ(to_string(InstallScope::System), "system");
}

}  // namespace
}  // namespace cli
