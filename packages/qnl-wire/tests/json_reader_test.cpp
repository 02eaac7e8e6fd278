#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"

using namespace qnl_wire;

namespace {

std::string error_text(std::string_view json, JsonReader::Input mode = JsonReader::Input::Bytes) {
  auto r = parse_content(json, mode);
  if (r) return "ok";
  return r.error().text();
}

struct SyntaxCase {
  const char* json;
  const char* error;
};

TEST(JsonReader, SyntaxErrorsWithPositions) {
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"[1] x", "trailing characters at line 1 column 5"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"\f1", "expected value at line 1 column 1"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"\\u12", "EOF while parsing a string at line 1 column 5"},
      {"\"\\u12g4\"", "invalid escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1ex", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\n  [1,\n x]", "expected value at line 3 column 2"},
      {"[1,\n", "EOF while parsing a value at line 2 column 0"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.json), c.error) << c.json;
}

TEST(JsonReader, Utf8IsCheckedForByteInputOnly) {
  EXPECT_EQ(error_text("\"\xff\""), "invalid unicode code point at line 1 column 3");
  EXPECT_EQ(error_text("[\"a\xc3\"]"), "invalid unicode code point at line 1 column 5");
  EXPECT_EQ(error_text("\"\xff\"", JsonReader::Input::Text), "ok");
  EXPECT_EQ(error_text("\"\xc3\xa9\""), "ok");
}

TEST(JsonReader, NestingBudget) {
  auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
  EXPECT_EQ(error_text(nested(127)), "ok");
  EXPECT_EQ(error_text(nested(128)), "recursion limit exceeded at line 1 column 128");
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_EQ(error_text(objects), "recursion limit exceeded at line 1 column 636");

  // Skipping takes no budget, however deep.
  std::string deep = nested(200);
  JsonReader r(deep);
  EXPECT_TRUE(r.ignore_value());
  EXPECT_TRUE(r.end());
  EXPECT_EQ(r.remaining_depth(), JsonReader::kDepth);
}

TEST(JsonReader, IgnoreValueChecksSyntax) {
  const SyntaxCase cases[] = {
      {"[1,{\"a\":[true,null,\"x\\n\"]},-2.5e3]", "ok"},
      {"[1,]", "expected value at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[[1]", "EOF while parsing a list at line 1 column 4"},
      {"{3:1}", "key must be a string at line 1 column 2"},
      {"\"\\q\"", "invalid escape at line 1 column 3"},
      {"tx", "expected ident at line 1 column 2"},
  };
  for (const auto& c : cases) {
    JsonReader r(c.json);
    auto s = r.ignore_value();
    EXPECT_EQ(s ? std::string("ok") : s.error().text(), c.error) << c.json;
  }
}

TEST(JsonReader, NumberClasses) {
  auto one = [](std::string_view s) { return *parse_content(s); };
  EXPECT_EQ(one("0").kind(), ValueKind::U64);
  EXPECT_EQ(one("18446744073709551615").as_u64(), UINT64_MAX);
  EXPECT_EQ(one("18446744073709551616").kind(), ValueKind::F64);
  EXPECT_EQ(one("-1").as_i64(), -1);
  EXPECT_EQ(one("-9223372036854775808").as_i64(), INT64_MIN);
  EXPECT_EQ(one("-9223372036854775809").kind(), ValueKind::F64);
  auto zero = one("-0");
  ASSERT_EQ(zero.kind(), ValueKind::F64);
  EXPECT_TRUE(std::signbit(zero.as_f64()));
  EXPECT_EQ(one("1.5").as_f64(), 1.5);
  EXPECT_EQ(one("1e3").as_f64(), 1000.0);
  EXPECT_EQ(one("2E-2").as_f64(), 0.02);
  EXPECT_EQ(one("1e-400").as_f64(), 0.0);
  EXPECT_EQ(one("0.1").as_f64(), 0.1);
}

TEST(JsonReader, EscapesDecode) {
  auto s = [](std::string_view json) { return parse_content(json)->as_string(); };
  EXPECT_EQ(s(R"("a\"b\\c\/d\b\f\n\r\t")"), "a\"b\\c/d\b\f\n\r\t");
  EXPECT_EQ(s(R"("\u00e9")"), "\xc3\xa9");
  EXPECT_EQ(s(R"("\ud83d\ude00")"), "\xf0\x9f\x98\x80");
  EXPECT_EQ(s(R"("\u0000")"), std::string(1, '\0'));
}

TEST(JsonReader, TreesKeepOrderAndDuplicates) {
  const char* text = R"({"b":1,"a":2,"b":3})";
  auto c = *parse_content(text);
  ASSERT_EQ(c.as_map().size(), 3u);
  EXPECT_EQ(c.as_map()[2].first, "b");
  auto v = *parse_json(text);
  ASSERT_EQ(v.as_object().size(), 2u);
  EXPECT_EQ(v.as_object()[0].first, "b");
  EXPECT_EQ(v.as_object()[0].second.as_u64(), 3u);
  EXPECT_EQ(to_json_text(v), R"({"b":3,"a":2})");
}

