#pragma once
// Process entry and the command run: the agent shorthand, the error line every failing command
// ends with, the deprecation warnings, the run (parse, warn, configure, log, version gate) and the
// dispatch of the parsed subcommand.

#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <cli_config/config.hpp>
#include <qnl_error/error.hpp>
#include <qnl_net/url.hpp>
#include <qnl_runtime/runtime.hpp>

#include "cli/args.hpp"
#include "cli/tree.hpp"
#include "cli/version_check.hpp"

namespace cli {

// `tarnu claude ...` means `tarnu launch claude ...`; a path whose file name is an agent name
// (either separator) becomes `tarnu launch <agent> <path> ...`. A first argument that starts with
// '-', or that is a subcommand name, is left alone.
std::vector<std::string> rewrite_agent_shorthand(std::vector<std::string> args);

// Writes "error:" (red, bold when colour is on), a space, the error and its causes joined by
// ": ", and a line end to `out`; returns the exit status 1.
int print_error(const qnl_error::Error& error, std::FILE* out = stderr);

// Writes the warnings for the deprecated TENANT_UI_URL and PROFILE (in that order) when they are
// set to valid text, also when empty.
void warn_deprecated_env(const EnvLookup& env = process_env(), std::FILE* out = stderr);

// True for `cmd` when its -v count does not exceed its -q count: the deprecation warnings are
// skipped and the version check shows only a not-supported notice.
bool quiet_run(const Cli& cli);

// False for config, diagnostic and setup, which run without asking the service; true for every
// other subcommand.
bool version_gated(const Cmd& cmd);

// The configuration step of the run: the built-in defaults, the command-line overrides, no .env
// file. The error is the loader's text.
std::expected<cli_config::ResolvedConfig, std::string> load_run_config(const Cli& cli);

// The logging set-up's level for the run: the launch options' level, else none.
std::optional<proxy_utils::log::Level> run_log_level(const Cli& cli);
// "authenticator.log" for `authenticator`, else none (the set-up's default file).
std::optional<std::string> run_log_file_name(const Cli& cli);

// A configured base URL checked for use: an absolute http or https URL, with a trailing '/'
// added to its path. The error reads "Invalid <field>" with the parser's error as its cause.
qnl_error::Result<qnl_net::Url> validated_endpoint(std::string_view field, std::string_view text);

// What the run hands to the subcommand.
struct RunContext {
  const cli_config::ResolvedConfig& config;
  std::optional<std::string> credential_id;
  bool headless = false;
  // The filter the logging set-up applied.
  std::string log_filter;
};

// The command run: parses `args` (already rewritten), warns, configures, sets up logging, and
// then runs the explicit version check, prints the help, or gates and runs the subcommand.
// Returns the process exit status. `fetch` carries the version check's request.
qnl_runtime::Task<int> run(std::vector<std::string> args, VersionFetch fetch);
qnl_runtime::Task<int> run(std::vector<std::string> args);

// Runs the parsed subcommand and returns its exit status; failures are reported with
// `print_error` (status 1), or for a quiet `cmd` logged instead.
qnl_runtime::Task<int> run_command(const Cmd& cmd, const RunContext& context);

}  // namespace cli
