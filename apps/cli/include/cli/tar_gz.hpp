#pragma once
// A gzip-compressed GNU tar stream written onto a file descriptor, for the diagnostic bundle.
//
//   cli::TarGzWriter archive(fd);
//   if (auto r = archive.append("tarnu-diag-.../manifest.json", text, now_seconds); !r) ...
//   archive.finish_tar();    // the two end-of-archive blocks
//   archive.finish_gzip();   // the deflate stream's end and the gzip trailer
//
// gzip: deflate at level 6, a header with no name, no comment, modification time 0 and the
// operating-system byte 255. tar: one GNU header per member (name, mode 0644, size, modification
// time, checksum; type flag NUL, user and group fields zero-filled, magic "ustar  "), the data
// padded to 512-byte blocks, no folder entries. A name past 100 bytes is carried by a GNU long-name
// entry ("././@LongLink", type 'L') before the member. Errors are the system's write error or
// zlib's message.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "qnl_error/error.hpp"

namespace cli {

inline constexpr std::size_t kTarBlock = 512;
using TarHeader = std::array<unsigned char, kTarBlock>;

// The GNU header of a member of `size` bytes named `name` (at most 100 bytes are kept), with
// type flag `type`, mode 0644 and the checksum filled in.
TarHeader gnu_tar_header(std::string_view name, std::uint64_t size, std::int64_t mtime, char type = '\0');

class TarGzWriter {
 public:
  // The descriptor stays the caller's.
  explicit TarGzWriter(int fd);
  ~TarGzWriter();
  TarGzWriter(const TarGzWriter&) = delete;
  TarGzWriter& operator=(const TarGzWriter&) = delete;

  // One regular file with modification time `mtime` (seconds since 1970).
  qnl_error::Result<void> append(std::string_view path, std::string_view data, std::int64_t mtime);
  qnl_error::Result<void> finish_tar();
  qnl_error::Result<void> finish_gzip();

  struct State;

 private:
  std::unique_ptr<State> st_;
};

}  // namespace cli
