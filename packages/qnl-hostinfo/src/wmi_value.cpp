#include "qnl_hostinfo/wmi_value.hpp"

#include <cerrno>
#include <cstdlib>
#include <limits>

#include "qnl_platform/cim.hpp"
#include "qnl_platform/utf16.hpp"
#include "qnl_wire/error.hpp"

namespace qnl_hostinfo {

namespace {

namespace cim = qnl_platform::cim;
using K = WmiValue::Kind;
using Out = std::expected<WmiValue, WmiQueryError>;

// VARIANT types of what a recorded or live value carries, for the "not implemented" text.
constexpr std::uint16_t kVtR8 = 0x5;
constexpr std::uint16_t kVtBstr = 0x8;
constexpr std::uint16_t kVtBool = 0xB;
constexpr std::uint16_t kVtI8 = 0x14;
constexpr std::uint16_t kVtUi8 = 0x15;

std::uint16_t vt_of(const qnl_platform::CimValue& v) {
  if (std::holds_alternative<bool>(v.value)) return kVtBool;
  if (std::holds_alternative<std::int64_t>(v.value)) return kVtI8;
  if (std::holds_alternative<std::uint64_t>(v.value)) return kVtUi8;
  if (std::holds_alternative<double>(v.value)) return kVtR8;
  return kVtBstr;
}

struct IntType {
  K kind;
  unsigned bits;
  bool is_signed;
};

std::optional<IntType> int_type(std::uint32_t base) {
  switch (base) {
    case cim::kSint8: return IntType{K::I8, 8, true};
    case cim::kUint8: return IntType{K::U8, 8, false};
    case cim::kSint16: return IntType{K::I16, 16, true};
    case cim::kUint16:
    case cim::kChar16: return IntType{K::U16, 16, false};
    case cim::kSint32: return IntType{K::I32, 32, true};
    case cim::kUint32: return IntType{K::U32, 32, false};
    case cim::kSint64: return IntType{K::I64, 64, true};
    case cim::kUint64: return IntType{K::U64, 64, false};
    default: return std::nullopt;
  }
}

// A number that COM delivered, held as a sign and a magnitude.
struct Number {
  bool negative = false;
  std::uint64_t magnitude = 0;
};

// Decimal text of a 64-bit number as WMI delivers it.
std::expected<Number, WmiQueryError> parse_number(std::string_view s, bool is_signed) {
  if (s.empty()) return std::unexpected(WmiQueryError::parse("cannot parse integer from empty string"));
  Number n;
  std::string_view digits = s;
  if (digits[0] == '+' || (is_signed && digits[0] == '-')) {
    n.negative = digits[0] == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return std::unexpected(WmiQueryError::parse("invalid digit found in string"));
  }
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(WmiQueryError::parse("invalid digit found in string"));
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
      return std::unexpected(WmiQueryError::parse(n.negative ? "number too small to fit in target type"
                                                             : "number too large to fit in target type"));
    n.magnitude = n.magnitude * 10 + d;
  }
  return n;
}

// The number as the CIM type's kind: a delivery of the same width in the other signedness is
// taken bit for bit (COM hands a uint32 over as a signed 32-bit VARIANT).
Out integer_as(const IntType& t, Number n) {
  const std::uint64_t umax = t.bits == 64 ? std::numeric_limits<std::uint64_t>::max() : (1ull << t.bits) - 1;
  const std::uint64_t smin_mag = 1ull << (t.bits - 1);  // |minimum| of the signed form
  std::uint64_t bits = 0;
  if (n.negative) {
    if (n.magnitude > smin_mag) return std::unexpected(WmiQueryError::parse("number too small to fit in target type"));
    bits = (0 - n.magnitude) & umax;
  } else {
    if (n.magnitude > umax) return std::unexpected(WmiQueryError::parse("number too large to fit in target type"));
    bits = n.magnitude;
  }
  if (!t.is_signed) return WmiValue::unsigned_int(t.kind, bits);
  std::int64_t v = bits >= smin_mag && t.bits < 64 ? static_cast<std::int64_t>(bits) - static_cast<std::int64_t>(umax) - 1
                                                   : static_cast<std::int64_t>(bits);
  return WmiValue::signed_int(t.kind, v);
}

Out scalar(std::uint32_t base, const qnl_platform::CimValue& v) {
  if (std::holds_alternative<qnl_platform::CimNull>(v.value)) return WmiValue::null();
  if (std::holds_alternative<qnl_platform::CimEmpty>(v.value)) return WmiValue::empty();
  if (const auto* o = std::get_if<qnl_platform::CimObject>(&v.value))
    return WmiValue::object(o->embedded ? K::Object : K::Unknown, qnl_platform::utf16_to_string_lossy(o->text));
  if (auto t = int_type(base)) {
    if (const auto* x = std::get_if<std::int64_t>(&v.value))
      return integer_as(*t, Number{*x < 0, *x < 0 ? 0 - static_cast<std::uint64_t>(*x) : static_cast<std::uint64_t>(*x)});
    if (const auto* x = std::get_if<std::uint64_t>(&v.value)) return integer_as(*t, Number{false, *x});
    if (const auto* s = std::get_if<std::u16string>(&v.value)) {
      auto text = qnl_platform::utf16_to_string(*s);
      if (!text) return std::unexpected(WmiQueryError::invalid_utf16());
      auto n = parse_number(*text, t->is_signed);
      if (!n) return std::unexpected(n.error());
      return integer_as(*t, *n);
    }
    return std::unexpected(WmiQueryError::unimplemented_variant(vt_of(v)));
  }
  switch (base) {
    case cim::kReal32:
    case cim::kReal64: {
      double d = 0;
      if (const auto* x = std::get_if<double>(&v.value)) {
        d = *x;
      } else if (const auto* i = std::get_if<std::int64_t>(&v.value)) {
        d = static_cast<double>(*i);
      } else if (const auto* u = std::get_if<std::uint64_t>(&v.value)) {
        d = static_cast<double>(*u);
      } else {
        return std::unexpected(WmiQueryError::unimplemented_variant(vt_of(v)));
      }
      if (base == cim::kReal32) return WmiValue::real(K::F32, static_cast<double>(static_cast<float>(d)));
      return WmiValue::real(K::F64, d);
    }
    case cim::kBoolean:
      if (const auto* b = std::get_if<bool>(&v.value)) return WmiValue::boolean(*b);
      return std::unexpected(WmiQueryError::unimplemented_variant(vt_of(v)));
    default: {  // string, datetime, reference, object delivered as text
      const auto* s = std::get_if<std::u16string>(&v.value);
      if (!s) return std::unexpected(WmiQueryError::unimplemented_variant(vt_of(v)));
      auto text = qnl_platform::utf16_to_string(*s);
      if (!text) return std::unexpected(WmiQueryError::invalid_utf16());
      if (base == cim::kObject) return WmiValue::object(K::Object, std::move(*text));
      return WmiValue::of_text(std::move(*text));
    }
  }
}

std::unexpected<WmiQueryError> refuse_type(const WmiValue& v, std::string_view expected) {
  if (v.kind == K::Unknown || v.kind == K::Object) return std::unexpected(WmiQueryError::invalid_variant(v.debug()));
  return std::unexpected(WmiQueryError::message(qnl_wire::invalid_type(v.found(), expected).message));
}

// An integer of any width and sign within [0, max].
std::expected<std::uint64_t, WmiQueryError> bounded(const WmiValue& v, std::uint64_t max, std::string_view expected) {
  switch (v.kind) {
    case K::I8:
    case K::I16:
    case K::I32:
    case K::I64:
      if (v.i >= 0 && static_cast<std::uint64_t>(v.i) <= max) return static_cast<std::uint64_t>(v.i);
      return std::unexpected(WmiQueryError::message(qnl_wire::invalid_value(v.found(), expected).message));
    case K::U8:
    case K::U16:
    case K::U32:
    case K::U64:
      if (v.u <= max) return v.u;
      return std::unexpected(WmiQueryError::message(qnl_wire::invalid_value(v.found(), expected).message));
    default: return refuse_type(v, expected);
  }
}

template <class T, class F>
std::expected<std::vector<T>, WmiQueryError> list(const WmiValue& v, F element) {
  if (v.kind != K::Array) return refuse_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items.size());
  for (const auto& item : v.items) {
    auto x = element(item);
    if (!x) return std::unexpected(std::move(x.error()));
    out.push_back(std::move(*x));
  }
  return out;
}

}  // namespace

