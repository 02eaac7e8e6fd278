#pragma once
// Starting a program the caller does not wait for (a browser, an opener), and the desktop's
// opener for web addresses.
//
//   if (auto e = qnl_platform::launch_detached("/usr/bin/firefox", {url}); !e) ... e.error() ...
//
// The program inherits the standard handles; nothing is passed through a shell. The child is
// reaped in the background so it leaves no zombie behind.

#include <expected>
#include <string>
#include <system_error>
#include <vector>

namespace qnl_platform {

// Starts `program` (a path, or a name looked up in PATH when it holds no "/") with `args`.
// Fails with the system's error when it cannot be started.
std::expected<void, std::error_code> launch_detached(const std::string& program, const std::vector<std::string>& args);

// Hands `url` to the desktop's default opener for web addresses (on Linux, xdg-open). Fails with
// the system's error when no opener can be started.
std::expected<void, std::error_code> open_url_with_system_opener(const std::string& url);

}  // namespace qnl_platform
