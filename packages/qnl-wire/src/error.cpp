#include "qnl_wire/error.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "qnl_error/error.hpp"

namespace qnl_wire {

std::string WireError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string found_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_signed(std::int64_t v) { return "integer `" + std::to_string(v) + "`"; }
std::string found_float(double v) { return "floating point `" + float_message_text(v) + "`"; }

std::string found_str(std::string_view v) { return "string " + qnl_error::debug_quoted(v); }

std::string float_message_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then laid out in plain decimal notation.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  auto epos = s.find('e');
  std::string digits;
  for (char c : s.substr(0, epos))
    if (c != '.') digits += c;
  int exp = 0;
  std::from_chars(s.data() + epos + 1 + (s[epos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  // value = 0.d1d2d3... * 10^(exp+1)
  int point = exp + 1;
  std::string out = neg ? "-" : "";
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, point);
    out += '.';
    out += digits.substr(point);
  }
  return out;
}

WireError custom_error(std::string message) { return WireError{std::move(message)}; }

WireError invalid_type(std::string_view found, std::string_view expected) {
  std::string m = "invalid type: ";
  m += found;
  m += ", expected ";
  m += expected;
  return WireError{std::move(m)};
}

WireError invalid_value(std::string_view found, std::string_view expected) {
  std::string m = "invalid value: ";
  m += found;
  m += ", expected ";
  m += expected;
  return WireError{std::move(m)};
}

WireError invalid_length(std::size_t len, std::string_view expected) {
  std::string m = "invalid length " + std::to_string(len) + ", expected ";
  m += expected;
  return WireError{std::move(m)};
}

WireError missing_field(std::string_view name) {
  return WireError{"missing field `" + std::string(name) + "`"};
}

WireError duplicate_field(std::string_view name) {
  return WireError{"duplicate field `" + std::string(name) + "`"};
}

std::string one_of(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 1) {
    out += '`';
    out += names[0];
    out += '`';
  } else if (names.size() == 2) {
    out += '`';
    out += names[0];
    out += "` or `";
    out += names[1];
    out += '`';
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) out += ", ";
      out += '`';
      out += names[i];
      out += '`';
    }
  }
  return out;
}

WireError unknown_variant(std::string_view v, std::span<const std::string_view> names) {
  std::string m = "unknown variant `";
  m += v;
  if (names.empty()) {
    m += "`, there are no variants";
  } else {
    m += "`, expected ";
    m += one_of(names);
  }
  return WireError{std::move(m)};
}

WireError unknown_field(std::string_view f, std::span<const std::string_view> names) {
  std::string m = "unknown field `";
  m += f;
  if (names.empty()) {
    m += "`, there are no fields";
  } else {
    m += "`, expected ";
    m += one_of(names);
  }
  return WireError{std::move(m)};
}

}  // namespace qnl_wire
