#include "cli_config/paths.hpp"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "qnl_platform/paths.hpp"
#include "qnl_platform/private_files.hpp"
#include "text.hpp"

namespace cli_config {
namespace fs = std::filesystem;

namespace {

using detail::os_error_text;
using detail::quote_literal;

std::atomic<StateDirOverrideSink> g_sink{nullptr};

std::optional<std::string> process_env(std::string_view name) { return qnl_platform::env_var(name); }

qnl_error::Result<fs::path> ensure_dir(const fs::path& dir, std::string_view what) {
  if (auto ec = qnl_platform::create_private_dirs(dir)) {
    return std::unexpected(
        qnl_error::Error(os_error_text(ec)).context("failed to create " + std::string(what) + " directory " + dir.string()));
  }
  return dir;
}

}  // namespace

std::string to_string(const ProfileNameError& error) {
  return "invalid profile name " + quote_literal(error.name) + ": must match [a-zA-Z0-9_-]+";
}

std::expected<void, ProfileNameError> check_profile_name(std::string_view name) {
  bool ok = !name.empty();
  for (unsigned char c : name) {
    ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  }
  if (!ok) return std::unexpected(ProfileNameError{std::string(name)});
  return {};
}

EnvExpansion expand_env_refs(std::string_view raw, const EnvLookup& lookup) {
  EnvExpansion out;
  std::size_t pos = 0;
  while (true) {
    const auto open = raw.find('%', pos);
    if (open == std::string_view::npos) {
      out.text.append(raw.substr(pos));
      break;
    }
    out.text.append(raw.substr(pos, open - pos));
    const auto close = raw.find('%', open + 1);
    if (close == std::string_view::npos) {
      out.text.append(raw.substr(open));
      break;
    }
    const std::string_view name = raw.substr(open + 1, close - open - 1);
    if (name.empty()) {
      out.text += '%';
    } else if (auto value = lookup(name)) {
      out.text += *value;
    } else {
      out.text.append(raw.substr(open, close - open + 1));
      out.unresolved.emplace_back(name);
    }
    pos = close + 1;
  }
  return out;
}

std::optional<StateDirOverride> read_state_dir_override() {
  auto raw = qnl_platform::env_var(STATE_DIR_ENV);
  if (!raw || raw->empty()) return std::nullopt;
  EnvExpansion expansion = expand_env_refs(*raw, process_env);
  return StateDirOverride{std::move(*raw), std::move(expansion.text), std::move(expansion.unresolved)};
}

void set_state_dir_override_sink(StateDirOverrideSink sink) { g_sink.store(sink); }

std::optional<fs::path> state_dir_override() {
  auto found = read_state_dir_override();
  if (!found) return std::nullopt;
  if (auto sink = g_sink.load()) sink(*found);
  return fs::path(found->expanded);
}

fs::path default_state_dir() {
  fs::path dir;
  if (auto folders = per_user_folders_for_path(std::string(APP_RELATIVE_PATH))) {
    dir = folders->state_folder ? *folders->state_folder : folders->local_data_folder;
  } else if (auto tmp = qnl_platform::private_temp_dir("tarnu")) {
    dir = *tmp / std::string(APP_RELATIVE_PATH);
  } else {
    // Not even a private temporary folder can be made: keep to the working folder.
    dir = fs::path(std::string(APP_RELATIVE_PATH));
  }
  // Normalise: repeated separators, "." elements and a trailing separator go.
  fs::path normal;
  for (const auto& element : dir) {
    if (element.empty() || element == ".") continue;
    normal /= element;
  }
  return normal;
}

fs::path state_dir() {
  if (auto o = state_dir_override()) return *o;
  return default_state_dir();
}

fs::path logs_dir() {
  if (auto o = state_dir_override()) return *o / std::string(LOGS_DIR);
  const fs::path state = default_state_dir();
  fs::path parent = state.has_relative_path() ? state.parent_path() : state;
  return parent / std::string(LOGS_DIR);
}

fs::path profile_subdir(const fs::path& base, std::string_view name) {
  if (name == DEFAULT_PROFILE) return base;
  return base / std::string(PROFILES_DIR) / std::string(name);
}

fs::path profile_state_dir(std::string_view name) { return profile_subdir(state_dir(), name); }

fs::path profile_logs_dir(std::string_view name) { return profile_subdir(logs_dir(), name); }

qnl_error::Result<fs::path> ensure_profile_state_dir(std::string_view name) {
  return ensure_dir(profile_state_dir(name), "state");
}

qnl_error::Result<fs::path> ensure_profile_logs_dir(std::string_view name) {
  return ensure_dir(profile_logs_dir(name), "log");
}

std::optional<PerUserFolders> per_user_folders(std::string_view /*qualifier*/, std::string_view organisation,
                                               std::string_view application) {
  return per_user_folders_for_path(fs::path(std::string(organisation)) / std::string(application));
}

std::optional<PerUserFolders> per_user_folders_for_path(const fs::path& relative_path) {
  auto local = qnl_platform::local_app_data_dir();
  if (!local) return std::nullopt;
  auto roaming = qnl_platform::roaming_app_data_dir();
  if (!roaming) return std::nullopt;
  const fs::path local_app = *local / relative_path;
  const fs::path roaming_app = *roaming / relative_path;
  PerUserFolders f;
  f.relative_path = relative_path;
  f.cache_folder = local_app / "cache";
  f.config_folder = roaming_app / "config";
  f.local_config_folder = local_app / "config";
  f.data_folder = roaming_app / "data";
  f.local_data_folder = local_app / "data";
  f.preference_folder = f.config_folder;
  return f;
}

}  // namespace cli_config
