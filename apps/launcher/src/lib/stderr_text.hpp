#pragma once
// Writes a whole text to standard error with as few writes as the system allows (one for a short
// text, so lines of several tasks do not interleave); a failed write is ignored.

#include <unistd.h>

#include <string_view>

namespace launcher {

inline void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace launcher
