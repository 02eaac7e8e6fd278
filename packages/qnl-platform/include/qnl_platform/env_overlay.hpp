#pragma once
// The process's environment overlay: variables loaded from environment files (".env.launcher",
// ".env") that every reader of the environment sees, without `setenv` (which is unsafe while
// other threads read the environment). `env_var` (paths.hpp) answers from the process
// environment first and from the overlay only for names the process environment lacks
// altogether, so a variable set before the program started always wins over a file.
//
//   qnl_platform::add_env_overlay({{"TARNU_PROFILE", "team-a"}});  // unless already set
//   qnl_platform::env_var("TARNU_PROFILE");                         // "team-a"
//
// A child process that should see what this process sees gets `env_overlay_entries()` added to
// the environment it inherits.

#include <string>
#include <utility>
#include <vector>

namespace qnl_platform {

using EnvEntry = std::pair<std::string, std::string>;

// Adds each entry whose name is neither in the process environment nor in the overlay yet
// (earlier loads and the process environment win). Safe from any thread.
void add_env_overlay(const std::vector<EnvEntry>& entries);

// The overlay's entries in the order they were added.
std::vector<EnvEntry> env_overlay_entries();

// Empties the overlay (for tests).
void clear_env_overlay();

}  // namespace qnl_platform
