#pragma once
// The `tarnu` command tree and the reading of a parse result into `Cli`.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "cli/parser.hpp"

namespace cli {

// "1.21.914 (stable)": the release version and, in parentheses, the release channel.
inline constexpr std::string_view kVersion = "1.21.914 (stable)";
// The version without its channel: "1.21.914".
std::string_view version_number();

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
// The process environment.
EnvLookup process_env();

// The names of the agent shortcut table, in order: claude, aider, crush.
const std::vector<std::string>& agent_shortcut_names();
// The block shown after the root help: "Shortcuts:" and one line per listed agent (claude only).
std::string build_agent_shortcuts_help(bool color);
// `build_agent_shortcuts_help` with the colour decision of the moment, built once per process.
const std::string& agent_shortcuts_help();

// A fresh definition of the whole tree. Environment fallbacks are read from `env` now.
Command build_root_command(const EnvLookup& env);
inline Command build_root_command() { return build_root_command(process_env()); }

// True exactly for the twelve subcommand names.
bool is_subcommand_name(std::string_view name);

// Parses the process arguments (element 0 is the executable path) into `Cli`, or says how the
// process ends instead (help, version, usage error).
std::expected<Cli, ParseExit> try_parse_cli(const std::vector<std::string>& args, const EnvLookup& env);
// As `try_parse_cli` with the process environment; help, version and usage errors end the
// process (standard output and 0, or standard error and 2).
Cli parse_cli(const std::vector<std::string>& args);

}  // namespace cli
