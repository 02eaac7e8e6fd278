// Loading of the launcher's environment file into the process's environment overlay.

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli_config/dotenv.hpp"
#include "launcher/config.hpp"
#include "qnl_platform/env_overlay.hpp"
#include "qnl_platform/paths.hpp"

namespace launcher {
namespace {
namespace fs = std::filesystem;

constexpr std::string_view kLauncherEnvFile = ".env.launcher";
constexpr std::string_view kFallbackEnvFile = ".env";

// Loads the nearest `name` from `cwd` upward; false when none could be read and parsed.
bool load_nearest(const fs::path& cwd, std::string_view name) {
  auto found = cli_config::find_upward(cwd, name, cli_config::owned_by_user_or_root);
  if (!found) return false;
  const cli_config::EnvLookup env = [](std::string_view n) { return qnl_platform::env_var(n); };
  auto entries = cli_config::read_dotenv_file(*found, env);
  if (!entries) return false;
  std::vector<qnl_platform::EnvEntry> loaded;
  loaded.reserve(entries->size());
  for (auto& e : *entries) loaded.emplace_back(std::move(e.name), std::move(e.value));
  qnl_platform::add_env_overlay(loaded);
  return true;
}

}  // namespace

void load_launcher_env_file() {
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  if (ec) return;
  if (!load_nearest(cwd, kLauncherEnvFile)) load_nearest(cwd, kFallbackEnvFile);
}

}  // namespace launcher
