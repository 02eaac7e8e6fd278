#include "cli_config/pending_requests.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Pending {
  std::string method;
  Clock::time_point sent_at;
  std::unique_ptr<int> reply;  // move-only, as a reply channel is
};
using Table = std::unordered_map<std::string, Pending>;

Pending at(Clock::time_point t, std::string method = "m") {
  return Pending{std::move(method), t, std::make_unique<int>(7)};
}

TEST(TakeExpired, EmptyTable) {
  Table table;
  EXPECT_TRUE(cli_config::take_expired(table, Clock::now(), 30s).empty());
}

TEST(TakeExpired, AgeEqualToTimeoutExpires) {
  const auto now = Clock::now();
  Table table;
  table.emplace("exact", at(now - 30s));
  table.emplace("young", at(now - 30s + 1ns));
  table.emplace("future", at(now + 5s));
  table.emplace("old", at(now - 1h, "tools/call"));
  auto expired = cli_config::take_expired(table, now, 30s);
  ASSERT_EQ(expired.size(), 2u);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_TRUE(table.contains("young"));
  EXPECT_TRUE(table.contains("future"));
  for (const auto& [id, p] : expired) {
    EXPECT_TRUE(id == "exact" || id == "old");
    ASSERT_TRUE(p.reply);
    EXPECT_EQ(*p.reply, 7);
    if (id == "old") {
      EXPECT_EQ(p.method, "tools/call");
    }
  }
}

TEST(TakeExpired, ZeroTimeoutTakesEverything) {
  const auto now = Clock::now();
  Table table;
  table.emplace("a", at(now));
  table.emplace("b", at(now + 1s));
  table.emplace("c", at(now - 1s));
  auto expired = cli_config::take_expired(table, now, 0s);
  EXPECT_EQ(expired.size(), 3u);
  EXPECT_TRUE(table.empty());
}

}  // namespace
