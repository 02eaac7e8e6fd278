// The tarnu program: collects the arguments, rewrites the agent shorthand and runs the command
// line; the run's result is the exit status. A fatal start-up failure ends with status 101.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "cli/entry.hpp"

int main(int argc, char** argv) {
  try {
    std::vector<std::string> args(argv, argv + argc);
    args = cli::rewrite_agent_shorthand(std::move(args));
    const int code = cli::run(args);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fatal error: %s\n", e.what());
    std::fflush(stderr);
    std::_Exit(101);
  }
}
