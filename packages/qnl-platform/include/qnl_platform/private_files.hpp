#pragma once
// The program's own folders and files (state, logs, stores, the key-seal file): made private,
// and never reached through a link someone else planted.
//
//   if (auto ec = qnl_platform::create_private_dirs(dir)) fail("cannot use " + dir + ": " + ec.message());
//   auto fd = qnl_platform::open_private_file(dir / "x.log", O_WRONLY | O_APPEND, true);
//   if (!fd) fail(fd.error().message());        // "is a symbolic link", "owned by another user", ...
//
// A folder is checked with lstat: it must be a real folder (not a link) owned by this user. A file
// is opened with O_NOFOLLOW; a new one is made with O_CREAT|O_EXCL and mode 0600; an existing one
// must be a regular file owned by this user. Folders and files of ours with wider modes are
// tightened to 0700 and 0600, and a notice says so (the logging set-up turns notices into WARN
// events; notices made before it are kept and handed over then).

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace qnl_platform {

// Why one of our folders or files was refused.
enum class PrivateFileError {
  SymbolicLink = 1,   // "is a symbolic link"
  ForeignOwner,       // "owned by another user"
  NotRegular,         // "not a regular file"
  NotDirectory,       // "not a folder"
};
const std::error_category& private_file_category();
std::error_code make_error_code(PrivateFileError e);

// Creates `path` and its missing parents with mode 0700, then checks `path` as described above.
// Succeeds when it is a private folder of this user afterwards.
std::error_code create_private_dirs(const std::filesystem::path& path);

// Opens `path` with the access `flags` (O_RDONLY, O_WRONLY | O_APPEND, O_RDWR; O_CLOEXEC is
// added), making it when `create` and it does not exist. Returns the descriptor.
std::expected<int, std::error_code> open_private_file(const std::filesystem::path& path, int flags, bool create);

// Receives the texts of the notices ("tightened permissions of <path> from 0755 to 0700").
void set_private_file_notice_handler(std::function<void(const std::string&)> handler);

}  // namespace qnl_platform

template <>
struct std::is_error_code_enum<qnl_platform::PrivateFileError> : std::true_type {};
