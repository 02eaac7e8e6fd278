#pragma once
// The `launch` command (and the agent shorthand rewritten into it): the launcher configuration
// from the command line's configuration, the global credential reference resolved, the configured
// local service started in the background unless the launch embeds its own, then the launch run to
// the agent's end.
//
//   auto code = co_await cli::run_launch_command(args, context);   // the exit code, or a failure

#include "cli/args.hpp"
#include "cli/entry.hpp"
#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"

namespace cli {

// The version text the launch announces: the program's version cut before its first blank.
std::string cli_version_text();

qnl_runtime::Task<qnl_error::Result<int>> run_launch_command(LaunchArgs args, const RunContext& context);

}  // namespace cli
