#pragma once
// TOML documents read into declared records, and records written as TOML text.
//
//   auto m = qnl_wire::read_toml_document<Manifest>(text);
//   if (!m) log(m.error().text());   // "TOML parse error at line 4, column 9" + the line + the message
//   auto text = qnl_wire::to_toml(*m); // Result<std::string>
//
// Reading goes through the record engine (the same tables as every JSON path) with the value
// forms of TOML documents:
// - keys and words match exactly; a key that names no field is skipped with its whole value;
// - a record reads from a table or from an array of its values in declaration order (elements
//   past the last field are ignored; inside a type-tagged table, where the table is buffered,
//   they are refused);
// - a word enum reads from its word or from a one-entry table whose value is an empty table or
//   an empty array ("expected empty table" / "expected empty array" otherwise);
// - a date-time reaches the records as a one-entry table keyed "$__toml_private_datetime"
//   holding its TOML text, so every string field refuses it ("invalid type: map, expected a
//   string") while a date-time under a skipped key costs nothing.
// The error names the condition, the keys from the root to the failing value (array elements add
// none), the line and column of that value (of the table for a fault found at its end, such as a
// missing field; of a type-tagged table for anything inside it) and keeps the text for rendering.
//
// Writing (`to_toml`) takes the record's own order: keys in declaration order, a table's trailing
// tables and arrays of tables as sections, everything before them inline. An absent optional
// member of a table is left out; a null anywhere else ("unsupported None value") and an unsigned
// integer above 9223372036854775807 ("out-of-range value for u64 type") cannot be written, and
// the write then gives that failure and no text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_wire/record.hpp"

namespace qnl_wire {

// The key of the one-entry table that stands for a date-time (its value: the date-time's text).
inline constexpr std::string_view kTomlDateTimeKey = "$__toml_private_datetime";

struct TomlReadError {
  std::string message;
  // The keys from the root table down to the failing value.
  std::vector<std::string> keys;
  // Of the failing value, from 1 (column in characters of its line); 0 when not known.
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  // How many characters the value spans on its line (at least 1 where a position is known).
  std::uint64_t width = 0;
  // The whole document.
  std::string source;

  // The keys joined by ".".
  std::string key_path() const;
  // With a position: "TOML parse error at line L, column C", a gutter line, the numbered source
  // line, carets under the value, then the message; each line ended by a line feed. Without one:
  // the message, then "in `a.b`" when there are keys.
  std::string text() const;

  friend bool operator==(const TomlReadError&, const TomlReadError&) = default;
};

inline std::string to_string(const TomlReadError& e) { return e.text(); }

template <class T>
using TomlResult = std::expected<T, TomlReadError>;

// Reads the whole document into `out` through `ops`.
std::expected<void, TomlReadError> read_toml_into(std::string_view text, const TypeOps& ops, void* out);
// The TOML text of a value whose form is a table.
Result<std::string> write_toml(const TypeOps& ops, const void* in);

template <class T>
TomlResult<T> read_toml_document(std::string_view text) {
  T out{};
  if (auto s = read_toml_into(text, ops<T>(), &out); !s) return std::unexpected(std::move(s.error()));
  return out;
}

template <class T>
Result<std::string> to_toml(const T& v) {
  return write_toml(ops<T>(), &v);
}

}  // namespace qnl_wire
