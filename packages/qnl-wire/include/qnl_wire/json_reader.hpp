#pragma once
// Pull reader over one JSON text.
//
// Positions: errors found at a byte that was looked at but not consumed name that byte
// (`peek_error`); others name the last byte consumed (`error`); an error at the end of the text
// names the last byte; an empty document is line 1 column 0. Columns count bytes from 1.
//
// Nesting: every array or object entered through `enter()` spends one unit of a budget of 128;
// the 128th nested opening bracket fails with "recursion limit exceeded". `ignore_value()` skips
// a value of any depth without spending budget.
//
// Numbers: non-negative integers are u64, negative ones i64; a fraction, an exponent, an integer
// beyond the 64-bit range and `-0` are f64.
//
// Input: `Bytes` checks every string that is read (not skipped) for UTF-8 ("invalid unicode code
// point"); `Text` input is known to be UTF-8 and is not checked.

#include <cstdint>
#include <string>
#include <string_view>

#include "qnl_wire/error.hpp"
#include "qnl_wire/value.hpp"

namespace qnl_wire {

struct Number {
  enum class Kind : std::uint8_t { U64, I64, F64 } kind = Kind::U64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  // "integer `7`", "integer `-1`", "floating point `1.5`".
  std::string found() const;
};

class JsonReader {
 public:
  enum class Input : std::uint8_t { Bytes, Text };
  static constexpr std::uint8_t kDepth = 128;

  explicit JsonReader(std::string_view input, Input mode = Input::Bytes)
      : data_(input.data()), size_(input.size()), mode_(mode) {}

  std::string_view input() const { return {data_, size_}; }
  std::size_t index() const { return index_; }
  Input mode() const { return mode_; }

  // ---- bytes ----
  // Next byte without consuming it, or -1 at the end.
  int peek() const { return index_ < size_ ? static_cast<unsigned char>(data_[index_]) : -1; }
  void eat() { ++index_; }
  int next_char() { return index_ < size_ ? static_cast<unsigned char>(data_[index_++]) : -1; }
  // Skips space, tab, line feed and carriage return; returns the next byte or -1.
  int parse_whitespace() {
    while (index_ < size_) {
      char c = data_[index_];
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++index_;
      } else {
        return static_cast<unsigned char>(c);
      }
    }
    return -1;
  }

  // ---- errors and positions ----
  WireError error(std::string message) const;       // at the last consumed byte
  WireError peek_error(std::string message) const;  // at the byte looked at
  // Gives an error without a position the position of the last consumed byte.
  WireError fix_position(WireError e) const;
  // serde-style description of the value that starts here, against `expected`; consumes scalars.
  WireError peek_invalid_type(std::string_view expected);

  // ---- nesting budget ----
  // Takes one unit before a bracket is consumed ("recursion limit exceeded" at that bracket).
  Status enter() {
    if (--depth_ == 0) return fail(peek_error("recursion limit exceeded"));
    return {};
  }
  void leave() { ++depth_; }
  std::uint8_t remaining_depth() const { return depth_; }

  // ---- tokens ----
  // Rest of a literal after its first byte was consumed ("ull" for null).
  Status parse_ident(std::string_view rest);
  // A string whose opening quote was consumed. The view points into the input when the string
  // has no escapes, else into the reader's scratch buffer (valid until the next string).
  Result<std::string_view> parse_str();
  Status ignore_str();
  // A number starting at the current byte ('-' or a digit).
  Result<Number> parse_number();
  // Skips one whole value of any depth, checking its syntax.
  Status ignore_value();

  // ---- containers (serde_json's SeqAccess / MapAccess steps) ----
  // Before each element; `first` is cleared by the call. False at ']' (not consumed).
  Result<bool> has_next_element(bool& first);
  // Before each key; true when a '"' is next (not consumed). False at '}' (not consumed).
  Result<bool> has_next_key(bool& first);
  Status parse_object_colon();
  // Closing steps after a body: consume ']' / '}' or report what stands there instead.
  Status end_seq();
  Status end_map();
  // End of a whole document: only whitespace may follow ("trailing characters").
  Status end();

  // ---- whole values ----
  // Reads the next value into the buffered tree (spends budget for its arrays and objects).
  Result<Content> parse_content();
  Result<JsonValue> parse_value();
  // A string value (any other value: invalid type against "a string").
  Result<std::string> read_string();

 private:
  struct Pos {
    std::uint64_t line, column;
  };
  Pos position_of(std::size_t i) const;
  Result<Number> parse_integer(bool positive);
  Result<Number> parse_float_tail(std::size_t start, bool positive);
  Status ignore_number();
  Status parse_escape(std::string& out);
  Status ignore_escape();
  Result<std::uint16_t> decode_hex_escape();
  Status check_utf8(std::string_view s);

  const char* data_;
  std::size_t size_;
  std::size_t index_ = 0;
  Input mode_;
  std::uint8_t depth_ = kDepth;
  std::string scratch_;
};

// Whole-document reads: the value, then only whitespace.
Result<Content> parse_content(std::string_view text, JsonReader::Input mode = JsonReader::Input::Bytes);
Result<JsonValue> parse_json(std::string_view text, JsonReader::Input mode = JsonReader::Input::Bytes);

}  // namespace qnl_wire
