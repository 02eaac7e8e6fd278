#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "qnl_wire/cbor.hpp"

using namespace qnl_wire;

namespace {

std::string hex_of(const CborStatus& s, const Bytes& b) { return s ? hex_encode(b) : s.error().text(); }

template <class F>
std::string hex_with(F&& f) {
  Bytes b;
  auto s = f(b);
  return hex_of(s, b);
}

TEST(CborPrimitives, HeadsIntegersAndSimpleValues) {
  struct Row {
    std::function<CborStatus(Bytes&)> write;
    const char* hex;
  };
  const Row rows[] = {
      {[](Bytes& b) { return cbor_write_u64(b, 23); }, "17"},
      {[](Bytes& b) { return cbor_write_u64(b, 24); }, "1818"},
      {[](Bytes& b) { return cbor_write_u64(b, 255); }, "18ff"},
      {[](Bytes& b) { return cbor_write_u64(b, 256); }, "190100"},
      {[](Bytes& b) { return cbor_write_u64(b, 65535); }, "19ffff"},
      {[](Bytes& b) { return cbor_write_u64(b, 65536); }, "1a00010000"},
      {[](Bytes& b) { return cbor_write_u64(b, 70000); }, "1a00011170"},
      {[](Bytes& b) { return cbor_write_u64(b, 4294967295u); }, "1affffffff"},
      {[](Bytes& b) { return cbor_write_u64(b, 4294967296u); }, "1b0000000100000000"},
      {[](Bytes& b) { return cbor_write_i64(b, -1); }, "20"},
      {[](Bytes& b) { return cbor_write_i64(b, -24); }, "37"},
      {[](Bytes& b) { return cbor_write_i64(b, -25); }, "3818"},
      {[](Bytes& b) { return cbor_write_i64(b, std::numeric_limits<std::int64_t>::min()); }, "3b7fffffffffffffff"},
      {[](Bytes& b) { return cbor_write_i64(b, 5); }, "05"},
      {[](Bytes& b) { return cbor_write_header(b, 3, 17); }, "71"},
      {[](Bytes& b) { return cbor_write_header(b, 3, 25); }, "7819"},
      {[](Bytes& b) { return cbor_write_header_u16(b, 5, 10); }, "aa"},
      {[](Bytes& b) { return cbor_write_header_u16(b, 4, 300); }, "99012c"},
      {[](Bytes& b) { return cbor_write_header_u64(b, 4, 4294967296u); }, "9b0000000100000000"},
      {[](Bytes& b) { return cbor_write_map_header(b, 4294967296u); }, "bb0000000100000000"},
      {[](Bytes& b) { return cbor_write_array_header(b, 24); }, "9818"},
      {[](Bytes& b) { return cbor_write_array_header(b, 23); }, "97"},
      {[](Bytes& b) { return cbor_write_text(b, ""); }, "60"},
      {[](Bytes& b) { return cbor_write_array_header(b, 0); }, "80"},
      {[](Bytes& b) { return cbor_write_map_header(b, 0); }, "a0"},
      {[](Bytes& b) { return cbor_write_bool(b, false); }, "f4"},
      {[](Bytes& b) { return cbor_write_bool(b, true); }, "f5"},
      {[](Bytes& b) { return cbor_write_null(b); }, "f6"},
      {[](Bytes& b) { return cbor_write_f64(b, 1.0); }, "fb3ff0000000000000"},
      {[](Bytes& b) { return cbor_write_f64(b, 1.5); }, "fb3ff8000000000000"},
      {[](Bytes& b) { return cbor_write_f64(b, std::numeric_limits<double>::infinity()); }, "fb7ff0000000000000"},
      {[](Bytes& b) { return cbor_write_type_entry(b, "x"); }, "64747970656178"},
      {[](Bytes& b) { return cbor_write_opt_text_entry(b, "a", std::nullopt); }, "6161f6"},
      {[](Bytes& b) { return cbor_write_u32_entry(b, "n", 24); }, "616e1818"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(hex_with(r.write), r.hex);
  }
  // A 23-byte key takes a one-byte head.
  EXPECT_EQ(hex_with([](Bytes& b) { return cbor_write_text(b, std::string(23, 'k')); }), "77" + hex_encode(Bytes(23, 'k')));
  // A 24-byte key takes the two-byte head.
  EXPECT_EQ(hex_with([](Bytes& b) { return cbor_write_text(b, std::string(24, 'k')); }).substr(0, 4), "7818");
}

TEST(CborPrimitives, NanKeepsItsBits) {
  const double nan = std::bit_cast<double>(std::uint64_t{0x7ff8000000000123});
  EXPECT_EQ(hex_with([&](Bytes& b) { return cbor_write_f64(b, nan); }), "fb7ff8000000000123");
}

TEST(CborPrimitives, ByteStringsOfUuidsAndDigests) {
  Uuid u;
  for (int i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(i);
  Bytes b;
  ASSERT_TRUE(cbor_write_uuid(b, u));
  EXPECT_EQ(b.size(), 17u);
  EXPECT_EQ(hex_encode(b), "50000102030405060708090a0b0c0d0e0f");
  std::array<std::uint8_t, 32> d{};
  d[31] = 0xAB;
  b.clear();
  ASSERT_TRUE(cbor_write_digest32(b, d));
  EXPECT_EQ(hex_encode(b).substr(0, 4), "5820");
  EXPECT_EQ(b.size(), 34u);
}

// A rendering delivered in pieces.
CborStatus collect(Bytes& b, std::vector<std::string> pieces, std::string failure = {}) {
  return cbor_collect_text(b, [&](const CborTextSink& sink) {
    for (const auto& p : pieces) sink(p);
    return failure;
  });
}

TEST(CborPrimitives, CollectedText) {
  Bytes b;
  ASSERT_TRUE(collect(b, {}));
  EXPECT_EQ(hex_encode(b), "60");

  // Exactly 255 bytes: one definite-length text.
  b.clear();
  ASSERT_TRUE(collect(b, {std::string(200, 'a'), std::string(55, 'b')}));
  ASSERT_EQ(b.size(), 2u + 255u);
  EXPECT_EQ(b[0], 0x78);
  EXPECT_EQ(b[1], 0xFF);

  // 256 bytes in small pieces: 0x7f, a chunk of the staged 250 bytes, a chunk of the rest, 0xff.
  b.clear();
  std::vector<std::string> small(25, std::string(10, 'c'));
  small.push_back(std::string(6, 'd'));
  ASSERT_TRUE(collect(b, small));
  ASSERT_EQ(b.front(), 0x7F);
  EXPECT_EQ(b.back(), 0xFF);
  EXPECT_EQ(b[1], 0x78);
  EXPECT_EQ(b[2], 250);             // the staged 25 pieces
  EXPECT_EQ(b[3 + 250], 0x66);      // then the 6-byte piece as its own chunk
  EXPECT_EQ(b.size(), 1u + 2 + 250 + 1 + 6 + 1);

  // A piece of 256 bytes or more is a chunk of its own after the staged bytes.
  b.clear();
  ASSERT_TRUE(collect(b, {"xy", std::string(300, 'e')}));
  EXPECT_EQ(hex_encode(Bytes(b.begin(), b.begin() + 4)), "7f627879");
  EXPECT_EQ(hex_encode(Bytes(b.begin() + 4, b.begin() + 7)), "79012c");
  EXPECT_EQ(b.back(), 0xFF);

  // A rendering failure is Custom with its text.
  b.clear();
  auto s = collect(b, {"x"}, "an error occurred when formatting an argument");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), R"(Custom("an error occurred when formatting an argument"))");

  // A timestamp stays one definite text.
  b.clear();
  ASSERT_TRUE(cbor_write_collected_at_entry(b, from_civil(2024, 5, 1, 9, 30, 0, 120'000'000)));
  EXPECT_EQ(hex_encode(b), "6c636f6c6c65637465645f6174" "78" "18" + hex_encode(Bytes{
      reinterpret_cast<const std::uint8_t*>("2024-05-01T09:30:00.120Z"),
      reinterpret_cast<const std::uint8_t*>("2024-05-01T09:30:00.120Z") + 24}));
}

// A codec whose text comes in pieces: long renderings become indefinite-length texts in CBOR,
// the same text in JSON; a failing rendering fails the checked writers.
struct Rendered {
  std::size_t pieces = 0;
  bool broken = false;
};
struct RenderedCodec {
  static const TypeOps& ops() {
    static const TypeOps o{[](const TypeOps&, Deserializer&, void*) { return Status(); },
                           [](const TypeOps&, Emitter& e, const void* in) {
                             const auto& r = *static_cast<const Rendered*>(in);
                             e.rendered_text([&](const Emitter::TextSink& sink) {
                               for (std::size_t i = 0; i < r.pieces; ++i) sink("0123456789");
                               return r.broken ? std::string("an error occurred when formatting an argument")
                                               : std::string();
                             });
                           }};
    return o;
  }
};

TEST(CborPrimitives, RenderedTextThroughTheEngine) {
  Rendered small{25, false};
  Bytes b;
  ASSERT_TRUE(write_cbor_checked(b, RenderedCodec::ops(), &small));
  EXPECT_EQ(hex_encode(Bytes(b.begin(), b.begin() + 2)), "78fa");  // 250 bytes, definite
  Rendered big{30, false};
  b.clear();
  ASSERT_TRUE(write_cbor_checked(b, RenderedCodec::ops(), &big));
  EXPECT_EQ(b.front(), 0x7F);
  EXPECT_EQ(b.back(), 0xFF);
  auto json = write_text_checked(RenderedCodec::ops(), &big, false);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->size(), 302u);
  Rendered broken{1, true};
  b.clear();
  auto s = write_cbor_checked(b, RenderedCodec::ops(), &broken);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), R"(Custom("an error occurred when formatting an argument"))");
  EXPECT_FALSE(write_text_checked(RenderedCodec::ops(), &broken, false));
}

