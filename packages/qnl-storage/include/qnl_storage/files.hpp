#pragma once
// File-system helpers of the stores: private folders (0700) and files (0600), and the per-user
// data directory.

#include <filesystem>
#include <optional>
#include <system_error>

namespace qnl_storage {

// Creates `dir` and every missing folder above it with mode 0700; existing folders are kept as
// they are. A plain file in the way is an error (ENOTDIR).
std::error_code create_private_dirs(const std::filesystem::path& dir);

// Creates `file` empty with mode 0600 when it does not exist; an existing file is untouched.
// SQLite gives the "-wal" and "-shm" files it makes beside a database the database's mode.
std::error_code ensure_private_file(const std::filesystem::path& file);

// The per-user data directory of the key-value store: `$XDG_DATA_HOME/qv-trust` (when that is an
// absolute path), else `$HOME/.local/share/qv-trust`; none when neither can be determined.
std::optional<std::filesystem::path> default_data_dir();

}  // namespace qnl_storage
