#pragma once
// Where the program keeps its per-user files: the state folder (TARNU_STATE_DIR, expanded, or a
// per-user default), the log folder, the folders of named profiles, and the check of profile
// names. Nothing is cached: each call reads the environment again.
//
// Layout with the default location (local base = local application data folder):
//   state folder                 <local base>/quennel/ai/data
//   log folder                   <local base>/quennel/ai/logs
//   profile P (not "default")    <state folder>/profiles/P, <log folder>/profiles/P
// With TARNU_STATE_DIR = O: state folder O, log folder O/logs.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_error/error.hpp"

namespace cli_config {

inline constexpr std::string_view STATE_DIR_ENV = "TARNU_STATE_DIR";
inline constexpr std::string_view APP_RELATIVE_PATH = "quennel/ai";
inline constexpr std::string_view PROFILES_DIR = "profiles";
inline constexpr std::string_view LOGS_DIR = "logs";
inline constexpr std::string_view DEFAULT_PROFILE = "default";

// A rejected profile name. Renders as
//   invalid profile name "<name>": must match [a-zA-Z0-9_-]+
// with the name escaped as a string literal.
struct ProfileNameError {
  std::string name;
  friend bool operator==(const ProfileNameError&, const ProfileNameError&) = default;
};
std::string to_string(const ProfileNameError& error);

// A profile name is non-empty and made of ASCII letters, digits, "-" and "_".
std::expected<void, ProfileNameError> check_profile_name(std::string_view name);

// Reads a variable: its value when set and valid UTF-8.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Expansion of "%NAME%" references. "%%" gives "%"; a reference to an unset variable stays as
// written and is listed in `unresolved`; an opening "%" without a closing one stays as written.
// Inserted values are not scanned again. "$", braces and "~" are ordinary characters.
struct EnvExpansion {
  std::string text;
  std::vector<std::string> unresolved;
};
EnvExpansion expand_env_refs(std::string_view raw, const EnvLookup& lookup);

// What reading TARNU_STATE_DIR found, for the events of the logging set-up.
struct StateDirOverride {
  std::string raw;
  std::string expanded;
  std::vector<std::string> unresolved;
};
std::optional<StateDirOverride> read_state_dir_override();

// Texts and target of the events that `state_dir_override` reports through the sink.
inline constexpr std::string_view PATHS_LOG_TARGET = "proxy_utils::paths";
inline constexpr std::string_view UNRESOLVED_REF_MESSAGE =
    "TARNU_STATE_DIR references unset env var; leaving literal";  // warning, field env_var
inline constexpr std::string_view OVERRIDE_MESSAGE =
    "using TARNU_STATE_DIR override";  // debug, fields env, raw, expanded
// The logging set-up installs a sink that turns each override read into its events: one warning
// per unresolved reference, then the debug event. Without a sink nothing is reported.
using StateDirOverrideSink = void (*)(const StateDirOverride&);
void set_state_dir_override_sink(StateDirOverrideSink sink);

// The expanded TARNU_STATE_DIR (as written, not normalised), or none when unset, empty or not
// valid UTF-8.
std::optional<std::filesystem::path> state_dir_override();
// <local application data>/quennel/ai/data; without a local application data folder, a folder
// of this user in the temporary folder (see qnl_platform::private_temp_dir) joined with
// quennel/ai.
std::filesystem::path default_state_dir();
std::filesystem::path state_dir();
std::filesystem::path logs_dir();

// `base` for the profile "default" (exactly), else base/profiles/name. The name is not checked.
std::filesystem::path profile_subdir(const std::filesystem::path& base, std::string_view name);
std::filesystem::path profile_state_dir(std::string_view name);
std::filesystem::path profile_logs_dir(std::string_view name);

// Create the profile's folder and its missing parents (mode 0700) and return it. Errors read
// "failed to create state directory <path>" / "failed to create log directory <path>" around
// the system's error.
qnl_error::Result<std::filesystem::path> ensure_profile_state_dir(std::string_view name);
qnl_error::Result<std::filesystem::path> ensure_profile_logs_dir(std::string_view name);

// The per-user folders of an application (nothing is created). Linux has no roaming profile, so
// its roaming base is the local one unless APPDATA says otherwise.
struct PerUserFolders {
  std::filesystem::path relative_path;
  std::filesystem::path cache_folder;         // local base/relative/cache
  std::filesystem::path config_folder;        // roaming base/relative/config
  std::filesystem::path local_config_folder;  // local base/relative/config
  std::filesystem::path data_folder;          // roaming base/relative/data
  std::filesystem::path local_data_folder;    // local base/relative/data
  std::filesystem::path preference_folder;    // = config_folder
  std::optional<std::filesystem::path> runtime_folder;
  std::optional<std::filesystem::path> state_folder;
};
std::optional<PerUserFolders> per_user_folders(std::string_view qualifier, std::string_view organisation,
                                               std::string_view application);
std::optional<PerUserFolders> per_user_folders_for_path(const std::filesystem::path& relative_path);

}  // namespace cli_config