TEST(CborPrimitives, GrowthAndErrors) {
  Bytes b;
  ASSERT_TRUE(cbor_reserve(b, 1));
  EXPECT_EQ(b.capacity(), 8u);  // never below 8
  b.assign(8, 0);
  ASSERT_TRUE(cbor_reserve(b, 1));
  EXPECT_EQ(b.capacity(), 16u);  // doubled
  ASSERT_TRUE(cbor_reserve(b, 100));
  EXPECT_EQ(b.capacity(), 108u);  // the length plus what is needed

  auto overflow = cbor_reserve(b, std::numeric_limits<std::size_t>::max());
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().kind, CborEncodeError::Kind::Core);
  EXPECT_EQ(overflow.error().text(), "Core(Write(CapacityOverflow))");
  EXPECT_EQ(CborEncodeError::write({CborGrowthError::Kind::AllocError, 64, 1}).text(),
            "Core(Write(AllocError { size: 64, align: 1 }))");
  EXPECT_EQ(CborEncodeError::custom("path contains invalid UTF-8 characters").text(),
            R"(Custom("path contains invalid UTF-8 characters"))");
}

// ---------------------------------------------------------------- declared values

enum class Status3 { Enabled, Partially, Disabled };
struct Extension {
  enum class Kind { DriverKit, Other };
};
struct OpenKind : Enum<Unit, Unit, std::string> {
  using Enum::Enum;
};
struct Named {
  std::string model;
};
struct Chip : Enum<Named, std::string> {
  using Enum::Enum;
};
struct Claim : Enum<std::uint32_t, Unit> {
  using Enum::Enum;
};
struct Sample {
  Uuid id;
  Bytes digest;
  Bytes der;
  Bytes report;
  UtcTimestamp at;
  double ratio = 0;
  std::int32_t delta = 0;
  std::optional<std::string> note;
  std::optional<std::string> gone;
  std::vector<std::uint16_t> ports;
  std::map<std::string, std::string> info;
  Status3 status = Status3::Enabled;
  OpenKind kind;
  Chip chip;
  Claim claim;
  std::vector<std::pair<std::string, std::string>> pairs;
};

}  // namespace

