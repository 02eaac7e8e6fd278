#include "foundation/der.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace {

using foundation::Bytes;
using foundation::ByteView;
using foundation::DerReader;
using foundation::DerTime;

std::string hex(ByteView b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto c : b) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(DerTest, SetOfWriterSortsByEncodingAndRefusesDuplicates) {
  const Bytes longer = from_hex("0403010203");
  const Bytes shorter = from_hex("040109");
  const Bytes oid = from_hex("0603550403");
  const std::vector<Bytes> members{longer, oid, shorter};
  auto set = foundation::der_set_of(members);
  ASSERT_TRUE(set);
  // Tag first (04 before 06), then the shorter length, whatever the content.
  EXPECT_EQ(hex(*set), "310d" "040109" "0403010203" "0603550403");

  auto implicit = foundation::der_set_of(members, foundation::der_tag::context(0));
  ASSERT_TRUE(implicit);
  EXPECT_EQ((*implicit)[0], 0xa0);

  const std::vector<Bytes> twice{shorter, longer, shorter};
  auto dup = foundation::der_set_of(twice);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate member in SET OF");
}

TEST(DerTest, SetOfReaderPutsMembersIntoOrderAndRefusesDuplicates) {
  // Members sent out of order come back sorted.
  const Bytes unsorted = from_hex("3108" "0403010203" "040109");
  DerReader r(unsorted);
  auto members = r.read_set_of();
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 2u);
  EXPECT_EQ(hex((*members)[0]), "040109");
  EXPECT_EQ(hex((*members)[1]), "0403010203");

  const Bytes dup = from_hex("3106" "040109" "040109");
  DerReader d(dup);
  auto bad = d.read_set_of();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "duplicate member in SET OF");

  const Bytes tagged = from_hex("a003" "040109");
  DerReader t(tagged);
  auto implicit = t.read_set_of(foundation::der_tag::context(0));
  ASSERT_TRUE(implicit);
  EXPECT_EQ(implicit->size(), 1u);
}

TEST(DerTest, StrictReading) {
  struct Case {
    const char* name;
    const char* der;
    const char* error;
  };
  const Case cases[] = {
      {"indefinite length", "3080040100 0000", "indefinite length"},
      {"non-minimal length", "30810104", "non-minimal length"},
      {"truncated", "300504010a", "unexpected end of input"},
      {"multi-byte tag", "1f2100", "multi-byte tag 0x1f not supported"},
  };
  for (const auto& c : cases) {
    std::string h(c.der);
    std::erase(h, ' ');
    const Bytes der = from_hex(h);
    DerReader r(der);
    auto e = r.read_any();
    ASSERT_FALSE(e) << c.name;
    EXPECT_EQ(e.error().message, c.error) << c.name;
  }

  const Bytes trailing = from_hex("050000");
  DerReader r(trailing);
  ASSERT_TRUE(r.read_null());
  auto end = r.finish();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message, "trailing data after DER element");

  // [0] EXPLICIT holds exactly one element.
  const Bytes two_inside = from_hex("a004" "0500" "0500");
  DerReader x(two_inside);
  EXPECT_FALSE(x.read_explicit(0));
  const Bytes one_inside = from_hex("a103" "040107");
  DerReader y(one_inside);
  auto inner = y.read_explicit(1);
  ASSERT_TRUE(inner);
  EXPECT_EQ(hex(*inner->read_octet_string()), "07");
}

TEST(DerTest, StringAlphabets) {
  struct Case {
    std::string text;
    bool printable;
    bool ia5;
  };
  const Case cases[] = {
      {"19", true, true},
      {"Az09 '()+,-./:=?", true, true},
      {"a_b", false, true},
      {"me@example", false, true},
      {"x*y", false, true},
      {"caf\xc3\xa9", false, false},
      {"", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(foundation::der_printable_string(c.text).has_value(), c.printable) << c.text;
    EXPECT_EQ(foundation::der_ia5_string(c.text).has_value(), c.ia5) << c.text;
  }
  auto bad = foundation::der_printable_string("a_b");
  EXPECT_EQ(bad.error().message, "character 0x5f at index 1 is not allowed in a PrintableString");
  auto non_ascii = foundation::der_ia5_string("\xc3");
  EXPECT_EQ(non_ascii.error().message, "character 0xc3 at index 0 is not allowed in an IA5String");

  // The readers check the same alphabets.
  const Bytes underscore = from_hex("13035f5f5f");
  DerReader r(underscore);
  EXPECT_FALSE(r.read_printable_string());
  const Bytes good = *foundation::der_printable_string("3");
  DerReader g(good);
  EXPECT_EQ(*g.read_printable_string(), "3");
  EXPECT_FALSE(foundation::der_utf8_string("\xff"));
  EXPECT_FALSE(foundation::der_utf8_string("\xc0\x80"));  // overlong
  EXPECT_TRUE(foundation::der_utf8_string("caf\xc3\xa9"));
}

TEST(DerTest, Times) {
  const DerTime start{1975, 1, 1, 0, 0, 0};
  const DerTime end{4096, 1, 1, 0, 0, 0};
  auto utc = foundation::der_utc_time(start);
  ASSERT_TRUE(utc);
  EXPECT_EQ(hex(*utc), "170d" + hex(ByteView(reinterpret_cast<const std::uint8_t*>("750101000000Z"), 13)));
  auto gen = foundation::der_generalized_time(end);
  ASSERT_TRUE(gen);
  DerReader g(*gen);
  EXPECT_EQ(*g.read_generalized_time(), end);
  DerReader u(*utc);
  EXPECT_EQ(*u.read_utc_time(), start);
  // UTCTime years wrap at 50.
  const Bytes y2049 = *foundation::der_utc_time({2049, 12, 31, 23, 59, 59});
  DerReader w(y2049);
  EXPECT_EQ(w.read_utc_time()->year, 2049);

  EXPECT_FALSE(foundation::der_utc_time(end));
  EXPECT_FALSE(foundation::der_generalized_time({2023, 2, 29, 0, 0, 0}));
  EXPECT_TRUE(foundation::der_generalized_time({2024, 2, 29, 0, 0, 0}));
  const std::string local = "750101000000+0100";
  Bytes offset{foundation::der_tag::kUtcTime, static_cast<std::uint8_t>(local.size())};
  offset.insert(offset.end(), local.begin(), local.end());
  DerReader o(offset);
  EXPECT_FALSE(o.read_utc_time());
}

TEST(DerTest, IntegersAndOptionalElements) {
  const Bytes neg = from_hex("0201ff");
  DerReader n(neg);
  EXPECT_EQ(hex(*n.read_integer_bytes()), "ff");
  const Bytes padded = from_hex("02020001");
  DerReader p(padded);
  EXPECT_FALSE(p.read_integer_bytes());
  const Bytes padded_neg = from_hex("0202ff80");
  DerReader q(padded_neg);
  EXPECT_FALSE(q.read_integer_bytes());

  const Bytes two = from_hex("0500" "040100");
  DerReader r(two);
  auto absent = r.read_optional(foundation::der_tag::kOctetString);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->has_value());
  ASSERT_TRUE(r.read_null());
  auto present = r.read_optional(foundation::der_tag::kOctetString);
  ASSERT_TRUE(present && present->has_value());
  EXPECT_TRUE(r.empty());
}

}  // namespace
