#pragma once
// A FileReader over an open file descriptor (closed with the reader).

#include <unistd.h>

#include <cerrno>

#include "qnl_platform/machine.hpp"

namespace qnl_platform::detail {

class FdReader final : public FileReader {
 public:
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
      if (errno != EINTR) return win32::kAccessDenied;
    }
  }

 private:
  int fd_;
};

}  // namespace qnl_platform::detail
