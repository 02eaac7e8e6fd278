#pragma once
// Folders of the platform: where the Windows known folders and the temporary folder lie on this
// system. On Linux:
//
//   local application data     $LOCALAPPDATA, else $XDG_DATA_HOME, else <home>/.local/share
//   roaming application data   $APPDATA, else the local application data folder
//   user profile               $USERPROFILE, else $HOME, else the account's home folder
//   program data               $PROGRAMDATA, else /var/lib
//   machine-wide configuration $PROGRAMDATA, else /etc
//   temporary folder           $TMPDIR, else /tmp
//
// Variables that are unset, empty, not valid UTF-8 or not absolute paths are skipped. Nothing is
// cached: every call reads the environment again.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qnl_platform {

// The value of an environment variable when it is set and valid UTF-8 (possibly empty). A name
// the process environment lacks is looked up in the environment overlay (env_overlay.hpp).
std::optional<std::string> env_var(std::string_view name);
// True when the variable is set (in the process environment or the overlay), valid UTF-8 or not.
bool env_var_present(std::string_view name);

std::optional<std::filesystem::path> local_app_data_dir();
std::optional<std::filesystem::path> roaming_app_data_dir();
std::optional<std::filesystem::path> user_profile_dir();
std::filesystem::path program_data_dir();
std::filesystem::path machine_config_dir();
std::filesystem::path temp_dir();

// A folder of this user inside the temporary folder, mode 0700: "<temp>/<name>-<uid>", created
// when missing. When that name is taken by anything but a private folder of this user (another
// user's folder, a link, a file), a fresh "<temp>/<name>-<uid>-XXXXXX" is made instead, so a
// fixed name in a shared folder is never trusted.
std::expected<std::filesystem::path, std::error_code> private_temp_dir(std::string_view name);


}  // namespace qnl_platform
