#pragma once
// Text helpers shared by the sources of this library: UTF-8 decoding, quoted literals in the
// escaped form that messages and log fields use, and the display form of system errors.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace cli_config::detail {

// Decodes one UTF-8 code point at `i` and advances past it; invalid bytes decode as U+FFFD, one
// byte at a time.
char32_t next_code_point(std::string_view s, std::size_t& i);

// `s` in its diagnostic form (qnl_error::debug_quoted): double quotes, backslash escapes, and
// invisible or combining characters written as \u{..}.
std::string quote_literal(std::string_view s);

// "<message> (os error N)", the form in which system errors are shown.
std::string os_error_text(const std::error_code& ec);

// Why a file could not be read as text.
struct ReadFailure {
  std::error_code io;         // set unless the text is not UTF-8 or the file not a regular one
  bool invalid_utf8 = false;
  bool not_regular = false;   // a FIFO, device or socket (a folder is EISDIR)
  // The file or a folder on its path does not exist.
  bool not_found() const;
  // The system error's display form, "stream did not contain valid UTF-8" or "not a regular file".
  std::string text() const;
};
// The whole file as UTF-8 text; more than `max_size` bytes fail with "File too large".
std::expected<std::string, ReadFailure> read_text_file(const std::filesystem::path& path, std::size_t max_size);

}  // namespace cli_config::detail