template <>
inline constexpr auto qnl_wire::schema<Status3> = qnl_wire::unit_enum<Status3>("Status3", "enabled", "partially", "disabled");
template <>
inline constexpr auto qnl_wire::schema<OpenKind> =
    qnl_wire::external_enum<OpenKind>("OpenKind", "driver_kit", "network_extension", "other");
template <>
inline constexpr auto qnl_wire::schema<Named> = qnl_wire::struct_variant<Named>("Chip::Intel", qnl_wire::field<&Named::model>("model"));
template <>
inline constexpr auto qnl_wire::schema<Chip> = qnl_wire::external_enum<Chip>("Chip", "intel", "unknown");
template <>
inline constexpr auto qnl_wire::schema<Claim> = qnl_wire::adjacent_enum<Claim>("Claim", "type", "value", "integer", "null");
template <>
inline constexpr auto qnl_wire::schema<Sample> = qnl_wire::record<Sample>(
    "Sample", qnl_wire::field<&Sample::id>("id"), qnl_wire::field<&Sample::digest>("digest").with<qnl_wire::Digest32Codec>(),
    qnl_wire::field<&Sample::der>("der"), qnl_wire::field<&Sample::report>("report").with<qnl_wire::ByteArrayCodec>(),
    qnl_wire::field<&Sample::at>("at"), qnl_wire::field<&Sample::ratio>("ratio"), qnl_wire::field<&Sample::delta>("delta"),
    qnl_wire::field<&Sample::note>("note"), qnl_wire::field<&Sample::gone>("gone").omit_if_absent(),
    qnl_wire::field<&Sample::ports>("ports"), qnl_wire::field<&Sample::info>("info"),
    qnl_wire::field<&Sample::status>("status"), qnl_wire::field<&Sample::kind>("kind"),
    qnl_wire::field<&Sample::chip>("chip"), qnl_wire::field<&Sample::claim>("claim"),
    qnl_wire::field<&Sample::pairs>("pairs").omit_if_empty());

