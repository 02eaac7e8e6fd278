// The tarnu program: collects the arguments, rewrites the agent shorthand, builds the one
// multi-thread runtime, runs the command line on it and ends the process with the run's result
// as the exit status. A fatal start-up failure ends with status 101.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <qnl_runtime/runtime.hpp>

#include "cli/entry.hpp"

namespace {

[[noreturn]] void fatal(const char* step, const char* cause) {
  std::fprintf(stderr, "fatal error: %s: %s\n", step, cause);
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  args = cli::rewrite_agent_shorthand(std::move(args));

  std::optional<qnl_runtime::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception& e) {
    fatal("failed to build the asynchronous runtime", e.what());
  }

  int code = 1;
  try {
    code = runtime->block_on(cli::run(std::move(args)));
  } catch (const std::exception& e) {
    fatal("the command run failed", e.what());
  }
  // Output that could not be written (a full disk, a closed descriptor) is a failed run, not a
  // silent success; a run that failed has said why already.
  if ((std::fflush(stdout) != 0 || std::ferror(stdout)) && code == 0) {
    std::fputs("error: failed to write to standard output\n", stderr);
    code = 1;
  }
  // End at once: tasks still pending on the runtime are abandoned with the process.
  std::fflush(stderr);
  std::_Exit(code);
}
