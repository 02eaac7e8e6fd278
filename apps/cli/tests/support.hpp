#pragma once
// Helpers shared by the cli tests: parsing an argument list in-process with a chosen environment,
// and running the built tarnu program.

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "cli/tree.hpp"

namespace cli::testing {

using Env = std::map<std::string, std::string>;

EnvLookup env_of(const Env& env);

// Parses "tarnu" followed by `words`.
std::expected<Cli, ParseExit> parse_words(const std::vector<std::string>& words, const Env& env = {});

struct Ran {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the built tarnu with `args` and exactly the environment `env` (plus PATH).
Ran run_tarnu(const std::vector<std::string>& args, const Env& env = {});

}  // namespace cli::testing
