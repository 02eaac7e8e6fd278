#pragma once
// The TOML document as a buffered value, and where each of its values stands in the text.

#include <cstdint>
#include <string_view>
#include <vector>

#include "qnl_wire/error.hpp"
#include "qnl_wire/toml_document.hpp"
#include "qnl_wire/value.hpp"

namespace qnl_wire::detail {

// A place in the text: line and column from 1 (0: not known), and where the value ends.
struct TomlSpot {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;
};

// The places of a buffered value: its own, and for a table the places of its keys and values
// (in the order of `Content::Map`), for an array those of its elements.
struct TomlPositions {
  TomlSpot at;
  std::vector<TomlSpot> keys;
  std::vector<TomlPositions> items;
};

// How date-times reach the records: as their RFC 3339 text, or as a table of one entry whose
// key is "$__toml_private_datetime" and whose value is the text (so that no string field takes
// a date-time).
enum class TomlDates : std::uint8_t { Text, PrivateTable };

// Parses the whole document; tables keep their document order. `positions`, when given, is
// filled with the places of the result.
Result<Content> parse_toml_tree(std::string_view text, TomlDates dates, TomlPositions* positions);

}  // namespace qnl_wire::detail
