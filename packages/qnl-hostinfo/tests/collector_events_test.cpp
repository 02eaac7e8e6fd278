// The collectors' event list: every site under a `qnl_hostinfo` target, silent under the default
// filter, and emitted with its message and fields in order when the filter is raised.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>

#include "proxy_utils/logging.hpp"
#include "qnl_hostinfo/collector_events.hpp"

namespace events = qnl_hostinfo::events;
namespace tlog = proxy_utils::log;

namespace {

TEST(CollectorEvents, DefaultFilterWritesNone) {
  ::unsetenv(proxy_utils::kLogFilterEnv);
  auto def = proxy_utils::LogFilter::parse(proxy_utils::default_log_filter(std::nullopt), nullptr);
  auto raised = proxy_utils::LogFilter::parse("warn,qnl_hostinfo=debug", nullptr);
  std::set<std::pair<std::string_view, std::string_view>> sites;
  for (const auto* e : events::all_collector_events()) {
    SCOPED_TRACE(e->message);
    EXPECT_TRUE(e->target.starts_with("qnl_hostinfo::"));
    EXPECT_FALSE(def.enabled(e->level, e->target));  // the WARN ones too
    EXPECT_TRUE(raised.enabled(e->level, e->target));
    EXPECT_TRUE(sites.emplace(e->target, e->message).second) << "one site per message";
  }
  EXPECT_EQ(sites.size(), 25u);
  // The two truncation warnings are distinct sites with the same fields.
  EXPECT_NE(events::kUserQueryTruncated.message, events::kLocalUsersTruncated.message);
  EXPECT_EQ(events::kUserQueryTruncated.fields, events::kLocalUsersTruncated.fields);
}

class CaptureSink : public tlog::Sink {
 public:
  void write(const tlog::Event& e) override {
    std::lock_guard l(m);
    captured.push_back(e);
  }
  std::mutex m;
  std::vector<tlog::Event> captured;
};

TEST(CollectorEvents, EmittedWithMessageAndFields) {
  auto sink = std::make_shared<CaptureSink>();
  proxy_utils::LogSinks sinks;
  sinks.sinks.push_back(sink);
  sinks.level = "trace";
  ASSERT_TRUE(proxy_utils::install_logging(std::move(sinks), "qnl_hostinfo::provider=warn").has_value());
  EXPECT_FALSE(events::enabled(events::kWmiUserQuery));  // debug stays out
  EXPECT_TRUE(events::enabled(events::kGroupQueryFailed));
  events::emit(events::kWmiUserQuery, {tlog::field("query", "SELECT 1")});
  events::emit(events::kGroupQueryFailed, {tlog::error("Access denied"), tlog::field("username", "alice")});
  std::lock_guard l(sink->m);
  ASSERT_EQ(sink->captured.size(), 1u);
  const auto& e = sink->captured[0];
  EXPECT_EQ(e.level, tlog::Level::Warn);
  EXPECT_EQ(e.target, "qnl_hostinfo::provider::windows_users");
  ASSERT_EQ(e.fields.size(), 3u);
  EXPECT_EQ(e.fields[0].name, "message");
  EXPECT_EQ(std::get<std::string>(e.fields[0].value), "WMI group query failed; groups will be absent from claim");
  EXPECT_EQ(e.fields[1].name, "error");
  EXPECT_EQ(std::get<tlog::DisplayText>(e.fields[1].value).text, "Access denied");
  EXPECT_EQ(e.fields[2].name, "username");
  EXPECT_EQ(std::get<std::string>(e.fields[2].value), "alice");
}

}  // namespace
