#include "launcher/relay.hpp"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace launcher {

namespace {
// Writes all of `data`; a closed or failing output ends the writing but not the reading.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}
}  // namespace

void relay_lines(int from_fd, int to_fd) {
  std::string pending;  // the current line's bytes not yet written (at most one piece)
  bool writable = true;
  bool cr_held = false;  // a CR at the end of what was read, written only if no LF follows
  char buf[16 * 1024];
  const auto emit = [&](const char* p, std::size_t n) {
    if (writable) writable = write_all(to_fd, p, n);
  };
  const auto flush_piece = [&] {
    if (pending.size() >= kRelayPiece) {
      emit(pending.data(), pending.size());
      pending.clear();
    }
  };
  for (;;) {
    const ssize_t r = ::read(from_fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    for (ssize_t i = 0; i < r; ++i) {
      const char c = buf[i];
      if (cr_held) {
        cr_held = false;
        if (c != '\n') pending.push_back('\r');
      }
      if (c == '\n') {
        pending.push_back('\n');
        emit(pending.data(), pending.size());
        pending.clear();
      } else if (c == '\r') {
        cr_held = true;
      } else {
        pending.push_back(c);
        flush_piece();
      }
    }
  }
  // The last line gets its LF (a CR at its very end is kept: only a CR before a LF goes).
  if (cr_held) pending.push_back('\r');
  if (!pending.empty()) {
    pending.push_back('\n');
    emit(pending.data(), pending.size());
  }
}

}  // namespace launcher
