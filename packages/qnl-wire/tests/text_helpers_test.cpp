#include <gtest/gtest.h>

#include "qnl_wire/text_helpers.hpp"

using namespace qnl_wire;

namespace {

TEST(TextHelpers, U32Lists) {
  EXPECT_EQ(parse_u32_list(" 7 ,+8,,x,4294967296,9"), (std::vector<std::uint32_t>{7, 8, 9}));
  EXPECT_EQ(parse_u32_list("4294967295,-1,1e3,++2"), (std::vector<std::uint32_t>{4294967295u}));
  EXPECT_TRUE(parse_u32_list("").empty());
}

TEST(TextHelpers, SplitsAndNames) {
  EXPECT_EQ(split_trimmed(",,", ','), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(split_trimmed(" a , b", ','), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(split_dns_identifiers(",,", ',').empty());
  EXPECT_EQ(split_dns_identifiers("  ,a.example, b.example ,", ','), (std::vector<std::string>{"", "a.example", "b.example"}));
  std::vector<std::string> names{"SHA384", "Sha512", "sm3-256 É"};
  EXPECT_EQ(lowercase_names(names), (std::vector<std::string>{"sha384", "sha512", "sm3-256 É"}));
}

TEST(TextHelpers, PcrSlotsAndFlags) {
  EXPECT_EQ(pcr_slots_in_range(30, 33), (std::vector<std::uint32_t>{30, 31}));
  EXPECT_TRUE(pcr_slots_in_range(5, 4).empty());
  EXPECT_EQ(pcr_slots_in_range(0xFFFFFFFFu, 0xFFFFFFFFu).size(), 0u);
  constexpr FlaggedRef table[] = {{1, "domain"}, {2, "private"}, {4, "public"}};
  auto five = collect_flagged_refs(table, 5);
  ASSERT_EQ(five.size(), 2u);
  EXPECT_EQ(five[0].name, "domain");
  EXPECT_EQ(five[1].name, "public");
  EXPECT_TRUE(collect_flagged_refs(table, 0).empty());
}

TEST(TextHelpers, ShortCredentialIds) {
  std::vector<std::string> ids{"0a1b2c3d-0000-4000-8000-000000000001", "0a1b2c3e-0000-4000-8000-000000000002",
                               "0a1b2c3d-1111-4000-8000-000000000003"};
  auto id = [](const std::string& s) { return s; };
  EXPECT_EQ(filter_by_short_credential_id(ids, "0a1b2c3d", id).size(), 2u);
  EXPECT_TRUE(filter_by_short_credential_id(ids, "0a1b2c", id).empty());
}

}  // namespace
