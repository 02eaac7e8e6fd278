// The order polls an ACME enrollment allows for its time-out.

#include <gtest/gtest.h>

#include "launcher/credentials/acme_enrollment.hpp"

namespace {

TEST(AcmePollAttempts, WholeSecondsDividedByThreeAtLeastOneAtMostTheLargest) {
  struct Row {
    std::int64_t seconds;
    std::uint32_t attempts;
  };
  const Row rows[] = {{0, 1},           {2, 1},           {5, 1},
                      {7, 2},           {60, 20},         {-4, 1},
                      {12884901884, 4294967294u}, {12884901885, 4294967295u}, {12884901888, 4294967295u},
                      {std::numeric_limits<std::int64_t>::max(), 4294967295u}};
  for (const Row& row : rows) {
    EXPECT_EQ(launcher::credentials::acme_poll_attempts(std::chrono::seconds(row.seconds)), row.attempts) << row.seconds;
  }
}

}  // namespace
