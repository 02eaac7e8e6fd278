#pragma once
// A FileReader over an open file descriptor (closed with the reader).

#include <unistd.h>

#include <cerrno>
#include <limits>

#include "qnl_platform/machine.hpp"

namespace qnl_platform::detail {

class FdReader final : public FileReader {
 public:
  static constexpr win32::Status kIoDevice = 1117;  // ERROR_IO_DEVICE

  explicit FdReader(int fd) : fd_(fd) {}
  ~FdReader() override { ::close(fd_); }
  FdReader(const FdReader&) = delete;
  FdReader& operator=(const FdReader&) = delete;
  win32::Status read(std::uint8_t* buf, std::size_t n, std::size_t* got) override {
    for (;;) {
      ssize_t r = ::read(fd_, buf, n);
      if (r >= 0) {
        *got = static_cast<std::size_t>(r);
        return win32::kSuccess;
      }
      if (errno != EINTR) return errno == EIO ? kIoDevice : win32::kAccessDenied;
    }
  }
  win32::Status read_at(std::uint64_t offset, std::uint8_t* buf, std::size_t n, std::size_t* got) override {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      *got = 0;
      return win32::kSuccess;
    }
    for (;;) {
      ssize_t r = ::pread(fd_, buf, n, static_cast<off_t>(offset));
      if (r >= 0) {
        *got = static_cast<std::size_t>(r);
        return win32::kSuccess;
      }
      if (errno != EINTR) return errno == EIO ? kIoDevice : win32::kAccessDenied;
    }
  }

 private:
  int fd_;
};

}  // namespace qnl_platform::detail
