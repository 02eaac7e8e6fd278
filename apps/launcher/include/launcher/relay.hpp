#pragma once
// Copies a command's output pipe to one of our own output streams line by line: a CR right before
// the LF is dropped, every line ends with one LF (a last line without one gets it), and the bytes
// of a line are copied unchanged, also when they are not UTF-8. A line longer than 64 KiB is
// written in pieces as it arrives, so memory stays bounded whatever the command prints. Reads to
// the end of the pipe; blocking (run it on the blocking pool).
//
//   launcher::relay_lines(child.take_stdout().get(), STDOUT_FILENO);

namespace launcher {

inline constexpr unsigned kRelayPiece = 64 * 1024;

void relay_lines(int from_fd, int to_fd);

}  // namespace launcher
