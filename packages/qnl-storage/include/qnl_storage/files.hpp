#pragma once
// File-system helpers of the stores: private folders (0700) and files (0600), and the per-user
// data directory.

#include <filesystem>
#include <optional>
#include <system_error>

namespace qnl_storage {

// Folders of the stores: qnl_platform::create_private_dirs.

// Creates `file` empty with mode 0600 when it does not exist. An existing one must be a regular
// file of this user (a link, dangling or not, is refused; a wider mode is tightened to 0600).
// SQLite gives the "-wal" and "-shm" files it makes beside a database the database's mode.
std::error_code ensure_private_file(const std::filesystem::path& file);

// The per-user data directory of the key-value store: `$XDG_DATA_HOME/qv-trust` (when that is an
// absolute path), else `$HOME/.local/share/qv-trust`; none when neither can be determined.
std::optional<std::filesystem::path> default_data_dir();

}  // namespace qnl_storage
