// How a WMI property value, as COM delivers it under its declared CIM type, reads into each kind
// of row field: one table.

#include <gtest/gtest.h>

#include "qnl_hostinfo/wmi_row.hpp"
#include "qnl_platform/cim.hpp"

namespace {

using namespace qnl_hostinfo;
namespace cim = qnl_platform::cim;
using qnl_platform::CimEmpty;
using qnl_platform::CimNull;
using qnl_platform::CimObject;
using qnl_platform::CimValue;

std::string shown(const std::string& s) { return "\"" + s + "\""; }
std::string shown(std::uint32_t v) { return std::to_string(v); }
std::string shown(std::uint16_t v) { return std::to_string(v); }
std::string shown(bool v) { return v ? "true" : "false"; }
template <class T>
std::string shown(const std::vector<T>& v) {
  std::string out = "[";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + shown(v[i]);
  return out + "]";
}
template <class T>
std::string shown(const std::optional<T>& v) {
  return v ? shown(*v) : "absent";
}

// The field read of `value` as a field of type F: its value shown, or the error text.
template <class F>
std::string read_as(const CimValue& value) {
  auto v = wmi_value_from_cim(value);
  if (!v) return "error: " + v.error().message();
  auto f = WmiField<F>::read(*v);
  if (!f) return "error: " + f.error().message();
  return shown(*f);
}

using OptU32 = std::optional<std::uint32_t>;
using OptU16 = std::optional<std::uint16_t>;
using OptText = std::optional<std::string>;
using OptBool = std::optional<bool>;
using OptU32s = std::optional<std::vector<std::uint32_t>>;
using OptTexts = std::optional<std::vector<std::string>>;

CimValue v(std::uint32_t type, decltype(CimValue::value) value) { return CimValue{type, std::move(value)}; }
CimValue arr(std::uint32_t base, std::vector<CimValue> items) { return CimValue{base | cim::kArrayFlag, std::move(items)}; }

TEST(WmiValues, ConversionTable) {
  struct Case {
    std::string_view what;
    std::string got;
    std::string expected;
  } cases[] = {
      // unsigned 32-bit: the width and sign of the delivery do not matter, the range does
      {"uint32 delivered as the signed -1", read_as<OptU32>(v(cim::kUint32, std::int64_t{-1})), "4294967295"},
      {"sint32 -1", read_as<OptU32>(v(cim::kSint32, std::int64_t{-1})),
       "error: invalid value: integer `-1`, expected u32"},
      {"uint64 4294967295", read_as<OptU32>(v(cim::kUint64, std::uint64_t{4294967295u})), "4294967295"},
      {"uint64 4294967296", read_as<OptU32>(v(cim::kUint64, std::int64_t{4294967296})),
       "error: invalid value: integer `4294967296`, expected u32"},
      {"uint64 delivered as text", read_as<OptU32>(v(cim::kUint64, u"4294967295")), "4294967295"},
      {"uint64 text that does not parse", read_as<OptU32>(v(cim::kUint64, u"42x")),
       "error: invalid digit found in string"},
      {"sint64 text -3", read_as<OptU32>(v(cim::kSint64, u"-3")), "error: invalid value: integer `-3`, expected u32"},
      {"sint32 3", read_as<OptU32>(v(cim::kSint32, std::int64_t{3})), "3"},
      {"uint8 200", read_as<OptU32>(v(cim::kUint8, std::int64_t{200})), "200"},
      {"real64 1.5", read_as<OptU32>(v(cim::kReal64, 1.5)), "error: invalid type: floating point `1.5`, expected u32"},
      {"boolean", read_as<OptU32>(v(cim::kBoolean, true)), "error: invalid type: boolean `true`, expected u32"},
      {"text", read_as<OptU32>(v(cim::kString, u"8")), "error: invalid type: string \"8\", expected u32"},
      {"null", read_as<OptU32>(v(cim::kUint32, CimNull{})), "absent"},
      {"empty", read_as<OptU32>(v(cim::kUint32, CimEmpty{})), "absent"},
      {"required u32, null", read_as<std::uint32_t>(v(cim::kUint32, CimNull{})),
       "error: invalid type: Option value, expected u32"},
      // unsigned 16-bit
      {"uint32 65535 into 16 bits", read_as<OptU16>(v(cim::kUint32, std::int64_t{65535})), "65535"},
      {"uint32 65536 into 16 bits", read_as<OptU16>(v(cim::kUint32, std::int64_t{65536})),
       "error: invalid value: integer `65536`, expected u16"},
      {"sint32 2 into 16 bits", read_as<OptU16>(v(cim::kSint32, std::int64_t{2})), "2"},
      {"sint32 70000 into 16 bits", read_as<OptU16>(v(cim::kSint32, std::int64_t{70000})),
       "error: invalid value: integer `70000`, expected u16"},
      {"uint16 delivered as the signed -1", read_as<OptU16>(v(cim::kUint16, std::int64_t{-1})), "65535"},
      // text
      {"text", read_as<OptText>(v(cim::kString, u"ABC")), "\"ABC\""},
      {"empty text is present", read_as<OptText>(v(cim::kString, u"")), "\"\""},
      {"text given a boolean", read_as<OptText>(v(cim::kBoolean, true)),
       "error: invalid type: boolean `true`, expected a string"},
      {"text given a number", read_as<OptText>(v(cim::kUint32, std::int64_t{7})),
       "error: invalid type: integer `7`, expected a string"},
      {"date-time as its text", read_as<OptText>(v(cim::kDatetime, u"20191105000000.000000+000")),
       "\"20191105000000.000000+000\""},
      {"lone surrogate", read_as<OptText>(v(cim::kString, std::u16string(1, char16_t{0xD800}))),
       "error: invalid utf-16: lone surrogate found"},
      {"required text, null", read_as<std::string>(v(cim::kString, CimNull{})),
       "error: invalid type: Option value, expected a string"},
      // boolean
      {"required boolean, null", read_as<bool>(v(cim::kBoolean, CimNull{})),
       "error: invalid type: Option value, expected a boolean"},
      {"required boolean, empty", read_as<bool>(v(cim::kBoolean, CimEmpty{})),
       "error: invalid type: unit value, expected a boolean"},
      {"optional boolean, null", read_as<OptBool>(v(cim::kBoolean, CimNull{})), "absent"},
      {"boolean given the integer 1", read_as<OptBool>(v(cim::kUint32, std::int64_t{1})),
       "error: invalid type: integer `1`, expected a boolean"},
      // lists
      {"u32 list null", read_as<OptU32s>(v(cim::kUint32 | cim::kArrayFlag, CimNull{})), "absent"},
      {"u32 list empty", read_as<OptU32s>(arr(cim::kUint32, {})), "[]"},
      {"u32 list 2, 3", read_as<OptU32s>(arr(cim::kUint32, {v(cim::kUint32, std::int64_t{2}), v(cim::kUint32, std::int64_t{3})})),
       "[2, 3]"},
      {"u32 list with a null element", read_as<OptU32s>(arr(cim::kUint32, {v(cim::kUint32, CimNull{})})),
       "error: invalid type: Option value, expected u32"},
      {"u32 list holding a text", read_as<OptU32s>(arr(cim::kString, {v(cim::kString, u"1")})),
       "error: invalid type: string \"1\", expected u32"},
      {"required u32 list null reads empty", read_as<std::vector<std::uint32_t>>(v(cim::kUint32 | cim::kArrayFlag, CimNull{})),
       "[]"},
      {"text list 80, 443", read_as<OptTexts>(arr(cim::kString, {v(cim::kString, u"80"), v(cim::kString, u"443")})),
       "[\"80\", \"443\"]"},
      {"a single text for a list", read_as<OptTexts>(v(cim::kString, u"80")),
       "error: invalid type: string \"80\", expected a sequence"},
      {"a single value under an array type", read_as<OptTexts>(v(cim::kString | cim::kArrayFlag, u"80")), "[\"80\"]"},
      // objects are no field's value
      {"embedded object", read_as<OptText>(v(cim::kObject, CimObject{true, u"MSFT_Rule"})),
       "error: Invalid variant Object(MSFT_Rule) during deserialization"},
      {"interface reference", read_as<OptU32>(v(cim::kObject, CimObject{false, u"0x1234"})),
       "error: Invalid variant Unknown(0x1234) during deserialization"},
      {"object inside a list", read_as<OptU32s>(arr(cim::kObject, {v(cim::kObject, CimObject{true, u"x"})})),
       "error: Invalid variant Object(x) during deserialization"},
      // the client's own refusals
      {"boolean delivered as a number", read_as<OptBool>(v(cim::kBoolean, std::int64_t{1})),
       "error: Converting from variant type 0x14 is not implemented yet"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

}  // namespace
