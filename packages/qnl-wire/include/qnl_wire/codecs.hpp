#pragma once
// Scalar text codecs: base64 / base64url, hex, RFC 3339 timestamps, UUID, ULID.
// Every decoder returns its failure as a plain message text (the wire readers wrap it as a
// custom error with the reader's position).

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qnl_wire {

using Bytes = std::vector<std::uint8_t>;
template <class T>
using TextResult = std::expected<T, std::string>;

// ---- base64 ----
// Standard alphabet with '=' padding (required and canonical when decoding).
std::string base64_encode(std::span<const std::uint8_t> bytes);
TextResult<Bytes> base64_decode(std::string_view text);
// URL-safe alphabet ('-', '_') without padding; decoding refuses '=', foreign characters, a
// lone final character and non-zero unused bits: "Invalid symbol {byte}, offset {i}.",
// "Invalid input length: {n}", "Invalid last symbol {byte}, offset {i}.", "Invalid padding".
std::string base64url_encode(std::span<const std::uint8_t> bytes);
TextResult<Bytes> base64url_decode(std::string_view text);

// ---- hex ----
std::string hex_encode(std::span<const std::uint8_t> bytes);  // lower case
// Either case; "Odd number of digits", "Invalid character 'x' at position {i}".
TextResult<Bytes> hex_decode(std::string_view text);

// ---- timestamps ----
// A UTC instant: seconds since 1970-01-01T00:00:00Z and nanoseconds; `nanos` reaches
// 1'000'000'000 or more only on a leap second (then `seconds` is the :59 second).
struct UtcTimestamp {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  friend auto operator<=>(const UtcTimestamp&, const UtcTimestamp&) = default;
};

struct CivilTime {
  std::int64_t year;
  unsigned month, day, hour, minute, second;
  std::uint32_t nanos;  // below 1e9; second is 60 for a leap second
};
CivilTime to_civil(UtcTimestamp t);
// Builds an instant from calendar fields (second 60 gives a leap second); no range checks.
UtcTimestamp from_civil(std::int64_t year, unsigned month, unsigned day, unsigned hour,
                        unsigned minute, unsigned second, std::uint32_t nanos);

enum class OffsetStyle : std::uint8_t { Z, PlusZero };  // "Z" or "+00:00"
// YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits only when the sub-second part is not
// zero, then "Z" (or "+00:00"). Years outside 0..9999 carry a sign and at least four digits.
std::string format_rfc3339(UtcTimestamp t, OffsetStyle offset = OffsetStyle::Z);
// RFC 3339 with any offset ('T', 't' or a space between date and time; "Z", "z", "UTC" in any
// case, or +hh:mm; whitespace before the offset and at the end). Failures: "input is out of
// range" (a field, an offset of a day or more, or a calendar date that does not exist),
// "input contains invalid characters", "premature end of input", "trailing input".
TextResult<UtcTimestamp> parse_rfc3339(std::string_view text);
UtcTimestamp utc_now();

// ---- UUID ----
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};
std::string format_uuid(const Uuid& u);  // 36 characters, lower case, hyphenated
// Simple (32 hex), hyphenated, braced or "urn:uuid:" forms, either case. Failures:
// "invalid character: found `c` at i", "invalid length: expected length 32 for simple format,
// found n", "invalid group count: expected 5, found n", "invalid group length in group g:
// expected e, found n", "failed to parse a UUID".
TextResult<Uuid> parse_uuid(std::string_view text);
TextResult<Uuid> uuid_from_bytes(std::span<const std::uint8_t> b);  // exactly 16 bytes
Uuid uuid_v4();
Uuid uuid_v7();

// ---- ULID ----
struct Ulid {
  unsigned __int128 value = 0;
  friend auto operator<=>(const Ulid&, const Ulid&) = default;
};
std::string format_ulid(const Ulid& u);  // 26 characters, Crockford base32, upper case
// 26 characters of "0123456789ABCDEFGHJKMNPQRSTVWXYZ", either case: "invalid length",
// "invalid character".
TextResult<Ulid> parse_ulid(std::string_view text);
Ulid ulid_new();  // current time in milliseconds and 80 random bits

// ---- semantic versions (Semantic Versioning 2.0.0) ----
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-separated pre-release identifiers, empty for none
  std::string build;  // dot-separated build metadata, empty for none
  friend bool operator==(const SemVer&, const SemVer&) = default;
};
std::string format_semver(const SemVer& v);
// Failures: "empty string, expected a semver version", "unexpected end of input while parsing
// {part}", "unexpected character 'c' while parsing {part}", "unexpected character 'c' after
// {part}", "invalid leading zero in {part}", "value of {part} exceeds u64::MAX", "empty
// identifier segment in {part}"; {part} is "major version number", "minor version number",
// "patch version number", "pre-release identifier" or "build metadata".
TextResult<SemVer> parse_semver(std::string_view text);

// Random bytes from the operating system.
void fill_random(std::span<std::uint8_t> out);

// Appends the UTF-8 encoding of the code point `cp` (at most U+10FFFF) to `out`.
void append_utf8(std::string& out, char32_t cp);
// Whether `s` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool valid_utf8(std::string_view s);

}  // namespace qnl_wire
