#pragma once
// The one failure value of every wire read: a message and, once known, the line and column
// (column in bytes, both from 1) where reading stopped. Line 0 means "no position yet".
// The helpers below compose the standard texts ("invalid type: {found}, expected {exp}", ...).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace qnl_wire {

struct WireError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;

  bool has_position() const { return line != 0; }
  // "{message} at line {line} column {column}", or the message alone without a position.
  std::string text() const;

  friend bool operator==(const WireError&, const WireError&) = default;
};

// For qnl_error::Error::from(...).
inline std::string to_string(const WireError& e) { return e.text(); }

template <class T>
using Result = std::expected<T, WireError>;
using Status = std::expected<void, WireError>;

inline std::unexpected<WireError> fail(WireError e) { return std::unexpected(std::move(e)); }

// ---- descriptions of a value found ("found" part of invalid-type / invalid-value texts) ----
std::string found_bool(bool v);            // boolean `true`
std::string found_unsigned(std::uint64_t v);  // integer `7`
std::string found_signed(std::int64_t v);     // integer `-1`
std::string found_float(double v);         // floating point `1.5`
std::string found_str(std::string_view v);  // string "x" (escaped as a debug string)
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_seq = "sequence";
inline constexpr std::string_view found_map = "map";
inline constexpr std::string_view found_unit_variant = "unit variant";
inline constexpr std::string_view found_newtype_variant = "newtype variant";
inline constexpr std::string_view found_tuple_variant = "tuple variant";
inline constexpr std::string_view found_struct_variant = "struct variant";
inline constexpr std::string_view found_bytes = "byte array";

// Float text used in messages: plain decimal, always with a decimal point when finite
// ("1.0", "0.0000001", "NaN", "inf").
std::string float_message_text(double v);

// ---- composed errors (without position) ----
WireError custom_error(std::string message);
WireError invalid_type(std::string_view found, std::string_view expected);
WireError invalid_value(std::string_view found, std::string_view expected);
WireError invalid_length(std::size_t len, std::string_view expected);
WireError missing_field(std::string_view name);
WireError duplicate_field(std::string_view name);
// "unknown variant `v`, expected `a`" / "`a` or `b`" / "one of `a`, `b`, `c`";
// "unknown variant `v`, there are no variants" for an empty list.
WireError unknown_variant(std::string_view v, std::span<const std::string_view> names);
WireError unknown_field(std::string_view f, std::span<const std::string_view> names);
// The "expected ..." list alone: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);

}  // namespace qnl_wire
