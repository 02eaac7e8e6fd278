#include "cli/tar_gz.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "cli/output.hpp"

namespace cli {

namespace {

// `value` in octal, right-aligned and zero-padded in all but the field's last byte (left NUL).
// A value too wide for that is written in GNU's base-256 form (high bit of the first byte set).
void put_number(unsigned char* field, std::size_t width, std::uint64_t value) {
  const std::size_t digits = width - 1;
  if (digits * 3 >= 64 || value < (std::uint64_t{1} << (digits * 3))) {
    for (std::size_t i = digits; i-- > 0;) {
      field[i] = static_cast<unsigned char>('0' + (value & 7));
      value >>= 3;
    }
    return;
  }
  std::memset(field, 0, width);
  for (std::size_t i = width; i-- > 1 && value != 0;) {
    field[i] = static_cast<unsigned char>(value & 0xff);
    value >>= 8;
  }
  field[0] = 0x80;
}

qnl_error::Error zlib_error(const z_stream& zs, int rc) {
  if (zs.msg != nullptr) return qnl_error::Error(zs.msg);
  return qnl_error::Error("zlib error " + std::to_string(rc));
}

}  // namespace

TarHeader gnu_tar_header(std::string_view name, std::uint64_t size, std::int64_t mtime, char type) {
  TarHeader h{};
  std::memcpy(h.data(), name.data(), std::min<std::size_t>(name.size(), 100));
  put_number(h.data() + 100, 8, 0644);
  put_number(h.data() + 124, 12, size);
  put_number(h.data() + 136, 12, mtime < 0 ? 0 : static_cast<std::uint64_t>(mtime));
  h[156] = static_cast<unsigned char>(type);
  std::memcpy(h.data() + 257, "ustar  ", 8);  // GNU magic "ustar " and version " \0"
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < h.size(); ++i) sum += (i >= 148 && i < 156) ? ' ' : h[i];
  put_number(h.data() + 148, 8, sum);
  return h;
}

struct TarGzWriter::State {
  int fd = -1;
  z_stream zs{};
  gz_header gz{};
  bool deflating = false;
  std::vector<unsigned char> out = std::vector<unsigned char>(64 * 1024);

  qnl_error::Result<void> write_all(const unsigned char* p, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(qnl_error::Error(os_error_text(std::error_code(errno, std::generic_category()))));
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return {};
  }

  // Deflates `n` bytes (or, with Z_FINISH, the rest) and writes what comes out.
  qnl_error::Result<void> deflate_bytes(const unsigned char* p, std::size_t n, int flush) {
    zs.next_in = const_cast<unsigned char*>(p);
    zs.avail_in = static_cast<uInt>(n);
    for (;;) {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      const int rc = ::deflate(&zs, flush);
      if (rc == Z_STREAM_ERROR) return std::unexpected(zlib_error(zs, rc));
      const std::size_t made = out.size() - zs.avail_out;
      if (made > 0) {
        if (auto w = write_all(out.data(), made); !w) return w;
      }
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) return {};
      if (rc == Z_BUF_ERROR && made == 0) return std::unexpected(zlib_error(zs, rc));
    }
  }

  qnl_error::Result<void> put(const unsigned char* p, std::size_t n) {
    // zlib counts input in 32 bits: large members go in slices.
    constexpr std::size_t kSlice = 1u << 30;
    while (n > 0) {
      const std::size_t take = std::min(n, kSlice);
      if (auto r = deflate_bytes(p, take, Z_NO_FLUSH); !r) return r;
      p += take;
      n -= take;
    }
    return {};
  }

  qnl_error::Result<void> pad(std::size_t written) {
    static const unsigned char zeros[kTarBlock] = {};
    const std::size_t rest = (kTarBlock - written % kTarBlock) % kTarBlock;
    return put(zeros, rest);
  }

  qnl_error::Result<void> entry(const TarHeader& header, std::string_view data) {
    if (auto r = put(header.data(), header.size()); !r) return r;
    if (auto r = put(reinterpret_cast<const unsigned char*>(data.data()), data.size()); !r) return r;
    return pad(data.size());
  }
};

TarGzWriter::TarGzWriter(int fd) : st_(std::make_unique<State>()) {
  st_->fd = fd;
  if (::deflateInit2(&st_->zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  st_->deflating = true;
  st_->gz.time = 0;
  st_->gz.os = 255;
  ::deflateSetHeader(&st_->zs, &st_->gz);
}

TarGzWriter::~TarGzWriter() {
  if (st_->deflating) ::deflateEnd(&st_->zs);
}

qnl_error::Result<void> TarGzWriter::append(std::string_view path, std::string_view data, std::int64_t mtime) {
  if (!st_->deflating) return qnl_error::fail("compressor could not be set up");
  if (path.size() > 100) {
    // The whole name, NUL-terminated, as the data of a long-name entry.
    std::string long_name(path);
    long_name.push_back('\0');
    if (auto r = st_->entry(gnu_tar_header("././@LongLink", long_name.size(), 0, 'L'), long_name); !r) return r;
  }
  return st_->entry(gnu_tar_header(path, data.size(), mtime), data);
}

qnl_error::Result<void> TarGzWriter::finish_tar() {
  if (!st_->deflating) return qnl_error::fail("compressor could not be set up");
  static const unsigned char zeros[2 * kTarBlock] = {};
  return st_->put(zeros, sizeof zeros);
}

qnl_error::Result<void> TarGzWriter::finish_gzip() {
  if (!st_->deflating) return qnl_error::fail("compressor could not be set up");
  return st_->deflate_bytes(nullptr, 0, Z_FINISH);
}

}  // namespace cli
