#include "qnl_hostinfo/wmi_error.hpp"

#include <cstdio>

#include "qnl_error/diagnostic.hpp"

namespace qnl_hostinfo {

namespace {
// "0x" and upper-case digits without padding ("0x8004100E", "0x0").
std::string hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}
}  // namespace

WmiQueryError WmiQueryError::hresult(std::int32_t hr) {
  return {Kind::HResult, "HRESULT Call failed with: " + hex(static_cast<std::uint32_t>(hr)), hr};
}

WmiQueryError WmiQueryError::unimplemented_variant(std::uint16_t vt) {
  return {Kind::UnimplementedVariant, "Converting from variant type " + hex(vt) + " is not implemented yet"};
}

WmiQueryError WmiQueryError::invalid_bool(std::int16_t value) {
  return {Kind::InvalidBool, "Invalid bool value: " + hex(static_cast<std::uint16_t>(value))};
}

WmiQueryError WmiQueryError::too_short(std::string_view text) {
  return {Kind::TooShort, "Expected " + qnl_error::diag_quote(text) + " to be at least 21 chars"};
}

WmiQueryError WmiQueryError::wrong_length(std::string_view text) {
  return {Kind::WrongLength, "Expected " + qnl_error::diag_quote(text) + " to be at 25 chars"};
}

WmiQueryError WmiQueryError::length_too_long(std::uint64_t length) {
  return {Kind::LengthTooLong, "Length " + std::to_string(length) + " was too long to convert"};
}

WmiQueryError WmiQueryError::invalid_variant(std::string_view debug) {
  return {Kind::InvalidVariant, "Invalid variant " + std::string(debug) + " during deserialization"};
}

std::string WmiQueryError::message() const {
  switch (kind_) {
    case Kind::AmbiguousLocalTime: return "Cannot parse a non unique local timestamp";
    case Kind::InvalidUtf16: return "invalid utf-16: lone surrogate found";
    case Kind::NoResults: return "No results returned";
    case Kind::NullObject: return "Null pointer was sent as part of query result";
    case Kind::UnimplementedArrayItem: return "Unimplemeted array item in query";
    default: return text_;
  }
}

}  // namespace qnl_hostinfo