std::string WmiValue::found() const {
  switch (kind) {
    case K::Empty: return "unit value";
    case K::Null: return "Option value";
    case K::Array: return std::string(qnl_wire::found_seq);
    case K::Text: return qnl_wire::found_str(text);
    case K::I8:
    case K::I16:
    case K::I32:
    case K::I64: return qnl_wire::found_signed(i);
    case K::U8:
    case K::U16:
    case K::U32:
    case K::U64: return qnl_wire::found_unsigned(u);
    case K::F32:
    case K::F64: return qnl_wire::found_float(f);
    case K::Bool: return qnl_wire::found_bool(b);
    case K::Unknown:
    case K::Object: return debug();
  }
  return {};
}

std::string WmiValue::debug() const {
  if (kind == K::Unknown) return "Unknown(" + text + ")";
  if (kind == K::Object) return "Object(" + text + ")";
  return found();
}

std::expected<WmiValue, WmiQueryError> wmi_value_from_cim(const qnl_platform::CimValue& value) {
  std::uint32_t base = cim::base_type(value.cim_type);
  const auto* items = std::get_if<std::vector<qnl_platform::CimValue>>(&value.value);
  if (!items && !cim::is_array(value.cim_type)) return scalar(base, value);
  if (!items) {  // a single value under an array type: a one-element array
    if (std::holds_alternative<qnl_platform::CimNull>(value.value) ||
        std::holds_alternative<qnl_platform::CimEmpty>(value.value))
      return scalar(base, value);
    auto one = scalar(base, value);
    if (!one) return one;
    return WmiValue::array({std::move(*one)});
  }
  std::vector<WmiValue> out;
  out.reserve(items->size());
  for (const auto& item : *items) {
    if (std::holds_alternative<std::vector<qnl_platform::CimValue>>(item.value))
      return std::unexpected(WmiQueryError::unimplemented_array_item());
    auto x = scalar(base, item);
    if (!x) return x;
    out.push_back(std::move(*x));
  }
  return WmiValue::array(std::move(out));
}

std::expected<std::string, WmiQueryError> wmi_field_text(const WmiValue& v) {
  if (v.kind == K::Text) return v.text;
  return refuse_type(v, "a string");
}

std::expected<std::uint32_t, WmiQueryError> wmi_field_u32(const WmiValue& v) {
  auto n = bounded(v, 0xFFFFFFFFu, "u32");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint32_t>(*n);
}

std::expected<std::uint16_t, WmiQueryError> wmi_field_u16(const WmiValue& v) {
  auto n = bounded(v, 0xFFFFu, "u16");
  if (!n) return std::unexpected(std::move(n.error()));
  return static_cast<std::uint16_t>(*n);
}

std::expected<bool, WmiQueryError> wmi_field_bool(const WmiValue& v) {
  if (v.kind == K::Bool) return v.b;
  return refuse_type(v, "a boolean");
}

std::expected<std::vector<std::string>, WmiQueryError> wmi_field_text_list(const WmiValue& v) {
  return list<std::string>(v, wmi_field_text);
}

std::expected<std::vector<std::uint32_t>, WmiQueryError> wmi_field_u32_list(const WmiValue& v) {
  return list<std::uint32_t>(v, wmi_field_u32);
}

}  // namespace qnl_hostinfo
