#include <gtest/gtest.h>

#include "qnl_wire/codecs.hpp"

using namespace qnl_wire;

namespace {

std::string b64url(std::string_view text) {
  auto r = base64url_decode(text);
  if (!r) return r.error();
  return "ok:" + hex_encode(*r);
}

TEST(Base64Url, AcceptAndRefuse) {
  const Bytes fbff = {0xFB, 0xFF};
  EXPECT_EQ(base64url_encode(fbff), "-_8");
  EXPECT_EQ(base64url_encode(Bytes{}), "");
  EXPECT_EQ(base64url_encode(Bytes{'a', 'b', 'c', 'd'}), "YWJjZA");
  struct C {
    const char* text;
    const char* result;
  } cases[] = {
      {"-_8", "ok:fbff"},
      {"", "ok:"},
      {"YWJjZA", "ok:61626364"},
      {"YWJj", "ok:616263"},
      {"-_8=", "Invalid padding"},
      {"YWJjZA==", "Invalid padding"},
      {"+AAA", "Invalid symbol 43, offset 0."},
      {"AA/A", "Invalid symbol 47, offset 2."},
      {"AB=C", "Invalid symbol 61, offset 2."},
      {"=", "Invalid symbol 61, offset 0."},
      {"-_9", "Invalid last symbol 57, offset 2."},
      {"AB", "Invalid last symbol 66, offset 1."},
      {"A", "Invalid input length: 1"},
      {"AAAAA", "Invalid input length: 5"},
      {"AAAA\n", "Invalid symbol 10, offset 4."},
  };
  for (const auto& c : cases) EXPECT_EQ(b64url(c.text), c.result) << c.text;
}

TEST(Base64, StandardWithPadding) {
  EXPECT_EQ(base64_encode(Bytes{0xFB, 0xFF}), "+/8=");
  EXPECT_EQ(hex_encode(*base64_decode("+/8=")), "fbff");
  EXPECT_EQ(base64_decode("+/8").error(), "Invalid padding");
  EXPECT_EQ(base64_decode("-_8=").error(), "Invalid symbol 45, offset 0.");
  EXPECT_EQ(hex_encode(*base64_decode("YQ==")), "61");
}

TEST(Hex, RoundTripAndErrors) {
  EXPECT_EQ(hex_encode(*hex_decode("0aFF")), "0aff");
  EXPECT_EQ(hex_decode("abc").error(), "Odd number of digits");
  EXPECT_EQ(hex_decode("0z").error(), "Invalid character 'z' at position 1");
}

TEST(Rfc3339, Formatting) {
  auto t = from_civil(2025, 1, 31, 8, 5, 9, 0);
  EXPECT_EQ(format_rfc3339(t), "2025-01-31T08:05:09Z");
  EXPECT_EQ(format_rfc3339({t.seconds, 120'000'000}), "2025-01-31T08:05:09.120Z");
  EXPECT_EQ(format_rfc3339({t.seconds, 5'000'000}), "2025-01-31T08:05:09.005Z");
  EXPECT_EQ(format_rfc3339({t.seconds, 1'000}), "2025-01-31T08:05:09.000001Z");
  EXPECT_EQ(format_rfc3339({t.seconds, 1'500}), "2025-01-31T08:05:09.000001500Z");
  EXPECT_EQ(format_rfc3339({t.seconds, 1}), "2025-01-31T08:05:09.000000001Z");
  EXPECT_EQ(format_rfc3339(t, OffsetStyle::PlusZero), "2025-01-31T08:05:09+00:00");
  EXPECT_EQ(format_rfc3339(from_civil(10000, 1, 1, 0, 0, 0, 0)), "+10000-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(from_civil(999, 1, 1, 0, 0, 0, 0)), "0999-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(from_civil(1969, 12, 31, 23, 59, 59, 0)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(format_rfc3339(from_civil(2016, 12, 31, 23, 59, 60, 0)), "2016-12-31T23:59:60Z");
}

TEST(Rfc3339, ParsingAndRoundTrips) {
  auto utc = *parse_rfc3339("2024-05-01T08:00:00Z");
  EXPECT_EQ(*parse_rfc3339("2024-05-01T10:00:00+02:00"), utc);
  EXPECT_EQ(*parse_rfc3339("2024-05-01t08:00:00z"), utc);
  EXPECT_EQ(*parse_rfc3339("2024-05-01 08:00:00Z"), utc);
  EXPECT_EQ(*parse_rfc3339("2024-05-01T08:00:00 UTC "), utc);
  EXPECT_EQ(*parse_rfc3339("2024-05-01T03:30:00-04:30"), utc);
  EXPECT_EQ(format_rfc3339(*parse_rfc3339("2024-05-01T10:00:00.25+02:00")), "2024-05-01T08:00:00.250Z");
  for (const char* s : {"2025-01-31T08:05:09.120Z", "2025-01-31T08:05:09.000001500Z", "2016-12-31T23:59:60Z",
                        "1900-02-28T00:00:00Z"}) {
    auto t = parse_rfc3339(s);
    ASSERT_TRUE(t) << s;
    EXPECT_EQ(format_rfc3339(*t), s);
  }
  struct C {
    const char* text;
    const char* error;
  } cases[] = {
      {"2024-05-01T08:00:00Z x", "trailing input"},
      {"2024-05-01T08:00:00+24:00", "input is out of range"},
      {"2024-05-01T08:00:00+01:60", "input is out of range"},
      {"2024-13-01T08:00:00Z", "input is out of range"},
      {"2024-02-30T08:00:00Z", "input is out of range"},
      {"2023-02-29T08:00:00Z", "input is out of range"},
      {"2024-05-01T08:00:00", "premature end of input"},
      {"2024-05-01", "premature end of input"},
      {"2024-05-01X08:00:00Z", "input contains invalid characters"},
      {"2024/05/01T08:00:00Z", "input contains invalid characters"},
      {"", "premature end of input"},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(Uuid, FormsAndErrors) {
  const char* canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";
  auto u = *parse_uuid(canonical);
  EXPECT_EQ(format_uuid(u), canonical);
  EXPECT_EQ(*parse_uuid("67E5504410B1426F9247BB680E5FE0C8"), u);
  EXPECT_EQ(*parse_uuid("{67e55044-10b1-426f-9247-bb680e5fe0c8}"), u);
  EXPECT_EQ(*parse_uuid("urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"), u);
  EXPECT_EQ(parse_uuid("67e55044-10b1-426f-9247-bb680e5fe0cx").error(), "invalid character: found `x` at 36");
  EXPECT_EQ(parse_uuid("123").error(), "invalid length: expected length 32 for simple format, found 3");
  EXPECT_EQ(parse_uuid("1-2").error(), "invalid group count: expected 5, found 2");
  EXPECT_EQ(parse_uuid("67e5504-10b1-426f-9247-bb680e5fe0c80").error(),
            "invalid group length in group 0: expected 8, found 7");
  EXPECT_EQ(uuid_from_bytes(Bytes(15)).error(), "invalid length: expected 16 bytes, found 15");
  auto v4 = uuid_v4();
  EXPECT_EQ(format_uuid(v4)[14], '4');
  auto v7 = uuid_v7();
  EXPECT_EQ(format_uuid(v7)[14], '7');
  EXPECT_NE(uuid_v4(), v4);
}

TEST(Ulid, TextForms) {
  const char* text = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  auto u = *parse_ulid(text);
  EXPECT_EQ(format_ulid(u), text);
  EXPECT_EQ(*parse_ulid("01arz3ndektsv4rrffq69g5fav"), u);
  EXPECT_EQ(parse_ulid("01ARZ3NDEKTSV4RRFFQ69G5FA").error(), "invalid length");
  EXPECT_EQ(parse_ulid("01ARZ3NDEKTSV4RRFFQ69G5FAVV").error(), "invalid length");
  EXPECT_EQ(parse_ulid("01ARZ3NDEKTSV4RRFFQ69G5FAI").error(), "invalid character");
  EXPECT_EQ(parse_ulid("01ARZ3NDEKTSV4RRFFQ69G5FAU").error(), "invalid character");
  // The largest ULID starts with 7; anything above would not fit in 128 bits.
  EXPECT_TRUE(parse_ulid("7ZZZZZZZZZZZZZZZZZZZZZZZZZ"));
  EXPECT_EQ(parse_ulid("8ZZZZZZZZZZZZZZZZZZZZZZZZZ").error(), "invalid character");
  auto a = ulid_new();
  EXPECT_EQ(format_ulid(a).size(), 26u);
  EXPECT_EQ(*parse_ulid(format_ulid(a)), a);
}

}  // namespace

namespace {

TEST(SemVer, ParseAndMessages) {
  auto v = parse_semver("1.2.3-rc.1+build.5");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "build.5");
  EXPECT_EQ(format_semver(*v), "1.2.3-rc.1+build.5");
  struct C {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "empty string, expected a semver version"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.3x", "unexpected character 'x' after patch version number"},
      {"v1.2.3", "unexpected character 'v' while parsing major version number"},
      {"1.2.3-", "empty identifier segment in pre-release identifier"},
      {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
      {"1.2.3-01", "invalid leading zero in pre-release identifier"},
      {"1.2.3+", "empty identifier segment in build metadata"},
      {"1.2.3+b!", "unexpected character '!' after build metadata"},
      {"1.x.3", "unexpected character 'x' while parsing minor version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
  };
  for (const auto& c : cases) {
    auto r = parse_semver(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  EXPECT_EQ(parse_semver(std::string_view("1.2.3\0", 6)).error(), "unexpected character '\\0' after patch version number");
  EXPECT_TRUE(parse_semver("1.2.3-0.a+001"));
}

}  // namespace
