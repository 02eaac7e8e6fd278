#pragma once
// A small DER reader and writer for the few structures the crypto layer handles itself
// (SubjectPublicKeyInfo, RSAPublicKey, ECDSA-Sig-Value). Definite lengths only; every read is
// bounds-checked and fails with a `DerError` rather than trusting a length.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace foundation {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

struct DerError {
  std::string message;
  friend bool operator==(const DerError&, const DerError&) = default;
};
inline std::string to_string(const DerError& e) { return e.message; }

template <class T>
using DerResult = std::expected<T, DerError>;

namespace der_tag {
inline constexpr std::uint8_t kInteger = 0x02;
inline constexpr std::uint8_t kBitString = 0x03;
inline constexpr std::uint8_t kOctetString = 0x04;
inline constexpr std::uint8_t kNull = 0x05;
inline constexpr std::uint8_t kOid = 0x06;
inline constexpr std::uint8_t kSequence = 0x30;
}  // namespace der_tag

// Reads consecutive elements from a byte view. Only single-byte tags are understood.
class DerReader {
 public:
  explicit DerReader(ByteView data) : data_(data) {}

  bool empty() const { return data_.empty(); }
  std::size_t remaining() const { return data_.size(); }
  // The tag of the next element, or nothing at the end.
  std::optional<std::uint8_t> peek_tag() const;

  // Reads one element that must carry `tag` and answers its contents.
  DerResult<ByteView> read(std::uint8_t tag);
  // A SEQUENCE, as a reader over its contents.
  DerResult<DerReader> read_sequence();
  // A non-negative INTEGER in minimal form, as big-endian bytes without leading zeros (zero is the
  // single byte 00).
  DerResult<Bytes> read_unsigned_integer();
  // An OBJECT IDENTIFIER as its arcs.
  DerResult<std::vector<std::uint64_t>> read_oid();
  DerResult<void> read_null();
  // A BIT STRING without unused bits, as its content bytes.
  DerResult<ByteView> read_bit_string();

 private:
  ByteView data_;
};

// DER writers: each answers one complete element.
Bytes der_element(std::uint8_t tag, ByteView contents);
// The element of several already-encoded elements, concatenated.
Bytes der_sequence(std::initializer_list<ByteView> elements);
// A non-negative INTEGER from big-endian bytes (leading zeros dropped, 00 added for a set top bit).
Bytes der_unsigned_integer(ByteView big_endian);
// Fails on fewer than two arcs, a first arc above 2 or a second arc of 40 or more under 0 and 1.
DerResult<Bytes> der_oid(std::span<const std::uint64_t> arcs);
Bytes der_null();
Bytes der_bit_string(ByteView bits);

// Dotted text of an OID ("1.2.840.10045.2.1").
std::string oid_to_string(std::span<const std::uint64_t> arcs);

}  // namespace foundation
