#include <gtest/gtest.h>

#include <set>

#include "qv_ai_c2/acme_poll.hpp"
#include "qv_ai_c2/instance_id.hpp"

using namespace qv_ai_c2;

namespace {

TEST(InstanceId, FreshVersion4IdsInLowerCaseText) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::string text = to_string(new_uuid_id());
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    for (std::size_t p : {8, 13, 18, 23}) EXPECT_EQ(text[p], '-') << text;
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef-"), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 10000u);
}

TEST(AcmeOrderPollBudget, OnePollEveryThreeSecondsWithinBounds) {
  const std::pair<std::uint64_t, std::uint32_t> rows[] = {
      {0, 1}, {1, 1}, {2, 1}, {3, 1}, {5, 1}, {6, 2}, {300, 100},
      {12884901884, 4294967294}, {12884901887, 4294967295}, {12884901888, 4294967295}, {UINT64_MAX, 4294967295},
  };
  for (auto [limit, budget] : rows) EXPECT_EQ(acme_order_poll_budget(limit), budget) << limit;
}

}  // namespace