namespace {

Sample sample() {
  Sample s;
  for (int i = 0; i < 16; ++i) s.id.bytes[i] = static_cast<std::uint8_t>(i);
  s.digest = Bytes(32, 0x11);
  s.der = {0xFB, 0xFF};
  s.report = {0x05, 0x20, 0xFF};
  s.at = from_civil(2025, 3, 1, 12, 0, 0, 250'000'000);
  s.ratio = 1.5;
  s.delta = -25;
  s.ports = {22, 80, 443};
  s.info = {{"b", "1"}, {"a", "2"}};
  s.status = Status3::Partially;
  s.kind = OpenKind(std::in_place_index<2>, "sysext");
  s.chip = Chip(std::in_place_index<0>, Named{"i9"});
  s.claim = Claim(std::in_place_index<0>, 7u);
  s.pairs = {{"x", "x"}};
  return s;
}

std::string text_hex(std::string_view t) {
  Bytes b;
  if (auto s = cbor_write_text(b, t); !s) return "?";
  return hex_encode(b);
}

TEST(CborRecords, GoldenSample) {
  auto enc = encode_cbor(sample());
  ASSERT_TRUE(enc) << enc.error().text();
  std::string expected = "af";  // 15 entries: "gone" is left out
  expected += text_hex("id") + "50000102030405060708090a0b0c0d0e0f";
  expected += text_hex("digest") + "5820" + std::string(64, '0');
  for (std::size_t i = 0; i < 32; ++i) expected[expected.size() - 64 + 2 * i] = '1', expected[expected.size() - 63 + 2 * i] = '1';
  expected += text_hex("der") + text_hex("-_8");
  expected += text_hex("report") + "83" "05" "1820" "18ff";
  expected += text_hex("at") + text_hex("2025-03-01T12:00:00.250Z");
  expected += text_hex("ratio") + "fb3ff8000000000000";
  expected += text_hex("delta") + "3818";
  expected += text_hex("note") + "f6";
  expected += text_hex("ports") + "83" "16" "1850" "1901bb";
  expected += text_hex("info") + "a2" "6161" "6132" "6162" "6131";
  expected += text_hex("status") + text_hex("partially");
  expected += text_hex("kind") + "a1" + text_hex("other") + text_hex("sysext");
  expected += text_hex("chip") + "a1" + text_hex("intel") + "a1" + text_hex("model") + text_hex("i9");
  expected += text_hex("claim") + "a2" + text_hex("type") + text_hex("integer") + text_hex("value") + "07";
  expected += text_hex("pairs") + "81" "82" "6178" "6178";
  EXPECT_EQ(hex_encode(*enc), expected);

  // The same record in JSON: the UUID hyphenated, the digest as 43 characters of base64url.
  auto json = encode_json(sample());
  ASSERT_TRUE(json);
  EXPECT_NE(json->find(R"("id":"00010203-0405-0607-0809-0a0b0c0d0e0f")"), std::string::npos);
  EXPECT_NE(json->find(R"("digest":")" + base64url_encode(Bytes(32, 0x11)) + "\""), std::string::npos);
  EXPECT_EQ(base64url_encode(Bytes(32, 0x11)).size(), 43u);
  EXPECT_NE(json->find(R"("report":[5,32,255])"), std::string::npos);
  auto back = from_json<Sample>(*json);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->digest, Bytes(32, 0x11));
  EXPECT_EQ(back->id, sample().id);
}

