#include "text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "qnl_error/error.hpp"
#include "qnl_wire/codecs.hpp"

namespace cli_config::detail {

// Decodes one UTF-8 code point at `i`; invalid bytes decode as U+FFFD, one byte at a time.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  int need = 0;
  char32_t cp = 0;
  if (c < 0x80) {
    ++i;
    return c;
  } else if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + static_cast<std::size_t>(need) >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k <= need; ++k) {
    const unsigned char b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  const bool overlong = (need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000);
  if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
    ++i;
    return 0xFFFD;
  }
  i += static_cast<std::size_t>(need) + 1;
  return cp;
}

std::string quote_literal(std::string_view s) { return qnl_error::debug_quoted(s); }

// "<message> (os error N)", the form in which system errors are shown.
std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

bool ReadFailure::not_found() const {
  return !invalid_utf8 && !not_regular && (io == std::errc::no_such_file_or_directory || io == std::errc::not_a_directory);
}

std::string ReadFailure::text() const {
  if (invalid_utf8) return "stream did not contain valid UTF-8";
  if (not_regular) return "not a regular file";
  return os_error_text(io);
}

std::expected<std::string, ReadFailure> read_text_file(const std::filesystem::path& path, std::size_t max_size) {
  auto failure = [](int err) { return std::unexpected(ReadFailure{std::error_code(err, std::system_category())}); };
  // Opened without blocking, so that a FIFO or a device in the file's place cannot hold us in
  // `open`; anything but a regular file is refused before it is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return failure(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return failure(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return failure(EISDIR);
    return std::unexpected(ReadFailure{{}, false, true});
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string text;
  char buf[16384];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return failure(err);
    }
    if (n == 0) break;
    if (text.size() + static_cast<std::size_t>(n) > max_size) {
      ::close(fd);
      return failure(EFBIG);
    }
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!qnl_wire::valid_utf8(text)) return std::unexpected(ReadFailure{{}, true});
  return text;
}

}  // namespace cli_config::detail