TEST(JsonReader, InvalidTypeDescriptions) {
  struct C {
    const char* json;
    const char* error;
  } cases[] = {
      {"null", "invalid type: null, expected a string at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
      {"-1", "invalid type: integer `-1`, expected a string at line 1 column 2"},
      {"1.5", "invalid type: floating point `1.5`, expected a string at line 1 column 3"},
      {"1e20", "invalid type: floating point `100000000000000000000.0`, expected a string at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected a string at line 1 column 0"},
      {" {}", "invalid type: map, expected a string at line 1 column 1"},
      {"@", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    JsonReader r(c.json);
    auto s = r.read_string();
    ASSERT_FALSE(s) << c.json;
    EXPECT_EQ(s.error().text(), c.error);
  }
  EXPECT_EQ(found_str("a\"b\n\x01"), "string \"a\\\"b\\n\\u{1}\"");
}

TEST(JsonWriter, CompactAndPrettyGoldens) {
  JsonValue rec = JsonValue::object();
  rec.insert("index", 7);
  rec.insert("digest", "");
  EXPECT_EQ(to_json_text(rec), R"({"index":7,"digest":""})");
  EXPECT_EQ(to_json_text(rec, JsonWriter::Style::Pretty), "{\n  \"index\": 7,\n  \"digest\": \"\"\n}");

  JsonValue empty_list = JsonValue::object();
  empty_list.insert("values", JsonValue::array());
  EXPECT_EQ(to_json_text(empty_list, JsonWriter::Style::Pretty), "{\n  \"values\": []\n}");
  EXPECT_EQ(to_json_text(JsonValue::object(), JsonWriter::Style::Pretty), "{}");

  auto nested = *parse_json(R"({"a":{"b":{"c":1}},"l":[1,[2],{}]})");
  EXPECT_EQ(to_json_text(nested, JsonWriter::Style::Pretty),
            "{\n  \"a\": {\n    \"b\": {\n      \"c\": 1\n    }\n  },\n  \"l\": [\n    1,\n    [\n      2\n"
            "    ],\n    {}\n  ]\n}");
  EXPECT_EQ(to_json_text(nested), R"({"a":{"b":{"c":1}},"l":[1,[2],{}]})");
}

TEST(JsonWriter, Escaping) {
  std::string out;
  write_json_string(out, "a\"b\\c\n\x01\x1f\x7f/\xc3\xa9\b\f\r\t");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\u0001\\u001f\x7f/\xc3\xa9\\b\\f\\r\\t\"");
}

TEST(JsonWriter, FloatTexts) {
  struct C {
    double v;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},         {0.1, "0.1"},        {-0.0, "-0.0"},      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},       {1e20, "1e20"},      {1.5e-7, "1.5e-7"},  {0.00001, "0.00001"},
      {1e-6, "1e-6"},       {123.456, "123.456"}, {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {INFINITY, "null"},   {NAN, "null"},       {-INFINITY, "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_json_f64(out, c.v);
    EXPECT_EQ(out, c.text);
    if (std::isfinite(c.v)) {
      auto back = parse_content(out);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->as_f64(), c.v);
    }
  }
  EXPECT_EQ(float_message_text(1.0), "1.0");
  EXPECT_EQ(float_message_text(1e-7), "0.0000001");
  EXPECT_EQ(float_message_text(-2.5), "-2.5");
  EXPECT_EQ(float_message_text(INFINITY), "inf");
}

TEST(JsonWriter, IntegersAtTheirLimits) {
  JsonValue a = JsonValue::array();
  a.push_back(JsonValue(UINT64_MAX));
  a.push_back(JsonValue(INT64_MIN));
  EXPECT_EQ(to_json_text(a), "[18446744073709551615,-9223372036854775808]");
  EXPECT_EQ(to_json_text(a, JsonWriter::Style::Pretty),
            "[\n  18446744073709551615,\n  -9223372036854775808\n]");
}

TEST(WireError, ComposedTexts) {
  std::string_view one[] = {"a"};
  std::string_view two[] = {"a", "b"};
  std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(unknown_variant("x", one).message, "unknown variant `x`, expected `a`");
  EXPECT_EQ(unknown_variant("x", two).message, "unknown variant `x`, expected `a` or `b`");
  EXPECT_EQ(unknown_variant("x", three).message, "unknown variant `x`, expected one of `a`, `b`, `c`");
  EXPECT_EQ(unknown_variant("x", {}).message, "unknown variant `x`, there are no variants");
  EXPECT_EQ(missing_field("k").message, "missing field `k`");
  EXPECT_EQ(duplicate_field("k").message, "duplicate field `k`");
  EXPECT_EQ(invalid_length(3, "struct S with 4 elements").message,
            "invalid length 3, expected struct S with 4 elements");
  EXPECT_EQ(invalid_value(found_unsigned(4294967296), "u32").message,
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ((WireError{"m", 2, 5}.text()), "m at line 2 column 5");
  EXPECT_EQ((WireError{"m"}.text()), "m");
}

}  // namespace
