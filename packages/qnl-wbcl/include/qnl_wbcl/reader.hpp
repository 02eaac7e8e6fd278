#pragma once
// The byte side of a boot log: a source of bytes (memory, or a file of the machine), the
// 8192-byte buffered reader the record stream reads through, and the exact-length read.
//
// A boot log is outside input: `read_exact_bytes` never sizes a buffer from the length asked
// for; it grows as bytes arrive, so a length read from a damaged log costs no more memory than
// the bytes that are really there.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "qnl_platform/machine.hpp"

namespace qnl_wbcl {

// An I/O failure: the data ended early ("early eof"), or the system's error text.
struct IoError {
  bool unexpected_eof = false;
  std::string text;
  static IoError early_eof() { return {true, "early eof"}; }
};

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `n` bytes into `buf`; 0 at the end of the data.
  virtual std::expected<std::size_t, IoError> read(std::uint8_t* buf, std::size_t n) = 0;
};

// A whole log held in memory (the registry copy).
std::unique_ptr<ByteSource> memory_source(std::vector<std::uint8_t> bytes);
// An open file of the machine.
std::unique_ptr<ByteSource> file_source(std::unique_ptr<qnl_platform::FileReader> file);

// The I/O error of a failed system call: "The system cannot find the file specified. (os error 2)".
std::string io_error_text(qnl_platform::win32::Status code);

class BufferedReader {
 public:
  static constexpr std::size_t kCapacity = 8192;
  explicit BufferedReader(std::unique_ptr<ByteSource> source);

  // The buffered bytes, refilled from the source when none are left; nothing is consumed.
  std::expected<std::span<const std::uint8_t>, IoError> fill_buf();
  void consume(std::size_t n);
  // Up to `n` bytes; 0 at the end. A read of a whole buffer or more with the buffer empty goes
  // to the source directly.
  std::expected<std::size_t, IoError> read(std::uint8_t* buf, std::size_t n);

 private:
  std::unique_ptr<ByteSource> source_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
};

// Exactly `len` bytes, or the reader's error, or IoError::early_eof() when the data ends first
// (the bytes taken are not given back). A length of 0 reads nothing.
std::expected<std::vector<std::uint8_t>, IoError> read_exact_bytes(BufferedReader& reader, std::size_t len);

}  // namespace qnl_wbcl