TEST(CborRecords, OmittedFieldsLowerTheCount) {
  Sample s = sample();
  s.gone = "here";
  auto full = encode_cbor(s);
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)[0], 0xB0);  // 16 entries
  s.gone.reset();
  s.pairs.clear();
  auto fewer = encode_cbor(s);
  ASSERT_TRUE(fewer);
  EXPECT_EQ((*fewer)[0], 0xAE);  // two lower
  // Unit variant of an adjacently tagged enum: the tag alone.
  s.claim = Claim(std::in_place_index<1>);
  auto unit = encode_cbor(s.claim);
  ASSERT_TRUE(unit);
  EXPECT_EQ(hex_encode(*unit), "a1" + text_hex("type") + text_hex("null"));
}

struct WithPath {
  std::string path;
  std::vector<std::string> modules;
};

}  // namespace

template <>
inline constexpr auto qnl_wire::schema<WithPath> =
    qnl_wire::record<WithPath>("WithPath", qnl_wire::field<&WithPath::path>("path").with<qnl_wire::PathCodec>());

namespace {

TEST(CborRecords, PathThatIsNotUtf8FailsEveryCheckedWriter) {
  WithPath ok{"/usr/bin/ls", {}};
  EXPECT_TRUE(encode_cbor(ok));
  EXPECT_TRUE(encode_json(ok));
  EXPECT_TRUE(encode_json_value(ok));
  for (std::string bad : {std::string("/tmp/\xff"), std::string("/x/\xc0\xaf"), std::string("/x/\xed\xa0\x80"),
                          std::string("/x/\xe2\x82")}) {
    WithPath p{bad, {}};
    auto c = encode_cbor(p);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().text(), R"(Custom("path contains invalid UTF-8 characters"))");
    auto j = encode_json(p);
    ASSERT_FALSE(j);
    EXPECT_EQ(j.error().text(), "path contains invalid UTF-8 characters");
    auto v = encode_json_value(p);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().text(), "path contains invalid UTF-8 characters");
  }
  EXPECT_TRUE(valid_utf8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
}

