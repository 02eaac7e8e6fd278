#pragma once
// Process entry and the command run: the agent shorthand, the error line every failing command
// ends with, the deprecation warnings, and the run that parses and dispatches.

#include <cstdio>
#include <string>
#include <vector>

#include <qnl_error/error.hpp>

#include "cli/args.hpp"
#include "cli/tree.hpp"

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

// The command run: parses `args` (already rewritten), warns, and runs the chosen subcommand;
// returns the process exit status.
int run(const std::vector<std::string>& args);

// Runs the parsed subcommand and returns its exit status; failures are reported with
// `print_error` (status 1).
int run_command(const Cli& cli);

}  // namespace cli
