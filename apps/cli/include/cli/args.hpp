#pragma once
// The parsed command line of `tarnu`: `Cli` with its global options and the chosen subcommand
// (`Cmd`), each subcommand carrying its own argument record.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <cli_config/config.hpp>
#include <proxy_utils/logging.hpp>

#include "cli/values.hpp"

namespace cli {

// Option value enums. Their command-line names are in `*_names()`, in declaration order. The log
// level and facility are the logging set-up's own types.
using LogLevel = proxy_utils::LogLevel;
using LogFacility = proxy_utils::LogFacility;
enum class InstallScope { User, System };
enum class OutputFormat { Text, Json };
enum class LogService { Tarnu, Authenticator, CloudProxy, All };
enum class ServiceAction { Install, Uninstall, Start, Stop };
enum class AutostartAction { Enable, Disable };

const std::vector<std::string>& log_level_names();     // off, error, warn, info, debug, trace
const std::vector<std::string>& log_facility_names();  // platform, stdout, stderr, rotating_file, journal, os_log
std::vector<PossibleValue> install_scope_values();     // user, system, with their help texts
std::vector<PossibleValue> output_format_values();     // text, json
std::vector<PossibleValue> log_service_values();       // tarnu, authenticator, cloud-proxy, all

// "user" / "system" on the command line; log records write the scope as "User" / "System".
std::string_view to_string(InstallScope v);
std::string_view display_name(InstallScope v);
std::string_view to_string(OutputFormat v);
std::string_view to_string(LogService v);
// "Install", "Uninstall", "Start", "Stop" / "Enable", "Disable": the names the setup hooks print.
std::string_view display_name(ServiceAction v);
std::string_view display_name(AutostartAction v);

// --profile and the three base-URL overrides; texts unchanged, absent when not given.
using ConfigArgs = cli_config::ConfigArgs;

// config
struct ConfigList {
  bool verbose = false;
};
using ConfigCmd = std::variant<ConfigList>;
struct ConfigCmdArgs {
  ConfigCmd command;
};

// authenticator
struct AuthenticatorStart {
  std::optional<IpAddress> host;
  std::optional<std::uint16_t> port;
  bool foreground = false;
};
struct AuthenticatorInfo {};
struct AuthenticatorStop {
  bool force = false;
};
using AuthenticatorCmd = std::variant<AuthenticatorStart, AuthenticatorInfo, AuthenticatorStop>;
struct AuthenticatorArgs {
  AuthenticatorCmd command;
};

// auth
struct AuthFlowArgs {
  bool raw_identity_token = false;
  bool quiet = false;
};

// launch
struct LaunchArgs {
  std::vector<std::string> args;
  std::optional<std::string> program;
  std::optional<LogLevel> log_level;
  std::uint8_t verbose = 0;
  std::uint8_t quiet = 0;
  bool embed_authenticator = false;
  std::optional<LogFacility> log_facility;
};

// credential
struct CredentialList {};
struct CredentialDefault {
  std::string credential_id;
};
struct CredentialDelete {
  std::string credential_id;
};
using CredentialCmd = std::variant<CredentialList, CredentialDefault, CredentialDelete>;
struct CredentialArgs {
  CredentialCmd command;
};

// posture
struct PostureArgs {
  OutputFormat format = OutputFormat::Text;
  bool verbose = false;
};

// enroll
struct AcmeAccount {
  Url directory_url;
  std::optional<std::string> ca_cert;
};
struct AcmeOrder {
  std::string id;
  std::vector<std::string> san;
};
struct AcmeSubmit {
  std::string id;
};
struct AcmePoll {
  std::string id;
};
struct AcmeFinalize {
  std::string id;
};
using AcmeCmd = std::variant<AcmeAccount, AcmeOrder, AcmeSubmit, AcmePoll, AcmeFinalize>;
struct AcmeArgs {
  AcmeCmd command;
};
struct ScepDetect {};
struct ScepRun {
  Url ca_url;
  std::optional<std::string> challenge;
  std::optional<std::string> subject;
};
using ScepCmd = std::variant<ScepDetect, ScepRun>;
struct ScepArgs {
  std::optional<ScepCmd> command;
};
struct EnrollStatus {};
using EnrollCmd = std::variant<EnrollStatus, AcmeArgs, ScepArgs>;
struct EnrollArgs {
  std::optional<EnrollCmd> command;
  bool json = false;
};

// log
struct LogConfig {};
struct LogTail {
  std::uint64_t lines = 50;
  LogService service = LogService::All;
  bool detail = false;
};
using LogCmd = std::variant<LogConfig, LogTail>;
struct LogArgs {
  LogCmd command;
};

// device-id
struct DeviceIdArgs {};

// diagnostic
struct BundleArgs {
  std::optional<std::filesystem::path> output;
  std::string log_since = "6h";
  bool no_open = false;
};
struct DiagnosticBundle {
  BundleArgs args;
};
using DiagnosticCmd = std::variant<DiagnosticBundle>;
struct DiagnosticArgs {
  bool no_credential = false;
  bool keep_open = false;
  std::int64_t heartbeat_interval_secs = 60;
  bool dump_bytes = false;
  bool http1_only = false;
  std::uint64_t idle_timeout_secs = 60;
  std::uint64_t read_timeout_secs = 0;
  std::optional<DiagnosticCmd> command;
};

// setup
struct SetupFromMsi {
  InstallScope scope = InstallScope::User;
};
struct SetupTeardown {
  InstallScope scope = InstallScope::User;
};
struct SetupService {
  ServiceAction action = ServiceAction::Install;
};
struct SetupAutostart {
  AutostartAction action = AutostartAction::Enable;
};
using SetupCmd = std::variant<SetupFromMsi, SetupTeardown, SetupService, SetupAutostart>;
struct SetupArgs {
  SetupCmd command;
};

// cmd: one shell command of an agent, with the verbosity counts.
struct CmdArgs {
  std::uint8_t verbose = 0;
  std::uint8_t quiet = 0;
  std::string command;
};

// The subcommands, in declaration (and help) order.
using Cmd = std::variant<ConfigCmdArgs, AuthenticatorArgs, AuthFlowArgs, LaunchArgs, CredentialArgs,
                         PostureArgs, EnrollArgs, LogArgs, DeviceIdArgs, DiagnosticArgs, SetupArgs, CmdArgs>;

// The name of the subcommand an alternative stands for ("device-id" for DeviceIdArgs, ...).
std::string_view subcommand_name(const Cmd& cmd);

struct Cli {
  ConfigArgs config;
  bool headless = false;
  std::optional<std::string> credential_id;
  bool version_check = false;
  std::optional<LogLevel> log_level;
  std::optional<LogFacility> log_facility;
  std::optional<Cmd> command;
};

// The log level that the launch options select: an explicit --log-level (off gives none);
// otherwise verbose minus quiet: below 0 none, 0 error, 1 none, 2 info, 3 debug, 4 or more trace.
// The result is never Off.
std::optional<LogLevel> launch_args_log_level(const LaunchArgs& args);
// True when the launch options ask for detailed output: an explicit info, debug or trace level,
// or else verbose minus quiet of 2 or more.
bool info_output_requested(const LaunchArgs& args);
// True when quiet is greater than verbose.
bool quiet_requested(const LaunchArgs& args);
// The level `launch_args_log_level` gives when `cli` holds the launch subcommand, else none.
std::optional<LogLevel> launch_log_level(const Cli& cli);

}  // namespace cli