TEST(CborRecords, JsonValueWriterForms) {
  auto v = encode_json_value(sample());
  ASSERT_TRUE(v);
  EXPECT_EQ(*v->find("id"), JsonValue("00010203-0405-0607-0809-0a0b0c0d0e0f"));
  EXPECT_EQ(*v->find("delta"), JsonValue(std::int64_t{-25}));
  EXPECT_EQ(to_json_text(*v->find("kind")), R"({"other":"sysext"})");
  EXPECT_EQ(to_json_text(*v->find("chip")), R"({"intel":{"model":"i9"}})");
  EXPECT_EQ(to_json_text(*v->find("claim")), R"({"type":"integer","value":7})");
  Sample s = sample();
  s.ratio = std::nan("");
  auto nan = encode_json_value(s);
  ASSERT_TRUE(nan);
  EXPECT_TRUE(nan->find("ratio")->is_null());
}

struct Numbers {
  std::int64_t iat = 0;
  std::uint64_t big = 0;
  std::optional<double> ratio;
  JsonValue details;
};

}  // namespace

template <>
inline constexpr auto qnl_wire::schema<Numbers> = qnl_wire::record<Numbers>(
    "Numbers", qnl_wire::field<&Numbers::iat>("iat"), qnl_wire::field<&Numbers::big>("big"),
    qnl_wire::field<&Numbers::ratio>("ratio"), qnl_wire::field<&Numbers::details>("details"));

namespace {

TEST(JsonValueWriter, NumbersKeysAndCopies) {
  Numbers n{-86400, std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<double>::infinity(),
            *from_json<JsonValue>(R"({"b":1,"a":[2.0,-3]})")};
  auto v = encode_json_value(n);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->find("iat")->kind(), ValueKind::I64);
  EXPECT_EQ(v->find("iat")->as_i64(), -86400);
  EXPECT_EQ(v->find("big")->as_u64(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(v->find("ratio")->is_null());  // not finite
  EXPECT_EQ(to_json_text(*v->find("details")), R"({"b":1,"a":[2.0,-3]})");
  // A key written twice keeps its first place and holds the last value.
  JsonValue o = JsonValue::object();
  o.insert("x", 1);
  o.insert("y", 2);
  o.insert("x", 3);
  EXPECT_EQ(to_json_text(o), R"({"x":3,"y":2})");
  // The same record in CBOR: the negative integer exact, the float in its nine-byte form.
  auto c = encode_cbor(n);
  ASSERT_TRUE(c);
  EXPECT_EQ(hex_encode(*c).substr(0, 20), "a4" "63696174" "3a0001517f");
}

// The sample checked by a decoder that shares nothing with this writer (Python's standard
// library only): it decodes the bytes and compares them with the JSON form of the same record.
TEST(CborRecords, IndependentDecoderAgrees) {
  const char* python = "/usr/bin/python3";
  if (!std::filesystem::exists(python)) GTEST_SKIP() << "no python3";
  auto dir = std::filesystem::temp_directory_path() /
             ("qnl_wire_cbor_" + std::to_string(static_cast<unsigned long>(::getpid())));
  std::filesystem::create_directories(dir);
  auto enc = encode_cbor(sample());
  ASSERT_TRUE(enc);
  {
    std::ofstream f(dir / "sample.cbor", std::ios::binary);
    f.write(reinterpret_cast<const char*>(enc->data()), static_cast<std::streamsize>(enc->size()));
  }
  auto json = encode_json(sample());
  ASSERT_TRUE(json);
  {
    std::ofstream f(dir / "sample.json");
    f << *json;
  }
  std::string cmd = std::string(python) + " " + TARNU_SOURCE_DIR + "/packages/qnl-wire/tests/cbor_check.py " +
                    (dir / "sample.cbor").string() + " " + (dir / "sample.json").string() + " id digest";
  int rc = std::system(cmd.c_str());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(rc, 0) << cmd;
}

}  // namespace
