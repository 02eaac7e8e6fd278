#pragma once
// The CBOR encoder (RFC 8949) in which evidence leaves the device.
//
// Every declared type writes itself as CBOR from its table (`encode_cbor<T>`): a record is a map
// of definite length whose head counts the entries written, keys are text strings in declaration
// order, a unit variant is its wire name, a variant with data a one-entry map, an adjacently
// tagged value a map of the tag entry and the content entry, sequences are arrays, UUIDs and
// 32-byte digests (`Digest32Codec`) are byte strings, other bytes are unpadded base64url text,
// floats are always the nine-byte 0xfb form (NaN and the infinities keep their bits), no tags
// (major type 6) are ever written, and every head takes its shortest form.
//
// The primitives below write single items for hand-made writers; each appends to the caller's
// buffer and fails only when the buffer cannot grow.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_wire/codecs.hpp"
#include "qnl_wire/de.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_wire {

// Why the output buffer could not grow: the size asked for overflows, or memory for `size`
// bytes (alignment `align`) could not be obtained.
struct CborGrowthError {
  enum class Kind : std::uint8_t { CapacityOverflow, AllocError };
  Kind kind = Kind::CapacityOverflow;
  std::size_t size = 0;
  std::size_t align = 1;
  // "CapacityOverflow" / "AllocError { size: 64, align: 1 }"
  std::string text() const;
  friend bool operator==(const CborGrowthError&, const CborGrowthError&) = default;
};

// The output buffer's failure (one variant, Write, holding the growth failure).
struct CborWriteError {
  CborGrowthError growth;
  // "Write(CapacityOverflow)"; its source is the growth failure.
  std::string text() const;
  friend bool operator==(const CborWriteError&, const CborWriteError&) = default;
};

// The error of every CBOR writer: Core (the buffer failed) or Custom (a value that cannot be
// written, with its message).
struct CborEncodeError {
  enum class Kind : std::uint8_t { Core, Custom };
  Kind kind = Kind::Custom;
  CborWriteError core;  // Core
  std::string message;  // Custom

  static CborEncodeError custom(std::string m) { return {Kind::Custom, {}, std::move(m)}; }
  static CborEncodeError write(CborGrowthError g) { return {Kind::Core, CborWriteError{g}, {}}; }
  // "Core(Write(CapacityOverflow))" / "Custom(\"path contains invalid UTF-8 characters\")"
  std::string text() const;
  friend bool operator==(const CborEncodeError&, const CborEncodeError&) = default;
};
inline std::string to_string(const CborEncodeError& e) { return e.text(); }

using CborStatus = std::expected<void, CborEncodeError>;

// Makes room for `more` bytes: the new capacity is the largest of twice the old one, the length
// plus `more`, and 8. Fails (without aborting) on overflow or when memory cannot be had.
CborStatus cbor_reserve(std::vector<std::uint8_t>& out, std::size_t more);

// ---- item primitives (shortest heads, big-endian arguments) ----
CborStatus cbor_write_header(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint32_t n);
CborStatus cbor_write_header_u16(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint16_t n);
CborStatus cbor_write_header_u64(std::vector<std::uint8_t>& out, std::uint8_t major, std::uint64_t n);
CborStatus cbor_write_u64(std::vector<std::uint8_t>& out, std::uint64_t v);
CborStatus cbor_write_i64(std::vector<std::uint8_t>& out, std::int64_t v);
CborStatus cbor_write_text(std::vector<std::uint8_t>& out, std::string_view text);
CborStatus cbor_write_bytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
CborStatus cbor_write_bool(std::vector<std::uint8_t>& out, bool v);
CborStatus cbor_write_null(std::vector<std::uint8_t>& out);
CborStatus cbor_write_f64(std::vector<std::uint8_t>& out, double v);
CborStatus cbor_write_array_header(std::vector<std::uint8_t>& out, std::uint64_t count);
CborStatus cbor_write_map_header(std::vector<std::uint8_t>& out, std::uint64_t count);
CborStatus cbor_write_uuid(std::vector<std::uint8_t>& out, const Uuid& u);  // 0x50 and the 16 bytes
CborStatus cbor_write_digest32(std::vector<std::uint8_t>& out, std::span<const std::uint8_t, 32> d);  // 0x58 0x20 ...

// ---- map entries: a text key, then the value ----
CborStatus cbor_write_text_entry(std::vector<std::uint8_t>& out, std::string_view key, std::string_view v);
CborStatus cbor_write_opt_text_entry(std::vector<std::uint8_t>& out, std::string_view key,
                                     const std::optional<std::string>& v);
CborStatus cbor_write_bool_entry(std::vector<std::uint8_t>& out, std::string_view key, bool v);
CborStatus cbor_write_u32_entry(std::vector<std::uint8_t>& out, std::string_view key, std::uint32_t v);
CborStatus cbor_write_u64_entry(std::vector<std::uint8_t>& out, std::string_view key, std::uint64_t v);
CborStatus cbor_write_type_entry(std::vector<std::uint8_t>& out, std::string_view v);  // key "type"
CborStatus cbor_write_collected_at_entry(std::vector<std::uint8_t>& out, UtcTimestamp t);

// The text form of a value written without first building one string: `render` hands its text to
// `sink` in pieces and returns an empty string on success or its failure's message. Up to 255
// bytes are staged and written as one definite-length text; a longer text becomes an
// indefinite-length text (0x7f, definite chunks of whole pieces, 0xff). A rendering failure is
// Custom with its message.
using CborTextSink = std::function<void(std::string_view)>;
CborStatus cbor_collect_text(std::vector<std::uint8_t>& out,
                             const std::function<std::string(const CborTextSink&)>& render);

// ---- declared types ----

// Appends the CBOR encoding of a value of a declared type; on failure the caller discards `out`.
CborStatus write_cbor_checked(std::vector<std::uint8_t>& out, const TypeOps& ops, const void* in);

// Appends one data item to `out`, a buffer the caller keeps and reuses: encoding many values in
// turn (or one large one) then costs no fresh memory after the first. On failure `out` holds the
// bytes it held before.
template <class T>
CborStatus encode_cbor_into(Bytes& out, const T& v) {
  const std::size_t before = out.size();
  auto s = write_cbor_checked(out, ops<T>(), &v);
  if (!s) out.resize(before);
  return s;
}

// The top-level encode: one data item in a new buffer, or the first failure.
template <class T>
std::expected<Bytes, CborEncodeError> encode_cbor(const T& v) {
  Bytes out;
  if (auto s = write_cbor_checked(out, ops<T>(), &v); !s) return std::unexpected(std::move(s.error()));
  return out;
}

}  // namespace qnl_wire
