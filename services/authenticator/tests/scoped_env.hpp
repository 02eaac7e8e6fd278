#pragma once
// Test scaffolding for code that reads the process environment: sets or unsets variables and
// restores them (and empties the environment overlay) when it goes; optionally moves the
// working folder for the time being.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qnl_platform/env_overlay.hpp"

namespace authenticator::testing {

class ScopedEnv {
 public:
  // Each entry: the value to set, or none to unset it.
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars,
                     std::optional<std::filesystem::path> cwd = std::nullopt) {
    qnl_platform::clear_env_overlay();
    for (const auto& [name, value] : vars) {
      const char* old = ::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (cwd) {
      old_cwd_ = std::filesystem::current_path();
      std::filesystem::current_path(*cwd);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    if (old_cwd_) std::filesystem::current_path(*old_cwd_);
    qnl_platform::clear_env_overlay();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  std::optional<std::filesystem::path> old_cwd_;
};

}  // namespace authenticator::testing
