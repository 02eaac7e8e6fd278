#include "launcher/relay.hpp"

#include <cerrno>
#include <cstring>
#include <vector>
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
  // Whole lines found in one read are written together (each still whole and in order), so a
  // command that prints many short lines costs one write per read rather than one per line.
  std::string pending;  // the current line's bytes not yet written (at most about one piece)
  std::string out;      // whole lines (and full pieces of a long line) ready to write
  bool writable = true;
  bool cr_held = false;  // a CR at the end of what was read, written only if no LF follows
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    const ssize_t r = ::read(from_fd, chunk.data(), chunk.size());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const char* p = chunk.data();
    const char* const end = p + r;
    if (cr_held) {
      cr_held = false;
      if (*p != '\n') pending.push_back('\r');
    }
    // Everything up to the last LF of this read is whole lines: copied with each CR that comes
    // right before a LF left out.
    if (const auto* last_nl = static_cast<const char*>(::memrchr(p, '\n', static_cast<std::size_t>(end - p)))) {
      out += pending;
      pending.clear();
      const char* const lines_end = last_nl + 1;
      while (p < lines_end) {
        const auto* cr = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(lines_end - p)));
        if (!cr) {
          out.append(p, lines_end);
          p = lines_end;
        } else {
          out.append(p, cr[1] == '\n' ? cr : cr + 1);  // cr + 1 < lines_end: the region ends with a LF
          p = cr + 1;
        }
      }
    }
    // The start of a line that has not ended yet.
    if (p < end) {
      const char* stop = end;
      if (stop[-1] == '\r') {
        cr_held = true;
        --stop;
      }
      pending.append(p, stop);
      if (pending.size() >= kRelayPiece) {
        out += pending;
        pending.clear();
      }
    }
    if (!out.empty()) {
      if (writable) writable = write_all(to_fd, out.data(), out.size());
      out.clear();
    }
  }
  // The last line gets its LF (a CR at its very end is kept: only a CR before a LF goes).
  if (cr_held) pending.push_back('\r');
  if (!pending.empty()) {
    pending.push_back('\n');
    if (writable) write_all(to_fd, pending.data(), pending.size());
  }
}

}  // namespace launcher
