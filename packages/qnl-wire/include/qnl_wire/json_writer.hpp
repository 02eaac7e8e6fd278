#pragma once
// JSON text writer, compact or pretty.
//
// Compact: no whitespace anywhere. Pretty: two spaces per level, ": " after keys, each entry on
// its own line, empty containers written "{}" / "[]" on one line, no trailing newline.
// Strings: '"' and '\\' escaped, control characters as \b \t \n \f \r or \u00xx (lower-case hex),
// everything else (solidus, DEL, non-ASCII) as its bytes. Floats: shortest text that reads back
// to the same number, with a decimal point or exponent ("1.0", "1e20", "1.5e-7"); non-finite
// floats are written as null.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_wire/value.hpp"

namespace qnl_wire {

class JsonWriter {
 public:
  enum class Style : std::uint8_t { Compact, Pretty };

  explicit JsonWriter(std::string& out, Style style = Style::Compact) : out_(out), style_(style) {}

  Style style() const { return style_; }
  std::string& out() { return out_; }

  void begin_object();
  // The key of the next member; its value follows with one of the value calls.
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);
  void string(std::string_view v);
  // A value already in JSON form (written as it stands, after the separator).
  void raw(std::string_view json);
  void value(const JsonValue& v);

 private:
  void before_value();
  void indent();

  struct Frame {
    bool array;
    bool has_entry;
  };
  std::string& out_;
  Style style_;
  std::vector<Frame> frames_;
};

// Appends `s` as a JSON string literal (with quotes).
void write_json_string(std::string& out, std::string_view s);
// Appends the JSON text of a finite float ("1.0", "1e20"), or "null" when it is not finite.
void write_json_f64(std::string& out, double v);

std::string to_json_text(const JsonValue& v, JsonWriter::Style style = JsonWriter::Style::Compact);
std::string to_json_text(const Content& v, JsonWriter::Style style = JsonWriter::Style::Compact);

}  // namespace qnl_wire
