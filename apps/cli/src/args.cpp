#include "cli/args.hpp"

namespace cli {

const std::vector<std::string>& log_level_names() {
  static const std::vector<std::string> names{"off", "error", "warn", "info", "debug", "trace"};
  return names;
}

const std::vector<std::string>& log_facility_names() {
  static const std::vector<std::string> names{"platform", "stdout", "stderr", "rotating_file", "journal", "os_log"};
  return names;
}

std::vector<PossibleValue> install_scope_values() {
  return {{"user", "Per-user install (HKCU, `%LOCALAPPDATA%`, user-mode autostart)"},
          {"system", "Per-machine install (HKLM, `%ProgramFiles%`, LocalSystem service)"}};
}

std::vector<PossibleValue> output_format_values() { return {{"text", ""}, {"json", ""}}; }

std::vector<PossibleValue> log_service_values() {
  return {{"tarnu", ""}, {"authenticator", ""}, {"cloud-proxy", ""}, {"all", ""}};
}

std::string_view to_string(InstallScope v) { return v == InstallScope::User ? "user" : "system"; }
std::string_view display_name(InstallScope v) { return v == InstallScope::User ? "User" : "System"; }
std::string_view to_string(OutputFormat v) { return v == OutputFormat::Text ? "text" : "json"; }

std::string_view to_string(LogService v) {
  switch (v) {
    case LogService::Tarnu: return "tarnu";
    case LogService::Authenticator: return "authenticator";
    case LogService::CloudProxy: return "cloud-proxy";
    case LogService::All: return "all";
  }
  return "all";
}

std::string_view display_name(ServiceAction v) {
  switch (v) {
    case ServiceAction::Install: return "Install";
    case ServiceAction::Uninstall: return "Uninstall";
    case ServiceAction::Start: return "Start";
    case ServiceAction::Stop: return "Stop";
  }
  return "Install";
}

std::string_view display_name(AutostartAction v) { return v == AutostartAction::Enable ? "Enable" : "Disable"; }

std::string_view subcommand_name(const Cmd& cmd) {
  static constexpr std::string_view names[] = {"config", "authenticator", "auth",       "launch",
                                               "credential", "posture",   "enroll",     "log",
                                               "device-id",  "diagnostic", "setup",     "cmd"};
  static_assert(std::size(names) == std::variant_size_v<Cmd>);
  return names[cmd.index()];
}

std::optional<LogLevel> launch_args_log_level(const LaunchArgs& args) {
  if (args.log_level) {
    if (*args.log_level == LogLevel::Off) return std::nullopt;
    return args.log_level;
  }
  const int d = static_cast<int>(args.verbose) - static_cast<int>(args.quiet);
  if (d < 0 || d == 1) return std::nullopt;
  if (d == 0) return LogLevel::Error;
  if (d == 2) return LogLevel::Info;
  if (d == 3) return LogLevel::Debug;
  return LogLevel::Trace;
}

bool info_output_requested(const LaunchArgs& args) {
  if (args.log_level) {
    return *args.log_level == LogLevel::Info || *args.log_level == LogLevel::Debug ||
           *args.log_level == LogLevel::Trace;
  }
  return static_cast<int>(args.verbose) - static_cast<int>(args.quiet) >= 2;
}

bool quiet_requested(const LaunchArgs& args) { return args.quiet > args.verbose; }

std::optional<LogLevel> launch_log_level(const Cli& cli) {
  if (!cli.command) return std::nullopt;
  if (const auto* launch = std::get_if<LaunchArgs>(&*cli.command)) return launch_args_log_level(*launch);
  return std::nullopt;
}

}  // namespace cli
