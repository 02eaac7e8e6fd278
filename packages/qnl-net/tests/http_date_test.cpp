// HTTP dates in their three forms, and what is not one.

#include <gtest/gtest.h>

#include "qnl_net/http_date.hpp"

namespace qnl_net {
namespace {

const qnl_wire::UtcTimestamp k1994 = qnl_wire::from_civil(1994, 11, 6, 8, 49, 37, 0);
const qnl_wire::UtcTimestamp kNow = qnl_wire::from_civil(2026, 12, 17, 0, 0, 0, 0);

TEST(HttpDate, Forms) {
  struct Case {
    std::string_view text;
    std::optional<qnl_wire::UtcTimestamp> at;
  };
  const Case cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", k1994},
      {"Sunday, 06-Nov-94 08:49:37 GMT", k1994},
      {"Sun Nov  6 08:49:37 1994", k1994},
      {"Sun Nov 06 08:49:37 1994", k1994},
      {"Thu, 01 Jan 1970 00:00:00 GMT", qnl_wire::UtcTimestamp{0, 0}},
      {"Tue, 29 Feb 2028 23:59:59 GMT", qnl_wire::from_civil(2028, 2, 29, 23, 59, 59, 0)},
      {"Fri, 31 Dec 9999 23:59:59 GMT", qnl_wire::from_civil(9999, 12, 31, 23, 59, 59, 0)},
      // Two-digit years: within 50 years ahead of now, else the century before.
      {"Wednesday, 01-Jan-76 00:00:00 GMT", qnl_wire::from_civil(2076, 1, 1, 0, 0, 0, 0)},
      {"Saturday, 01-Jan-77 00:00:00 GMT", qnl_wire::from_civil(1977, 1, 1, 0, 0, 0, 0)},
      // Not dates.
      {"", std::nullopt},
      {"soon", std::nullopt},
      {"Mon, 06 Nov 1994 08:49:37 GMT", std::nullopt},   // wrong weekday
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},   // zone
      {"sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},   // case
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},    // one-digit day
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},   // hour
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},   // minute
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},   // second
      {"Thu, 29 Feb 2029 00:00:00 GMT", std::nullopt},   // no such day
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},  // trailing text
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_http_date(c.text, kNow), c.at) << c.text;
  }
}

TEST(HttpDate, FormatReadsBack) {
  EXPECT_EQ(format_http_date(k1994), "Sun, 06 Nov 1994 08:49:37 GMT");
  for (auto t : {k1994, kNow, qnl_wire::UtcTimestamp{0, 0}, qnl_wire::from_civil(2000, 2, 29, 12, 0, 1, 0)}) {
    EXPECT_EQ(parse_http_date(format_http_date(t), kNow), t);
  }
}

}  // namespace
}  // namespace qnl_net
