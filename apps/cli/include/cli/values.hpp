#pragma once
// Value types of the command line and the converters that turn one word into a value. A converter
// either returns the value or says why the word was refused; the parser frames that reason in its
// invalid-value error.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace cli {

// An IPv4 or IPv6 address literal (no brackets, port or zone).
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four
  std::string to_string() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// An absolute URL; `href` is its text.
struct Url {
  std::string href;
  friend bool operator==(const Url&, const Url&) = default;
};

// The index of an enumerated value in its type's list of values.
struct EnumValue {
  std::size_t index = 0;
  friend bool operator==(const EnumValue&, const EnumValue&) = default;
};

// Every kind of value a parse result holds. Text is std::string, a filesystem path
// std::filesystem::path, a flag bool, a count std::uint8_t; unsigned sizes are std::uint64_t.
using Value = std::variant<std::string, std::filesystem::path, bool, std::uint8_t, std::uint16_t,
                           std::int64_t, std::uint64_t, IpAddress, Url, EnumValue>;

// One accepted value of a listed type, with its optional help.
struct PossibleValue {
  std::string name;
  std::string help;
};

// Why a word was refused.
struct ValueError {
  enum class Kind {
    Reason,        // `reason` explains it
    NotPossible,   // the word is none of the possible values (listed types)
    MissingValue,  // an empty word where a value is required (paths)
    InvalidUtf8,   // the word is not valid UTF-8
  };
  Kind kind = Kind::Reason;
  std::string reason;
};

using Converter = std::function<std::expected<Value, ValueError>(std::string_view)>;

// How the values of one argument are read.
struct ValueParser {
  Converter convert;
  // Listed types only: the accepted values in order; help lists them and errors name them.
  std::vector<PossibleValue> possible;
};

bool is_valid_utf8(std::string_view s);

namespace values {

// Any valid UTF-8 text, also empty.
ValueParser text();
// Any non-empty word, taken as a path of the operating system (not checked for UTF-8).
ValueParser path();
// Decimal integers. The range-limited ones read a signed 64-bit number first, then check the
// range ("<n> is not in 0..=65535"); the unsigned ones refuse a minus sign as an invalid digit.
ValueParser u16_integer();
ValueParser i64_integer();
ValueParser u64_integer();
// IPv4 dotted-decimal or IPv6 text form.
ValueParser ip_address();
// An absolute URL, any scheme.
ValueParser url();
// A listed type: the word must equal one of `possible` exactly; the value is its index.
ValueParser listed(std::vector<PossibleValue> possible);
// A named-text type: the word must equal one of `names` exactly, else "Matching variant not
// found"; the names are not listed by the parser.
ValueParser named(std::vector<std::string> names);

}  // namespace values

// The integer readers behind the converters, exposed for their callers and tests. Errors are the
// reason texts ("invalid digit found in string", ...).
std::expected<std::int64_t, std::string> read_i64(std::string_view word);
std::expected<std::uint64_t, std::string> read_u64(std::string_view word);
std::expected<IpAddress, std::string> read_ip_address(std::string_view word);

// Parses `text` as an absolute URL (WHATWG rules, any scheme) and returns its serialisation, or
// the URL parser's reason ("relative URL without a base", "invalid port number", ...).
std::expected<std::string, std::string> parse_absolute_url(std::string_view text);

}  // namespace cli
