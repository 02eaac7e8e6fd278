#pragma once
// The failure of a WMI query or of reading a returned value into a row field. Each kind has a fixed
// text, which collectors put after ": " in their own messages ("Win32_Processor query failed: ...").
//
//   WmiQueryError::hresult(0x8004100E).message()   // "HRESULT Call failed with: 0x8004100E"
//   WmiQueryError::null_object().message()          // "Null pointer was sent as part of query result"

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace qnl_hostinfo {

class WmiQueryError {
 public:
  enum class Kind : std::uint8_t {
    HResult,                 // a WMI or COM call failed
    Parse,                   // a number or date-time text that does not parse (the parser's text)
    AmbiguousLocalTime,      // "Cannot parse a non unique local timestamp"
    UnimplementedVariant,    // a VARIANT type without a conversion
    InvalidBool,             // a VARIANT_BOOL that is neither true nor false
    InvalidUtf16,            // a text with a lone surrogate
    TooShort,                // a text shorter than the 21 characters it must have
    WrongLength,             // a text that is not exactly 25 characters long
    LengthTooLong,           // a length too large to convert
    NoResults,               // no result where one was required
    NullObject,              // the enumerator handed over a null object
    UnimplementedArrayItem,  // an array element of a type without a conversion
    InvalidVariant,          // an embedded object or interface where a field wants a value
    Message,                 // identifier checks, value conversions: the message itself
  };

  static WmiQueryError hresult(std::int32_t hr);
  static WmiQueryError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
  static WmiQueryError ambiguous_local_time() { return {Kind::AmbiguousLocalTime, ""}; }
  static WmiQueryError unimplemented_variant(std::uint16_t vt);
  static WmiQueryError invalid_bool(std::int16_t value);
  static WmiQueryError invalid_utf16() { return {Kind::InvalidUtf16, ""}; }
  static WmiQueryError too_short(std::string_view text);
  static WmiQueryError wrong_length(std::string_view text);
  static WmiQueryError length_too_long(std::uint64_t length);
  static WmiQueryError no_results() { return {Kind::NoResults, ""}; }
  static WmiQueryError null_object() { return {Kind::NullObject, ""}; }
  static WmiQueryError unimplemented_array_item() { return {Kind::UnimplementedArrayItem, ""}; }
  // "Invalid variant {debug} during deserialization".
  static WmiQueryError invalid_variant(std::string_view debug);
  static WmiQueryError message(std::string text) { return {Kind::Message, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The HRESULT of an HResult error (0 for a success that delivered nothing).
  std::int32_t code() const { return code_; }
  std::string message() const;

  friend bool operator==(const WmiQueryError&, const WmiQueryError&) = default;

 private:
  WmiQueryError(Kind kind, std::string text, std::int32_t code = 0) : kind_(kind), text_(std::move(text)), code_(code) {}

  Kind kind_;
  std::string text_;
  std::int32_t code_ = 0;
};

inline std::string to_string(const WmiQueryError& e) { return e.message(); }
inline std::ostream& operator<<(std::ostream& os, const WmiQueryError& e) { return os << e.message(); }

}  // namespace qnl_hostinfo
