#pragma once
// The project's DER reader and writer (ITU-T X.690 distinguished encoding), for the structures
// handled here rather than by the crypto library: SubjectPublicKeyInfo, RSAPublicKey,
// ECDSA-Sig-Value, and the X.509, PKCS #10 and CMS structures of the SCEP client. Definite
// lengths only; every read is bounds-checked and fails with a `DerError` rather than trusting a
// length. Only single-byte tags (tag numbers below 31) are understood.
//
//   DerReader r(der);
//   auto seq = r.read_sequence();                 // SEQUENCE { ... }
//   if (!seq || !r.finish()) ...                  // strict: nothing may follow
//   auto members = seq->read_set_of();            // SET OF, members in DER order, no duplicates
//   auto inner = seq->read_explicit(0);           // [0] EXPLICIT ...
//   auto set = der_set_of({a, b});                // sorted by encoding, duplicates refused

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
inline constexpr std::uint8_t kUtf8String = 0x0c;
inline constexpr std::uint8_t kPrintableString = 0x13;
inline constexpr std::uint8_t kIa5String = 0x16;
inline constexpr std::uint8_t kUtcTime = 0x17;
inline constexpr std::uint8_t kGeneralizedTime = 0x18;
inline constexpr std::uint8_t kSequence = 0x30;
inline constexpr std::uint8_t kSet = 0x31;
// [n] with the constructed bit (EXPLICIT, or IMPLICIT over a constructed type) or without it.
constexpr std::uint8_t context(std::uint8_t n, bool constructed = true) {
  return static_cast<std::uint8_t>(0x80 | (constructed ? 0x20 : 0) | (n & 0x1f));
}
}  // namespace der_tag

// One element as read: its tag, its contents and its whole encoding (tag and length included).
struct DerElement {
  std::uint8_t tag = 0;
  ByteView contents;
  ByteView encoding;
};

// A calendar time of UTCTime or GeneralizedTime, always in UTC ("Z"), whole seconds.
struct DerTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  friend bool operator==(const DerTime&, const DerTime&) = default;
};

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
  // Any element.
  DerResult<DerElement> read_any();
  // The next element when it carries `tag`; nothing (and nothing consumed) otherwise.
  DerResult<std::optional<ByteView>> read_optional(std::uint8_t tag);
  // [n] EXPLICIT: a reader over the one element inside (which must fill the tag's contents).
  DerResult<DerReader> read_explicit(std::uint8_t n);
  // A SET (or, given `tag`, an IMPLICIT-tagged SET) OF: the members' whole encodings, put into
  // DER order (ascending by encoding); two identical members are refused.
  DerResult<std::vector<ByteView>> read_set_of(std::uint8_t tag = der_tag::kSet);
  // An INTEGER's content octets as they are (two's complement, minimal form checked).
  DerResult<ByteView> read_integer_bytes();
  DerResult<ByteView> read_octet_string();
  // Each character checked against the type's alphabet.
  DerResult<std::string> read_printable_string();
  DerResult<std::string> read_ia5_string();
  DerResult<std::string> read_utf8_string();
  // "YYMMDDHHMMSSZ" (years 1950 to 2049) and "YYYYMMDDHHMMSSZ".
  DerResult<DerTime> read_utc_time();
  DerResult<DerTime> read_generalized_time();
  // Fails with "trailing data after DER element" unless everything was read.
  DerResult<void> finish() const;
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
Bytes der_octet_string(ByteView bytes);
// The value checks: PrintableString takes letters, digits and " '()+,-./:=?"; IA5String takes
// bytes below 0x80; UTF8String must be valid UTF-8. The error names the first bad byte.
DerResult<Bytes> der_printable_string(std::string_view text);
DerResult<Bytes> der_ia5_string(std::string_view text);
DerResult<Bytes> der_utf8_string(std::string_view text);
// UTCTime takes the years 1950 to 2049, GeneralizedTime the years 0 to 9999.
DerResult<Bytes> der_utc_time(const DerTime& t);
DerResult<Bytes> der_generalized_time(const DerTime& t);
// [n] EXPLICIT around one complete element.
Bytes der_explicit(std::uint8_t n, ByteView element);
// The element of already-encoded elements, concatenated (a vector of them).
Bytes der_sequence_of(std::span<const Bytes> elements);
// SET OF: members sorted by their encodings (X.690); two identical members are refused. `tag`
// gives an IMPLICIT-tagged SET OF ([0] of signed attributes, certificates).
DerResult<Bytes> der_set_of(std::span<const Bytes> members, std::uint8_t tag = der_tag::kSet);
// Whether `a` sorts before `b` as SET OF members.
bool der_set_order_less(ByteView a, ByteView b);

// Dotted text of an OID ("1.2.840.10045.2.1").
std::string oid_to_string(std::span<const std::uint64_t> arcs);

}  // namespace foundation
