// The buffered-value kinds that only code makes (integers of 8 to 32 bits, 32-bit floats,
// characters, byte strings, none and some, newtypes, maps keyed by any value), read over the
// consuming and the inspecting paths, and written back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "examples.hpp"
#include "qnl_wire/record.hpp"

using namespace qnl_wire;

namespace {

struct Pair2 {
  std::string a;
  std::optional<std::uint32_t> b;
  friend bool operator==(const Pair2&, const Pair2&) = default;
};

}  // namespace

template <>
inline constexpr auto qnl_wire::schema<Pair2> =
    qnl_wire::record<Pair2>("Pair2", qnl_wire::field<&Pair2::a>("a"), qnl_wire::field<&Pair2::b>("b"));

namespace {

Content bytes_of(std::string_view s) { return Content::bytes(std::vector<std::uint8_t>(s.begin(), s.end())); }
Content text(std::string s) { return Content(std::move(s)); }
Content map1(std::string k, Content v) {
  Content::Map m;
  m.emplace_back(std::move(k), std::move(v));
  return Content(std::move(m));
}
Content keyed(std::initializer_list<std::pair<Content, Content>> entries) {
  return Content::keyed_map(Content::KeyedMap(entries));
}

// "ok <compact JSON of the value read>" or the error text, over one path.
template <class T>
std::string outcome(const Content& c, bool consume) {
  Result<T> r = consume ? from_content<T>(Content(c)) : from_content_ref<T>(c);
  if (!r) return r.error().text();
  return "ok " + to_json(*r);
}

struct Row {
  const char* what;
  Content input;
  std::string (*read)(const Content&, bool);
  std::string want;  // the same over both paths
};

TEST(BufferedKinds, ReadOverTheConsumingAndInspectingPaths) {
  const std::string directions = "expected one of `inbound`, `outbound`, `forward`";
  const Row rows[] = {
      // Keys of a record: U8 and U64 are field indexes (past the end: ignored); U16, U32 and
      // signed integers are not indexes; bytes are names compared on their bytes.
      {"u64 key 1 is the second field", keyed({{Content::u8(0), text("x")}, {Content(std::uint64_t{1}), Content::u32(5)}}),
       &outcome<Pair2>, R"(ok {"a":"x","b":5})"},
      {"index past the end is ignored", keyed({{Content(std::uint64_t{7}), text("y")}, {Content::u8(0), text("x")}}),
       &outcome<Pair2>, R"(ok {"a":"x","b":null})"},
      {"u16 key", keyed({{Content::u16(0), text("x")}}), &outcome<Pair2>,
       "invalid type: integer `0`, expected field identifier"},
      {"signed key", keyed({{Content(std::int64_t{-1}), text("x")}}), &outcome<Pair2>,
       "invalid type: integer `-1`, expected field identifier"},
      {"boolean key", keyed({{Content(true), text("x")}}), &outcome<Pair2>,
       "invalid type: boolean `true`, expected field identifier"},
      {"bytes key", keyed({{bytes_of("a"), text("x")}, {bytes_of("A"), text("y")}}), &outcome<Pair2>,
       R"(ok {"a":"x","b":null})"},
      // Field values: bytes holding UTF-8 are text; Some is unwrapped for an optional only; the
      // smaller integers and floats are numbers like any other.
      {"utf-8 bytes as text", map1("a", bytes_of("h\xc3\xa9")), &outcome<Pair2>, "ok {\"a\":\"h\xc3\xa9\",\"b\":null}"},
      {"bytes that are not utf-8", map1("a", bytes_of("\xff")), &outcome<Pair2>,
       "invalid value: byte array, expected a string"},
      {"character for a text", map1("a", Content::character(U'\u00e9')), &outcome<Pair2>,
       "invalid type: character `\xc3\xa9`, expected a string"},
      {"some for an optional", keyed({{text("a"), text("x")}, {text("b"), Content::some(Content::u8(7))}}),
       &outcome<Pair2>, R"(ok {"a":"x","b":7})"},
      {"none for an optional", keyed({{text("a"), text("x")}, {text("b"), Content::none()}}), &outcome<Pair2>,
       R"(ok {"a":"x","b":null})"},
      {"some for a text", map1("a", Content::some(text("x"))), &outcome<Pair2>,
       "invalid type: Option value, expected a string"},
      {"i16 out of range", keyed({{text("a"), text("x")}, {text("b"), Content::i16(-1)}}), &outcome<Pair2>,
       "invalid value: integer `-1`, expected u32"},
      {"f32 for an integer", keyed({{text("a"), text("x")}, {text("b"), Content::f32(1.5f)}}), &outcome<Pair2>,
       "invalid type: floating point `1.5`, expected u32"},
      // Descriptions of the new kinds where a record is expected.
      {"character", Content::character(U'x'), &outcome<Pair2>, "invalid type: character `x`, expected struct Pair2"},
      {"some", Content::some(map1("a", text("x"))), &outcome<Pair2>, "invalid type: Option value, expected struct Pair2"},
      {"none", Content::none(), &outcome<Pair2>, "invalid type: Option value, expected struct Pair2"},
      {"newtype", Content::newtype(map1("a", text("x"))), &outcome<Pair2>,
       "invalid type: newtype struct, expected struct Pair2"},
      {"bytes", bytes_of("a"), &outcome<Pair2>, "invalid type: byte array, expected struct Pair2"},
      {"f32 widened", Content::f32(0.1f), &outcome<Pair2>,
       "invalid type: floating point `0.10000000149011612`, expected struct Pair2"},
      {"keyed map is a map", keyed({}), &outcome<Pair2>, "missing field `a`"},
      // Variant identifiers: U8 and U64 are indexes, other integers are not; names given as bytes
      // are compared on their bytes and shown with U+FFFD where they are not UTF-8.
      {"u8 variant index", keyed({{Content::u8(1), Content()}}), &outcome<ex::Direction>, R"(ok "outbound")"},
      {"index N", keyed({{Content(std::uint64_t{3}), Content()}}), &outcome<ex::Direction>,
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"u32 variant identifier", keyed({{Content::u32(1), Content()}}), &outcome<ex::Direction>,
       "invalid type: integer `1`, expected variant identifier"},
      {"bytes variant name", keyed({{bytes_of("forward"), Content()}}), &outcome<ex::Direction>, R"(ok "forward")"},
      {"bytes name not utf-8", keyed({{bytes_of("in\xff" "bound"), Content()}}), &outcome<ex::Direction>,
       "unknown variant `in\xef\xbf\xbd" "bound`, " + directions},
      {"bare bytes", bytes_of("inbound"), &outcome<ex::Direction>, "invalid type: byte array, expected string or map"},
      {"bare character", Content::character(U'x'), &outcome<ex::Direction>,
       "invalid type: character `x`, expected string or map"},
      // An internally tagged enum: a bytes key equal to the tag is the tag; other keys of any
      // kind stay with the payload.
      {"bytes tag key", keyed({{bytes_of("protocol"), text("unix")}, {text("path"), text("/run/x")}}),
       &outcome<ex::NetworkConnection>, R"(ok {"protocol":"unix","path":"/run/x"})"},
      {"integer key beside the tag", keyed({{Content::u8(0), text("/run/y")}, {text("protocol"), text("unix")}}),
       &outcome<ex::NetworkConnection>, R"(ok {"protocol":"unix","path":"/run/y"})"},
      // The JSON value of a buffered value.
      {"json: bytes", bytes_of("a"), &outcome<JsonValue>, "invalid type: byte array, expected any valid JSON value"},
      {"json: newtype", Content::newtype(Content(true)), &outcome<JsonValue>,
       "invalid type: newtype struct, expected any valid JSON value"},
      {"json: first key not text", keyed({{Content::u8(1), Content(true)}}), &outcome<JsonValue>,
       "invalid type: integer `1`, expected a string key"},
      {"json: first key bytes", keyed({{bytes_of("k"), Content(true)}}), &outcome<JsonValue>,
       "invalid type: byte array, expected a string key"},
      {"json: later key not text", keyed({{text("a"), Content(true)}, {Content::u8(2), Content(false)}}),
       &outcome<JsonValue>, "invalid type: integer `2`, expected a string"},
      {"json: later key bytes", keyed({{text("a"), Content(true)}, {bytes_of("b"), Content(false)}}),
       &outcome<JsonValue>, R"(ok {"a":true,"b":false})"},
      {"json: scalars", Content(Content::Seq{Content::f32(1.5f), Content::f32(std::numeric_limits<float>::infinity()),
                                             Content(std::nan("")), Content::i8(-3), Content::u16(9),
                                             Content::character(U'c'), Content::some(Content::none()), Content()}),
       &outcome<JsonValue>, R"(ok [1.5,null,null,-3,9,"c",null,null])"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.read(r.input, true), r.want) << "consuming: " << r.what;
    EXPECT_EQ(r.read(r.input, false), r.want) << "inspecting: " << r.what;
  }
}

TEST(BufferedKinds, AreWrittenAsTheirNearestJson) {
  Content c = keyed({{Content::u8(1), bytes_of("\x01\x02")},
                     {Content::character(U'k'), Content::newtype(Content::i32(-4))},
                     {Content(true), Content::some(Content::f32(0.5f))}});
  EXPECT_EQ(to_json(c), R"({"1":[1,2],"k":-4,"true":0.5})");
  EXPECT_EQ(to_json_text(c), R"({"1":[1,2],"k":-4,"true":0.5})");
  EXPECT_EQ(to_json_value(c), *from_json<JsonValue>(R"({"1":[1,2],"k":-4,"true":0.5})"));
  // A key that has no text form cannot be written.
  Content bad = keyed({{Content(Content::Seq{}), Content(true)}});
  auto w = encode_json(bad);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "key must be a string");
  // Copies are deep and compare by value.
  Content copy = c;
  EXPECT_EQ(copy, c);
  copy.as_keyed_map()[0].second.as_bytes().push_back(3);
  EXPECT_NE(copy, c);
  EXPECT_EQ(Content::f32(1.0f).kind(), ValueKind::F32);
  EXPECT_NE(Content::some(Content()), Content::newtype(Content()));
}

}  // namespace
