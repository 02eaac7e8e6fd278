#include <gtest/gtest.h>

#include <vector>

#include "qv_ai_c2/runtime_log_entry.hpp"

using namespace qv_ai_c2;

namespace {

TEST(RuntimeLogEntry, WritesItsMembersInOrder) {
  const auto at = [](std::uint32_t nanos) { return qnl_wire::from_civil(2025, 1, 31, 8, 15, 2, nanos); };
  const auto entry = [](qnl_wire::UtcTimestamp ts, std::optional<RuntimeLogSource> source) {
    return RuntimeLogEntry{7, ts, "info", "launcher::c2::logs", "hello \"x\"", source};
  };
  struct Row {
    RuntimeLogEntry entry;
    const char* json;
  };
  const Row rows[] = {
      {entry(at(0), std::nullopt),
       R"({"seq":7,"ts":"2025-01-31T08:15:02Z","level":"info","target":"launcher::c2::logs","message":"hello \"x\""})"},
      {entry(at(250'000'000), RuntimeLogSource::Launcher),
       R"({"seq":7,"ts":"2025-01-31T08:15:02.250Z","level":"info","target":"launcher::c2::logs","message":"hello \"x\"","source":"launcher"})"},
      {entry(at(1'000), RuntimeLogSource::Authenticator),
       R"({"seq":7,"ts":"2025-01-31T08:15:02.000001Z","level":"info","target":"launcher::c2::logs","message":"hello \"x\"","source":"authenticator"})"},
      {entry(at(1), std::nullopt),
       R"({"seq":7,"ts":"2025-01-31T08:15:02.000000001Z","level":"info","target":"launcher::c2::logs","message":"hello \"x\""})"},
  };
  for (const auto& r : rows) EXPECT_EQ(qnl_wire::to_json(r.entry), r.json);
  EXPECT_EQ(qnl_wire::to_json(std::vector<RuntimeLogEntry>{}), "[]");
}

}  // namespace
