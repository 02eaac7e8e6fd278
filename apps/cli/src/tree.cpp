#include "cli/tree.hpp"

#include <cstdlib>
#include <mutex>

#include "term_style/style.hpp"

namespace cli {

using namespace term_style;

std::string_view version_number() { return kVersion.substr(0, kVersion.find(' ')); }

EnvLookup process_env() {
  return [](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

const std::vector<std::string>& agent_shortcut_names() {
  static const std::vector<std::string> names{"claude", "aider", "crush"};
  return names;
}

std::string build_agent_shortcuts_help(bool color) {
  std::string out = paint("Shortcuts:", {Style::Bold, Style::Underline}, color);
  for (const auto& name : agent_shortcut_names()) {
    if (name != "claude") continue;
    std::string display = name;
    if (!display.empty() && display[0] >= 'a' && display[0] <= 'z') display[0] = static_cast<char>(display[0] - 'a' + 'A');
    std::string padded = name;
    if (padded.size() < 9) padded.append(9 - padded.size(), ' ');
    out += "\n  " + paint(padded, {Style::Bold}, color) + "  Launch " + display +
           " (equivalent to: tarnu launch " + name + ")";
  }
  return out;
}

const std::string& agent_shortcuts_help() {
  static const std::string block = build_agent_shortcuts_help(color_enabled());
  return block;
}

namespace {

// Subcommand definitions, in help order.

Command config_command() {
  return Command("config")
      .about("Show or manage configuration")
      .subcommand_required()
      .arg_required_else_help()
      .subcommand(Command("list")
                      .about("Show resolved configuration values")
                      .arg(Arg::flag("verbose").short_name('v').long_name("verbose").help("Show where each value came from")));
}

Command authenticator_command() {
  return Command("authenticator")
      .about("Manage the authenticator service")
      .subcommand_required()
      .arg_required_else_help()
      .subcommand(Command("start")
                      .about("Start the authenticator in the background")
                      .arg(Arg::option("host").long_name("host").value_name("HOST").parser(values::ip_address())
                               .help("IP address to bind to (e.g., 0.0.0.0, 127.0.0.1)"))
                      .arg(Arg::option("port").short_name('p').long_name("port").value_name("PORT")
                               .parser(values::u16_integer()).help("Port to listen on"))
                      .arg(Arg::flag("foreground").long_name("foreground").hidden()
                               .help("Run in foreground instead of spawning a background process")))
      .subcommand(Command("info").about("Show authenticator status and configuration"))
      .subcommand(Command("stop")
                      .about("Stop the authenticator if it is running")
                      .arg(Arg::flag("force").long_name("force").help(
                          "Force-stop an unmanaged authenticator instance when it is serving on the target bind "
                          "address and reports local-proxy health")));
}

Command auth_command() {
  return Command("auth")
      .about("Authenticate via Quennel")
      .arg(Arg::flag("raw_identity_token").long_name("raw-identity-token").help("Print only the identity token"))
      .arg(Arg::flag("quiet").long_name("quiet").help("Suppress progress output"));
}

Command launch_command() {
  return Command("launch")
      .about("Launch an agent secured by Quennel")
      .arg(Arg::count("verbose").short_name('v').long_name("verbose").global().help("Increase logging verbosity"))
      .arg(Arg::count("quiet").short_name('q').long_name("quiet").global().conflicts_with("verbose")
               .help("Decrease logging verbosity"))
      .arg(Arg::option("log_level").long_name("log-level").value_name("LEVEL").global()
               .parser(values::named(log_level_names()))
               .help("Log level override (error, warn, info, debug, trace). Takes precedence over -v/-vv/-vvv flags"))
      .arg(Arg::option("log_facility").long_name("log-facility").value_name("FACILITY").global()
               .parser(values::named(log_facility_names()))
               .help("Log facility (rotating_file, stderr, stdout, journal, platform). Use `stderr` for live "
                     "debugging. Defaults to rotating_file"))
      .arg(Arg::flag("embed_authenticator").long_name("embed-authenticator")
               .help("Run the authenticator in-process on a random port instead of connecting to a background "
                     "daemon. Each invocation gets an isolated authenticator instance; no port configuration is "
                     "required"))
      .arg(Arg::positional("program").value_name("PROGRAM").help("Program to launch"))
      .arg(Arg::positional("args").value_name("ARGS").append().trailing().help("Arguments to pass to the program"));
}

Command credential_command() {
  return Command("credential")
      .about("Manage stored credentials")
      .subcommand_required()
      .arg_required_else_help()
      .subcommand(Command("list").about("List all credentials"))
      .subcommand(Command("default")
                      .about("Set a credential as the default")
                      .arg(Arg::positional("credential_id").value_name("CREDENTIAL_ID").required()
                               .help("Credential ID to set as default")))
      .subcommand(Command("delete")
                      .about("Delete a credential")
                      .arg(Arg::positional("credential_id").value_name("CREDENTIAL_ID").required()
                               .help("Credential ID to delete")));
}

Command posture_command() {
  return Command("posture")
      .about("Query device security posture")
      .arg(Arg::option("format").short_name('f').long_name("format").value_name("FORMAT")
               .parser(values::listed(output_format_values())).default_value("text").help("Output format"))
      .arg(Arg::flag("verbose").short_name('v').long_name("verbose")
               .help("Show full posture data (default is simplified policy evaluation view)"));
}

Command enroll_command(const EnvLookup& env) {
  auto id_arg = [](const char* help) {
    return Arg::option("id").long_name("id").value_name("ID").required().help(help);
  };
  Command acme =
      Command("acme")
          .about("Step-by-step ACME device credential enrollment (developer/admin)")
          .subcommand_required()
          .arg_required_else_help()
          .subcommand(
              Command("account")
                  .about("Register a hardware-backed ACME account and create a pending credential")
                  .long_about("Register a hardware-backed ACME account and create a pending credential.\n\n"
                              "Creates hardware keys (cert + account), registers with the ACME CA, and persists "
                              "account state to credstore enrollment_metadata.")
                  .arg(Arg::option("directory_url").long_name("directory-url").value_name("DIRECTORY_URL")
                           .parser(values::url()).required()
                           .env("ACME_DIRECTORY_URL", env("ACME_DIRECTORY_URL"))
                           .help("ACME directory URL (e.g. https://ca.example.com/acme/acme-rats/directory)"))
                  .arg(Arg::option("ca_cert").long_name("ca-cert").value_name("CA_CERT")
                           .env("ACME_CA_CERT", env("ACME_CA_CERT"))
                           .help("Path to a PEM CA cert to trust (for Pebble / internal CAs)")))
          .subcommand(Command("order")
                          .about("Place an ACME order and persist the challenge nonce")
                          .long_about("Place an ACME order and persist the challenge nonce.\n\n"
                                      "Requires a pending credential with an ACME account (run `account` first).")
                          .arg(id_arg("Credential ID (from `account` step output)"))
                          .arg(Arg::option("san").long_name("san").value_name("SAN").append(',')
                                   .help("SAN DNS names for the certificate (comma-separated)")))
          .subcommand(Command("submit")
                          .about("Submit RATS evidence to satisfy the ACME challenge")
                          .long_about("Submit RATS evidence to satisfy the ACME challenge.\n\n"
                                      "Builds a minimal evidence bundle with the challenge nonce and submits it.")
                          .arg(id_arg("Credential ID")))
          .subcommand(Command("poll").about("Poll the ACME order status").arg(id_arg("Credential ID")))
          .subcommand(Command("finalize")
                          .about("Generate a hardware-backed CSR, finalize the ACME order, and activate the "
                                 "credential with the issued certificate")
                          .arg(id_arg("Credential ID")));
  Command scep =
      Command("scep")
          .about("SCEP device credential enrollment (MDM / scripting)")
          .subcommand(Command("detect")
                          .about("Show detected MDM SCEP configuration (diagnostic)")
                          .long_about("Show detected MDM SCEP configuration (diagnostic).\n\n"
                                      "Queries the platform MDM profile store and environment variables to find SCEP "
                                      "configuration. Prints what was found without enrolling."))
          .subcommand(Command("run")
                          .about("Run SCEP enrollment with explicit CA URL")
                          .long_about("Run SCEP enrollment with explicit CA URL.\n\n"
                                      "Bypasses platform MDM detection and uses the provided URL directly. Useful for "
                                      "scripting, re-enrollment, and testing.")
                          .arg(Arg::option("ca_url").long_name("ca-url").value_name("CA_URL").parser(values::url())
                                   .required().env("SCEP_CA_URL", env("SCEP_CA_URL"))
                                   .help("SCEP CA URL (e.g. https://scep.example.com/scep)"))
                          .arg(Arg::option("challenge").long_name("challenge").value_name("CHALLENGE")
                                   .env("SCEP_CHALLENGE_PASSWORD", env("SCEP_CHALLENGE_PASSWORD"))
                                   .hide_env_values()
                                   .help("Challenge password for the SCEP enrollment"))
                          .arg(Arg::option("subject").long_name("subject").value_name("SUBJECT")
                                   .help("Subject for the CSR (e.g. CN=device,O=Corp)")));
  return Command("enroll")
      .about("Enroll this device or show enrollment status")
      .arg(Arg::flag("json").long_name("json").global().help(
          "Print result as JSON to stdout (for scripting / CI). Only applies to the default enrollment run (no "
          "subcommand)"))
      .subcommand(Command("status").about("Show the current enrollment state of this device"))
      .subcommand(std::move(acme))
      .subcommand(std::move(scep));
}

Command log_command() {
  return Command("log")
      .about("Show or tail tarnu log files")
      .subcommand_required()
      .arg_required_else_help()
      .subcommand(Command("config").about("Show log file locations for each platform").alias("path"))
      .subcommand(Command("tail")
                      .about("Stream log output from tarnu services (follows by default; Ctrl-C to stop)")
                      .arg(Arg::option("lines").short_name('n').long_name("lines").value_name("LINES")
                               .parser(values::u64_integer()).default_value("50")
                               .help("Number of lines to show before following live output"))
                      .arg(Arg::option("service").long_name("service").value_name("SERVICE")
                               .parser(values::listed(log_service_values())).default_value("all")
                               .help("Which service(s) to include"))
                      .arg(Arg::flag("detail").long_name("detail").help("Include source file:line and OS thread ID")));
}

Command bundle_command() {
  return Command("bundle")
      .about("Bundle diagnostics into a .tar.gz file for support")
      .arg(Arg::option("output").short_name('o').long_name("output").value_name("OUTPUT").parser(values::path())
               .help("Output path [default: ./tarnu-diag-<timestamp>.tar.gz]"))
      .arg(Arg::option("log_since").long_name("log-since").value_name("LOG_SINCE").default_value("6h")
               .help("How far back to collect logs (e.g. 6h, 1d, 30m)"))
      .arg(Arg::flag("no_open").long_name("no-open").help("Do not open the output directory after creation"));
}

Command diagnostic_command() {
  return Command("diagnostic")
      .about("Run connectivity and channel diagnostics")
      .arg(Arg::flag("no_credential").long_name("no-credential")
               .help("Skip credential selection and run unauthenticated diagnostics"))
      .arg(Arg::flag("keep_open").long_name("keep-open").help("Keep the channel SSE connection open until interrupted"))
      .arg(Arg::option("heartbeat_interval_secs").short_name('i').long_name("heartbeat-interval-secs")
               .value_name("HEARTBEAT_INTERVAL_SECS").parser(values::i64_integer()).default_value("60")
               .help("Heartbeat interval in seconds while --keep-open is enabled (0 disables)"))
      .arg(Arg::flag("dump_bytes").long_name("dump-bytes").help("Dump raw SSE bytes as they arrive (verbose)"))
      .arg(Arg::flag("http1_only").long_name("http1-only").help("Force SSE connections to use HTTP/1.1"))
      .arg(Arg::option("idle_timeout_secs").long_name("idle-timeout-secs").value_name("IDLE_TIMEOUT_SECS")
               .parser(values::u64_integer()).default_value("60")
               .help("Reconnect if no SSE bytes are received for this many seconds"))
      .arg(Arg::option("read_timeout_secs").long_name("read-timeout-secs").value_name("READ_TIMEOUT_SECS")
               .parser(values::u64_integer()).default_value("0")
               .help("Request read timeout for SSE connections in seconds (0 disables)"))
      .subcommand(bundle_command());
}

Command setup_command() {
  auto scope = [] {
    return Arg::option("scope").long_name("scope").value_name("SCOPE").required()
        .parser(values::listed(install_scope_values()));
  };
  return Command("setup")
      .about("Post-install / pre-uninstall hooks invoked by the installer")
      .long_about("Post-install / pre-uninstall hooks invoked by the installer.\n\n"
                  "Hidden from normal `--help` output \u2014 users never invoke this directly. See "
                  "`release/msi/DESIGN.md` \u00a7\"tarnu setup subcommand\".")
      .hidden()
      .subcommand_required()
      .arg_required_else_help()
      .subcommand(Command("from-msi")
                      .about("Post-install bookkeeping for the Windows MSI (deferred CA)")
                      .long_about("Post-install bookkeeping for the Windows MSI (deferred CA).\n\n"
                                  "Writes scope-specific registry values MSI can't cleanly express (autostart keys in "
                                  "M3, SCM recovery actions in M2) and records the install mode so cross-scope launch "
                                  "conditions have something to search for on the next install/upgrade.")
                      .arg(scope()))
      .subcommand(Command("teardown")
                      .about("Pre-uninstall / rollback inverse of `FromMsi`")
                      .long_about("Pre-uninstall / rollback inverse of `FromMsi`.\n\n"
                                  "Removes whatever `FromMsi` wrote. Idempotent + best-effort: missing keys are logged "
                                  "at debug level, never fatal \u2014 the MSI engine uses the exit code to decide "
                                  "whether to abort the uninstall transaction.")
                      .arg(scope()))
      .subcommand(Command("service")
                      .about("Service lifecycle (Windows SCM / systemd / launchd)")
                      .long_about("Service lifecycle (Windows SCM / systemd / launchd).\n\n"
                                  "M2 scaffold \u2014 returns \"not implemented\" until the Windows service dispatch "
                                  "lands on `authenticator`.")
                      .subcommand_required()
                      .arg_required_else_help()
                      .subcommand(Command("install"))
                      .subcommand(Command("uninstall"))
                      .subcommand(Command("start"))
                      .subcommand(Command("stop")))
      .subcommand(Command("autostart")
                      .about("Autostart registration for user-mode installs")
                      .long_about("Autostart registration for user-mode installs.\n\n"
                                  "M3 scaffold \u2014 returns \"not implemented\" until the M3 UI ships the autostart "
                                  "checkbox.")
                      .subcommand_required()
                      .arg_required_else_help()
                      .subcommand(Command("enable"))
                      .subcommand(Command("disable")));
}

Command cmd_command() {
  return Command("cmd")
      .about("Intercept and evaluate shell commands (automatically invoked by agent process)")
      .hidden()
      .arg(Arg::count("verbose").short_name('v').long_name("verbose").help("Increase logging verbosity"))
      .arg(Arg::count("quiet").short_name('q').long_name("quiet").conflicts_with("verbose")
               .help("Decrease logging verbosity"))
      .arg(Arg::positional("command").value_name("COMMAND").required().help("The shell command to intercept and execute"));
}

constexpr std::string_view kSubcommandNames[] = {"config", "authenticator", "auth",      "launch",
                                                 "credential", "posture",  "enroll",    "log",
                                                 "device-id",  "diagnostic", "setup",   "cmd"};

}  // namespace

Command build_root_command(const EnvLookup& env) {
  return Command("tarnu")
      .version(std::string(kVersion))
      .about("Quennel CLI for managing authentication agents")
      .after_help(agent_shortcuts_help())
      .arg(Arg::option("profile").long_name("profile").value_name("PROFILE")
               .help("Select a profile to use [env: TARNU_PROFILE=]"))
      .arg(Arg::option("agent_base_url").long_name("agent-base-url").value_name("AGENT_BASE_URL")
               .help("Override agent base URL [env: AGENT_BASE_URL=]"))
      .arg(Arg::option("cloud_proxy_base_url").long_name("cloud-proxy-base-url").value_name("CLOUD_PROXY_BASE_URL")
               .help("Override cloud proxy base URL [env: CLOUD_PROXY_BASE_URL=]"))
      .arg(Arg::option("authenticator_base_url").long_name("authenticator-base-url")
               .value_name("AUTHENTICATOR_BASE_URL")
               .help("Override authenticator base URL [env: AUTHENTICATOR_BASE_URL=]"))
      .arg(Arg::flag("headless").long_name("headless").global().hidden()
               .help("Use software key providers and HTTP browser launcher (for automated testing without hardware "
                     "keys or a real browser)"))
      .arg(Arg::option("credential_id").long_name("credential-id").value_name("CREDENTIAL_ID").global()
               .env("TARNU_CREDENTIAL_ID", env("TARNU_CREDENTIAL_ID"))
               .help("Use a specific credential instead of selecting one. Skips interactive credential selection "
                     "during launch"))
      .arg(Arg::flag("version_check").long_name("version-check")
               .help("Explicitly check CLI version against the cloud and exit"))
      .arg(Arg::option("log_level").long_name("log-level").value_name("LEVEL").global()
               .parser(values::named(log_level_names())).help("Log level (error, warn, info, debug, trace)"))
      .arg(Arg::option("log_facility").long_name("log-facility").value_name("FACILITY").global()
               .parser(values::named(log_facility_names()))
               .help("Log facility (rotating_file, stderr, stdout, journal, platform). Use `stderr` for live "
                     "debugging. Defaults to rotating_file"))
      .subcommand(config_command())
      .subcommand(authenticator_command())
      .subcommand(auth_command())
      .subcommand(launch_command())
      .subcommand(credential_command())
      .subcommand(posture_command())
      .subcommand(enroll_command(env))
      .subcommand(log_command())
      .subcommand(Command("device-id").about("Show or initialize the persistent device identity (qnl-device-id)"))
      .subcommand(diagnostic_command())
      .subcommand(setup_command())
      .subcommand(cmd_command());
}

bool is_subcommand_name(std::string_view name) {
  for (auto n : kSubcommandNames) {
    if (n == name) return true;
  }
  return false;
}

// Reading the parse result into the records.
namespace {

using Built = std::expected<void, std::string>;

template <class T>
std::expected<T, std::string> need(Matches& m, std::string_view id) {
  auto v = m.take_one<T>(id);
  if (!v) return std::unexpected("the following required argument was not provided: " + std::string(id));
  return std::move(*v);
}

bool flag(Matches& m, std::string_view id) { return m.take_one<bool>(id).value_or(false); }
std::uint8_t count(Matches& m, std::string_view id) { return m.take_one<std::uint8_t>(id).value_or(0); }

// The chosen subcommand of `m`, which the definition makes present.
std::expected<std::pair<std::string, Matches*>, std::string> sub(Matches& m) {
  if (!m.subcommand_name()) return std::unexpected("a subcommand is required but one was not provided");
  return std::pair<std::string, Matches*>{*m.subcommand_name(), m.subcommand_matches()};
}

#define TRY(var, expr)                                   \
  auto var##_r = (expr);                                 \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto var = std::move(*var##_r)

std::expected<ConfigCmdArgs, std::string> read_config(Matches& m) {
  TRY(s, sub(m));
  return ConfigCmdArgs{ConfigList{flag(*s.second, "verbose")}};
}

std::expected<AuthenticatorArgs, std::string> read_authenticator(Matches& m) {
  TRY(s, sub(m));
  Matches& sm = *s.second;
  if (s.first == "start") {
    AuthenticatorStart start;
    start.host = sm.take_one<IpAddress>("host");
    start.port = sm.take_one<std::uint16_t>("port");
    start.foreground = flag(sm, "foreground");
    return AuthenticatorArgs{start};
  }
  if (s.first == "info") return AuthenticatorArgs{AuthenticatorInfo{}};
  return AuthenticatorArgs{AuthenticatorStop{flag(sm, "force")}};
}

LaunchArgs read_launch(Matches& m) {
  LaunchArgs a;
  a.args = m.take_all<std::string>("args");
  a.program = m.take_one<std::string>("program");
  a.log_level = m.take_one<LogLevel>("log_level");
  a.verbose = count(m, "verbose");
  a.quiet = count(m, "quiet");
  a.embed_authenticator = flag(m, "embed_authenticator");
  a.log_facility = m.take_one<LogFacility>("log_facility");
  return a;
}

std::expected<CredentialArgs, std::string> read_credential(Matches& m) {
  TRY(s, sub(m));
  if (s.first == "list") return CredentialArgs{CredentialList{}};
  TRY(id, need<std::string>(*s.second, "credential_id"));
  if (s.first == "default") return CredentialArgs{CredentialDefault{id}};
  return CredentialArgs{CredentialDelete{id}};
}

std::expected<PostureArgs, std::string> read_posture(Matches& m) {
  TRY(format, need<OutputFormat>(m, "format"));
  return PostureArgs{format, flag(m, "verbose")};
}

std::expected<EnrollArgs, std::string> read_enroll(Matches& m) {
  EnrollArgs e;
  e.json = flag(m, "json");
  if (!m.subcommand_name()) return e;
  const std::string name = *m.subcommand_name();
  Matches& sm = *m.subcommand_matches();
  if (name == "status") {
    e.command = EnrollStatus{};
  } else if (name == "acme") {
    TRY(s, sub(sm));
    Matches& am = *s.second;
    if (s.first == "account") {
      TRY(url, need<Url>(am, "directory_url"));
      e.command = AcmeArgs{AcmeAccount{url, am.take_one<std::string>("ca_cert")}};
    } else {
      TRY(id, need<std::string>(am, "id"));
      if (s.first == "order") {
        e.command = AcmeArgs{AcmeOrder{id, am.take_all<std::string>("san")}};
      } else if (s.first == "submit") {
        e.command = AcmeArgs{AcmeSubmit{id}};
      } else if (s.first == "poll") {
        e.command = AcmeArgs{AcmePoll{id}};
      } else {
        e.command = AcmeArgs{AcmeFinalize{id}};
      }
    }
  } else {
    ScepArgs scep;
    if (sm.subcommand_name()) {
      Matches& rm = *sm.subcommand_matches();
      if (*sm.subcommand_name() == "detect") {
        scep.command = ScepDetect{};
      } else {
        TRY(url, need<Url>(rm, "ca_url"));
        scep.command = ScepRun{url, rm.take_one<std::string>("challenge"), rm.take_one<std::string>("subject")};
      }
    }
    e.command = std::move(scep);
  }
  return e;
}

std::expected<LogArgs, std::string> read_log(Matches& m) {
  TRY(s, sub(m));
  if (s.first == "config") return LogArgs{LogConfig{}};
  Matches& tm = *s.second;
  TRY(lines, need<std::uint64_t>(tm, "lines"));
  TRY(service, need<LogService>(tm, "service"));
  return LogArgs{LogTail{lines, service, flag(tm, "detail")}};
}

std::expected<BundleArgs, std::string> read_bundle(Matches& m) {
  BundleArgs b;
  b.output = m.take_one<std::filesystem::path>("output");
  TRY(since, need<std::string>(m, "log_since"));
  b.log_since = since;
  b.no_open = flag(m, "no_open");
  return b;
}

std::expected<DiagnosticArgs, std::string> read_diagnostic(Matches& m) {
  DiagnosticArgs d;
  d.no_credential = flag(m, "no_credential");
  d.keep_open = flag(m, "keep_open");
  TRY(heartbeat, need<std::int64_t>(m, "heartbeat_interval_secs"));
  d.heartbeat_interval_secs = heartbeat;
  d.dump_bytes = flag(m, "dump_bytes");
  d.http1_only = flag(m, "http1_only");
  TRY(idle, need<std::uint64_t>(m, "idle_timeout_secs"));
  d.idle_timeout_secs = idle;
  TRY(read, need<std::uint64_t>(m, "read_timeout_secs"));
  d.read_timeout_secs = read;
  if (m.subcommand_name()) {
    TRY(bundle, read_bundle(*m.subcommand_matches()));
    d.command = DiagnosticBundle{bundle};
  }
  return d;
}

std::expected<SetupArgs, std::string> read_setup(Matches& m) {
  TRY(s, sub(m));
  Matches& sm = *s.second;
  if (s.first == "from-msi" || s.first == "teardown") {
    TRY(scope, need<InstallScope>(sm, "scope"));
    if (s.first == "from-msi") return SetupArgs{SetupFromMsi{scope}};
    return SetupArgs{SetupTeardown{scope}};
  }
  TRY(action, sub(sm));
  if (s.first == "service") {
    static constexpr std::pair<std::string_view, ServiceAction> actions[] = {
        {"install", ServiceAction::Install}, {"uninstall", ServiceAction::Uninstall},
        {"start", ServiceAction::Start}, {"stop", ServiceAction::Stop}};
    for (auto [n, a] : actions) {
      if (n == action.first) return SetupArgs{SetupService{a}};
    }
    return std::unexpected("unknown service action " + action.first);
  }
  return SetupArgs{SetupAutostart{action.first == "enable" ? AutostartAction::Enable : AutostartAction::Disable}};
}

std::expected<CmdArgs, std::string> read_cmd(Matches& m) {
  CmdArgs c;
  c.verbose = count(m, "verbose");
  c.quiet = count(m, "quiet");
  TRY(text, need<std::string>(m, "command"));
  c.command = text;
  return c;
}

template <class T>
std::expected<Cmd, std::string> as_cmd(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(r.error());
  return Cmd(std::move(*r));
}

std::expected<Cmd, std::string> read_command(const std::string& name, Matches& m) {
  if (name == "config") return as_cmd(read_config(m));
  if (name == "authenticator") return as_cmd(read_authenticator(m));
  if (name == "auth") return Cmd(AuthFlowArgs{flag(m, "raw_identity_token"), flag(m, "quiet")});
  if (name == "launch") return Cmd(read_launch(m));
  if (name == "credential") return as_cmd(read_credential(m));
  if (name == "posture") return as_cmd(read_posture(m));
  if (name == "enroll") return as_cmd(read_enroll(m));
  if (name == "log") return as_cmd(read_log(m));
  if (name == "device-id") return Cmd(DeviceIdArgs{});
  if (name == "diagnostic") return as_cmd(read_diagnostic(m));
  if (name == "setup") return as_cmd(read_setup(m));
  return as_cmd(read_cmd(m));
}

#undef TRY

}  // namespace

std::expected<Cli, ParseExit> try_parse_cli(const std::vector<std::string>& args, const EnvLookup& env) {
  const Command root = build_root_command(env);
  auto parsed = parse(root, args);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  Matches& m = *parsed;
  Cli cli;
  cli.config.profile = m.take_one<std::string>("profile");
  cli.config.agent_base_url = m.take_one<std::string>("agent_base_url");
  cli.config.cloud_proxy_base_url = m.take_one<std::string>("cloud_proxy_base_url");
  cli.config.authenticator_base_url = m.take_one<std::string>("authenticator_base_url");
  cli.headless = flag(m, "headless");
  cli.credential_id = m.take_one<std::string>("credential_id");
  cli.version_check = flag(m, "version_check");
  cli.log_level = m.take_one<LogLevel>("log_level");
  cli.log_facility = m.take_one<LogFacility>("log_facility");
  if (const std::string* name = m.subcommand_name(); name && is_subcommand_name(*name)) {
    auto cmd = read_command(*name, *m.subcommand_matches());
    if (!cmd) {
      std::string bin = args.empty() ? std::string("tarnu") : args[0].substr(args[0].find_last_of("/\\") + 1);
      return std::unexpected(usage_error({&root}, bin.empty() ? "tarnu" : bin, cmd.error()));
    }
    cli.command = std::move(*cmd);
  }
  return cli;
}

Cli parse_cli(const std::vector<std::string>& args) {
  auto r = try_parse_cli(args, process_env());
  if (!r) r.error().exit();
  return std::move(*r);
}

}  // namespace cli
