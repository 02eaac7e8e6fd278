#include "qnl_wbcl/reader.hpp"

#include <algorithm>
#include <cstring>

#include "qnl_platform/os_error.hpp"

namespace qnl_wbcl {

namespace {

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::vector<std::uint8_t> b) : bytes_(std::move(b)) {}
  std::expected<std::size_t, IoError> read(std::uint8_t* buf, std::size_t n) override {
    std::size_t k = std::min(n, bytes_.size() - pos_);
    if (k) std::memcpy(buf, bytes_.data() + pos_, k);
    pos_ += k;
    return k;
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

class FileSource final : public ByteSource {
 public:
  explicit FileSource(std::unique_ptr<qnl_platform::FileReader> f) : file_(std::move(f)) {}
  std::expected<std::size_t, IoError> read(std::uint8_t* buf, std::size_t n) override {
    std::size_t got = 0;
    auto rc = file_->read(buf, n, &got);
    if (rc != 0) return std::unexpected(IoError{false, io_error_text(rc)});
    return got;
  }

 private:
  std::unique_ptr<qnl_platform::FileReader> file_;
};

}  // namespace

std::unique_ptr<ByteSource> memory_source(std::vector<std::uint8_t> bytes) {
  return std::make_unique<MemorySource>(std::move(bytes));
}

std::unique_ptr<ByteSource> file_source(std::unique_ptr<qnl_platform::FileReader> file) {
  return std::make_unique<FileSource>(std::move(file));
}

std::string io_error_text(qnl_platform::win32::Status code) { return qnl_platform::win32::os_error_text(code); }

BufferedReader::BufferedReader(std::unique_ptr<ByteSource> source)
    : source_(std::move(source)), buf_(kCapacity, 0) {}

std::expected<std::span<const std::uint8_t>, IoError> BufferedReader::fill_buf() {
  if (pos_ == filled_) {
    auto n = source_->read(buf_.data(), buf_.size());
    if (!n) return std::unexpected(std::move(n.error()));
    pos_ = 0;
    filled_ = *n;
  }
  return std::span<const std::uint8_t>(buf_.data() + pos_, filled_ - pos_);
}

void BufferedReader::consume(std::size_t n) { pos_ = std::min(filled_, pos_ + n); }

std::expected<std::size_t, IoError> BufferedReader::read(std::uint8_t* buf, std::size_t n) {
  if (pos_ == filled_ && n >= buf_.size()) return source_->read(buf, n);
  auto avail = fill_buf();
  if (!avail) return std::unexpected(std::move(avail.error()));
  std::size_t k = std::min(n, avail->size());
  if (k) std::memcpy(buf, avail->data(), k);
  consume(k);
  return k;
}

std::expected<std::vector<std::uint8_t>, IoError> read_exact_bytes(BufferedReader& reader, std::size_t len) {
  std::vector<std::uint8_t> out;
  constexpr std::size_t kStep = 64 * 1024;
  while (out.size() < len) {
    std::size_t want = std::min(len - out.size(), kStep);
    std::size_t at = out.size();
    out.resize(at + want);
    auto n = reader.read(out.data() + at, want);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) return std::unexpected(IoError::early_eof());
    out.resize(at + *n);
  }
  return out;
}

}  // namespace qnl_wbcl
