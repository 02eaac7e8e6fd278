#pragma once
// A WMI property value as the row readers receive it, and the conversions into row fields.
//
// The WMI client first turns what COM delivered into the kind that the property's declared CIM
// type names (`wmi_value_from_cim`): a uint32 property delivered as the signed -1 becomes the
// unsigned 4294967295, a 64-bit number delivered as text becomes a number, a single value under
// an array type a one-element array. The field conversions then accept or refuse that kind:
//
//   wmi_field_u32(WmiValue::signed_int(WmiValue::Kind::I32, -1))
//       // invalid value: integer `-1`, expected u32
//   wmi_field_bool(WmiValue::null())  // invalid type: Option value, expected a boolean

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "qnl_hostinfo/wmi_error.hpp"
#include "qnl_platform/machine.hpp"

namespace qnl_hostinfo {

struct WmiValue {
  enum class Kind : std::uint8_t {
    Empty, Null, Text, I8, I16, I32, I64, F32, F64, Bool, U8, U16, U32, U64, Array,
    Unknown,  // an interface reference
    Object,   // an embedded object
  };
  Kind kind = Kind::Null;
  std::string text;  // Text; what an Unknown or Object shows of itself
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double f = 0;
  bool b = false;
  std::vector<WmiValue> items;

  static WmiValue empty() { return WmiValue{Kind::Empty}; }
  static WmiValue null() { return WmiValue{Kind::Null}; }
  static WmiValue of_text(std::string t) { return WmiValue{Kind::Text, std::move(t)}; }
  static WmiValue signed_int(Kind k, std::int64_t v) { return WmiValue{k, {}, v}; }
  static WmiValue unsigned_int(Kind k, std::uint64_t v) { return WmiValue{k, {}, 0, v}; }
  static WmiValue real(Kind k, double v) { return WmiValue{k, {}, 0, 0, v}; }
  static WmiValue boolean(bool v) { return WmiValue{Kind::Bool, {}, 0, 0, 0, v}; }
  static WmiValue array(std::vector<WmiValue> v) { return WmiValue{Kind::Array, {}, 0, 0, 0, false, std::move(v)}; }
  static WmiValue object(Kind k, std::string shown) { return WmiValue{k, std::move(shown)}; }

  bool is_absent() const { return kind == Kind::Empty || kind == Kind::Null; }
  // What a refusal names as found: "unit value", "Option value", "sequence", string "x",
  // integer `-1`, floating point `1.5`, boolean `true`.
  std::string found() const;
  // The debug form of an interface reference or embedded object: Unknown(...), Object(...).
  std::string debug() const;

  friend bool operator==(const WmiValue&, const WmiValue&) = default;
};

// The value of a property with the kind its declared CIM type names, or the client's conversion
// failure (a number text that does not parse, a VARIANT of a type the CIM type cannot come as,
// invalid UTF-16).
std::expected<WmiValue, WmiQueryError> wmi_value_from_cim(const qnl_platform::CimValue& value);

// Field conversions (a required field's rules; an optional field reads Empty and Null as absent
// before it gets here). Refusals: "invalid type: {found}, expected {a string|u32|u16|a
// boolean|a sequence}", "invalid value: {found}, expected {u32|u16}" for a number out of range,
// "Invalid variant {debug} during deserialization" for an interface or embedded object.
std::expected<std::string, WmiQueryError> wmi_field_text(const WmiValue& v);
std::expected<std::uint32_t, WmiQueryError> wmi_field_u32(const WmiValue& v);
std::expected<std::uint16_t, WmiQueryError> wmi_field_u16(const WmiValue& v);
std::expected<bool, WmiQueryError> wmi_field_bool(const WmiValue& v);
std::expected<std::vector<std::string>, WmiQueryError> wmi_field_text_list(const WmiValue& v);
std::expected<std::vector<std::uint32_t>, WmiQueryError> wmi_field_u32_list(const WmiValue& v);

}  // namespace qnl_hostinfo
