#include "cli/values.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace cli {
namespace {

std::string reason_of(const ValueParser& p, std::string_view word) {
  auto v = p.convert(word);
  if (v) return "<accepted>";
  return v.error().reason;
}

struct RejectCase {
  const char* name;
  ValueParser parser;
  std::string word;
  std::string reason;
};

TEST(Converters, RejectionReasons) {
  const std::vector<RejectCase> cases = {
      {"u16 above range", values::u16_integer(), "65536", "65536 is not in 0..=65535"},
      {"u16 negative", values::u16_integer(), "-1", "-1 is not in 0..=65535"},
      {"u16 letter", values::u16_integer(), "8o", "invalid digit found in string"},
      {"u16 empty", values::u16_integer(), "", "cannot parse integer from empty string"},
      {"u16 twenty nines", values::u16_integer(), "99999999999999999999", "number too large to fit in target type"},
      {"u16 sign alone", values::u16_integer(), "+", "invalid digit found in string"},
      {"u16 inner space", values::u16_integer(), " 80", "invalid digit found in string"},
      {"i64 too small", values::i64_integer(), "-9223372036854775809", "number too small to fit in target type"},
      {"i64 too large", values::i64_integer(), "9223372036854775808", "number too large to fit in target type"},
      {"i64 double sign", values::i64_integer(), "--5", "invalid digit found in string"},
      {"u64 minus", values::u64_integer(), "-1", "invalid digit found in string"},
      {"u64 one above max", values::u64_integer(), "18446744073709551616", "number too large to fit in target type"},
      {"u64 empty", values::u64_integer(), "", "cannot parse integer from empty string"},
      {"ip with port", values::ip_address(), "127.0.0.1:3334", "invalid IP address syntax"},
      {"ip host name", values::ip_address(), "localhost", "invalid IP address syntax"},
      {"ip bracketed v6", values::ip_address(), "[::1]", "invalid IP address syntax"},
      {"ip zone", values::ip_address(), "fe80::1%eth0", "invalid IP address syntax"},
      {"ip leading zero", values::ip_address(), "01.2.3.4", "invalid IP address syntax"},
      {"ip three parts", values::ip_address(), "1.2.3", "invalid IP address syntax"},
      {"named wrong case", values::named({"off", "debug"}), "DEBUG", "Matching variant not found"},
      {"named padded", values::named({"off", "debug"}), " debug", "Matching variant not found"},
      {"url without scheme", values::url(), "ca.example.com/scep", "relative URL without a base"},
      {"url empty", values::url(), "", "relative URL without a base"},
      {"url empty host", values::url(), "https://:443/x", "empty host"},
      {"url bad port", values::url(), "https://example.com:99999/", "invalid port number"},
      {"url port letters", values::url(), "http://example.com:8o/", "invalid port number"},
      {"url bad ipv6", values::url(), "http://[::zz]/", "invalid IPv6 address"},
      {"url bad ipv4", values::url(), "http://1.2.3.256/", "invalid IPv4 address"},
      {"url domain char", values::url(), "http://exa mple.com/", "invalid domain character"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reason_of(c.parser, c.word), c.reason) << c.name;
  }
}

TEST(Converters, AcceptedValues) {
  EXPECT_EQ(std::get<std::uint16_t>(*values::u16_integer().convert("65535")), 65535);
  EXPECT_EQ(std::get<std::uint16_t>(*values::u16_integer().convert("+80")), 80);
  EXPECT_EQ(std::get<std::uint16_t>(*values::u16_integer().convert("0")), 0);
  EXPECT_EQ(std::get<std::int64_t>(*values::i64_integer().convert("-9223372036854775808")),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(std::get<std::int64_t>(*values::i64_integer().convert("-5")), -5);
  EXPECT_EQ(std::get<std::uint64_t>(*values::u64_integer().convert("18446744073709551615")),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(std::get<std::uint64_t>(*values::u64_integer().convert("+5")), 5u);

  auto v6 = std::get<IpAddress>(*values::ip_address().convert("::1"));
  EXPECT_TRUE(v6.v6);
  EXPECT_EQ(v6.to_string(), "::1");
  auto any = std::get<IpAddress>(*values::ip_address().convert("0.0.0.0"));
  EXPECT_FALSE(any.v6);
  EXPECT_EQ(any.to_string(), "0.0.0.0");

  EXPECT_EQ(std::get<std::string>(*values::text().convert("")), "");
  for (const char* url : {"ftp://files.example.com/pub", "https://ca.example.com/acme/directory",
                          "http://127.0.0.1:14000/dir", "http://[::1]:8080/", "urn:isbn:0451450523",
                          "file:///etc/ssl/ca.pem"}) {
    auto u = values::url().convert(url);
    ASSERT_TRUE(u) << url << ": " << u.error().reason;
    EXPECT_EQ(std::get<Url>(*u).href, url);
  }
}

TEST(Converters, KindsOfRefusal) {
  auto path = values::path();
  EXPECT_EQ(path.convert("").error().kind, ValueError::Kind::MissingValue);
  // A path is taken as the system gives it, also when it is not UTF-8.
  EXPECT_EQ(std::get<std::filesystem::path>(*path.convert("/tmp/\xff")).string(), "/tmp/\xff");
  EXPECT_EQ(values::text().convert("\xff").error().kind, ValueError::Kind::InvalidUtf8);

  auto listed = values::listed({{"text", ""}, {"json", ""}});
  EXPECT_EQ(std::get<EnumValue>(*listed.convert("json")).index, 1u);
  EXPECT_EQ(listed.convert("JSON").error().kind, ValueError::Kind::NotPossible);
  EXPECT_EQ(listed.convert("Json").error().kind, ValueError::Kind::NotPossible);
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(is_valid_utf8("plain"));
  EXPECT_TRUE(is_valid_utf8("\xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xc3"));              // cut short
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // beyond U+10FFFF
}

}  // namespace
}  // namespace cli
