#include <gtest/gtest.h>

#include "qnl_pack_loader/pack_meta.hpp"

using namespace qnl_pack_loader;

namespace {

TEST(PackMetaRecord, CompactFormAndTimes) {
  struct Case {
    std::uint32_t nanos;
    const char* stored_at;
  } cases[] = {
      {0, "2026-12-17T15:00:01Z"},
      {500'000'000, "2026-12-17T15:00:01.500Z"},
      {1'000, "2026-12-17T15:00:01.000001Z"},
      {1, "2026-12-17T15:00:01.000000001Z"},
  };
  for (const auto& c : cases) {
    PackMeta m{"pack:with:colons", "3", "cloud \"tag\"", qnl_wire::from_civil(2026, 12, 17, 15, 0, 1, c.nanos), true};
    const std::string want = std::string(R"({"pack_id":"pack:with:colons","version":"3","source_tag":"cloud \"tag\"",)") +
                             R"("stored_at":")" + c.stored_at + R"(","active":true})";
    EXPECT_EQ(qnl_wire::to_json(m), want);
    auto back = qnl_wire::from_json<PackMeta>(want);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, m);
  }
}

TEST(PackMetaRecord, Reading) {
  const std::string head = R"({"pack_id":"a","version":"1","source_tag":"t","stored_at":"2026-01-01T00:00:00Z")";
  auto extra = qnl_wire::from_json<PackMeta>(head + R"(,"active":false,"note":{"x":[1]}})");
  ASSERT_TRUE(extra) << extra.error().text();
  EXPECT_FALSE(extra->active);
  // Every member is required; a time that is not RFC 3339 is refused.
  auto missing = qnl_wire::from_json<PackMeta>(head + "}");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().text().find("missing field `active`"), std::string::npos) << missing.error().text();
  EXPECT_FALSE(qnl_wire::from_json<PackMeta>(
      R"({"pack_id":"a","version":"1","source_tag":"t","stored_at":"yesterday","active":true})"));
}

TEST(PackMetaRecord, ReadRows) {
  const auto read = [](std::string_view json) -> std::string {
    auto r = qnl_wire::from_json<PackMeta>(json);
    return r ? qnl_wire::to_json(*r) : "error: " + r.error().text();
  };
  const std::string written =
      R"({"pack_id":"a","version":"1","source_tag":"t","stored_at":"2026-01-01T00:00:00Z","active":true})";
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {read(R"({"active":true,"stored_at":"2026-01-01T02:00:00+02:00","source_tag":"t","version":"1","pack_id":"a"})"),
       written},
      {read(R"(["a","1","t","2026-01-01T00:00:00Z",true])"), written},
      {read(written + "\n\n"), written},
      {read(R"({"pack_id":"a","version":"1","source_tag":"t"})"), "error: missing field `stored_at`"},
      {read(R"({"pack_id":"a","version":"1","source_tag":"t","stored_at":"2026-01-01T00:00:00Z","active":"true"})"),
       R"(error: invalid type: string "true", expected a boolean)"},
      {read(R"({"pack_id":"a","version":"1","source_tag":"t","stored_at":"2026-01-01T00:00:00Z","active":1})"),
       "error: invalid type: integer `1`, expected a boolean"},
      {read(R"({"pack_id":"a","version":"1","source_tag":"t","stored_at":7,"active":true})"),
       "error: invalid type: integer `7`, expected an RFC 3339 formatted date and time string"},
      {read(R"({"pack_id":null,"version":"1","source_tag":"t","stored_at":"2026-01-01T00:00:00Z","active":true})"),
       "error: invalid type: null, expected a string"},
      {read(R"(["a","1","t","2026-01-01T00:00:00Z"])"), "error: invalid length 4, expected struct PackMeta with 5 elements"},
      {read(written + " x"), "error: trailing characters"},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.got.starts_with(r.want)) << r.got << "\n  want: " << r.want;
}

}  // namespace
