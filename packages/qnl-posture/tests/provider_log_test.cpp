// The provider's log events: cache hit, miss and store at trace, a failing source at warn.

#include <gtest/gtest.h>

#include <mutex>

#include "proxy_utils/log.hpp"
#include "proxy_utils/logging.hpp"
#include "qnl_posture/provider.hpp"

using namespace qnl_posture;
using qnl_hostinfo::HostCollectorError;
using qnl_runtime::Task;
namespace tlog = proxy_utils::log;

namespace {

struct Captured {
  tlog::Level level;
  std::string target;
  std::vector<std::pair<std::string, std::string>> fields;  // in order, "message" first
};

class CaptureSink : public tlog::Sink {
 public:
  void write(const tlog::Event& e) override {
    Captured c{e.level, std::string(e.target), {}};
    for (const auto& f : e.fields) {
      std::string text;
      if (const auto* s = std::get_if<std::string>(&f.value)) text = *s;
      if (const auto* d = std::get_if<tlog::DisplayText>(&f.value)) text = d->text;
      c.fields.emplace_back(f.name, text);
    }
    std::lock_guard l(m);
    events.push_back(std::move(c));
  }
  std::vector<Captured> take() {
    std::lock_guard l(m);
    return std::exchange(events, {});
  }

 private:
  std::mutex m;
  std::vector<Captured> events;
};

std::shared_ptr<CaptureSink> capture() {
  static std::shared_ptr<CaptureSink> sink = [] {
    auto s = std::make_shared<CaptureSink>();
    proxy_utils::LogSinks sinks;
    sinks.sinks.push_back(s);
    sinks.level = "trace";
    EXPECT_TRUE(proxy_utils::install_logging(std::move(sinks), "qnl_posture=trace").has_value());
    return s;
  }();
  return sink;
}

// Answers when `fail` is false, fails with a collector error otherwise.
class Source final : public HostInfoSource {
 public:
  explicit Source(std::string n, bool f) : source_name(std::move(n)), fail(f) {}
  std::string source_name;
  bool fail;
  std::string name() const override { return source_name; }
  Task<bool> supports(HostQueryKind) override { co_return true; }
  Task<QueryOutcome> execute(HostQueryKind q) override {
    if (fail)
      co_return std::unexpected(
          HostQueryError::host_info(HostCollectorError::with_text(HostCollectorError::Kind::Platform, "no wmi")));
    HostData data = HostData::Uptime{7};
    co_return HostQueryAnswer::make(std::move(q), std::move(data), source_name);
  }
  std::vector<std::string> categories() const override { return {"System"}; }
};

using Fields = std::vector<std::pair<std::string, std::string>>;

TEST(PostureProviderLog, MissStoreHitAndFailingSource) {
  auto sink = capture();
  sink->take();
  qnl_runtime::Runtime rt{1};
  std::vector<std::shared_ptr<HostInfoSource>> sources{std::make_shared<Source>("broken", true),
                                                       std::make_shared<Source>("good", false)};
  PostureProvider provider{std::move(sources)};
  ASSERT_TRUE(rt.block_on(provider.query(SystemQuery::OsInfo)));
  ASSERT_TRUE(rt.block_on(provider.query(SystemQuery::OsInfo)));
  const std::string q = render(HostQueryKind(SystemQuery::OsInfo));
  auto events = sink->take();
  std::erase_if(events, [](const Captured& e) { return e.target != "qnl_posture::provider"; });
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].level, tlog::Level::Trace);
  EXPECT_EQ(events[0].fields, (Fields{{"message", "Cache miss, executing query"}, {"query", q}}));
  EXPECT_EQ(events[1].level, tlog::Level::Warn);
  std::string failure = events[1].fields.size() == 3 ? events[1].fields[2].second : "";
  EXPECT_EQ(events[1].fields,
            (Fields{{"message", "Source failed to execute query"}, {"source", "broken"}, {"error", failure}}));
  EXPECT_NE(failure.find("no wmi"), std::string::npos) << failure;
  EXPECT_EQ(events[2].level, tlog::Level::Trace);
  EXPECT_EQ(events[2].fields, (Fields{{"message", "Query executed and cached"}, {"query", q}, {"source", "good"}}));
  EXPECT_EQ(events[3].fields, (Fields{{"message", "Cache hit"}, {"query", q}}));
  for (const auto& e : events) EXPECT_EQ(e.target, "qnl_posture::provider");
}

TEST(PostureProviderLog, InstalledServicesAnsweredWithoutCollecting) {
  auto sink = capture();
  sink->take();
  qnl_runtime::Runtime rt{1};
  HostInfoAdapter source;
  HostQueryKind q = SecurityQuery::InstalledServices{};
  ASSERT_TRUE(rt.block_on(source.execute(std::move(q))));
  auto events = sink->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, tlog::Level::Debug);
  EXPECT_EQ(events[0].target, "qnl_posture::source");
  EXPECT_EQ(events[0].fields, (Fields{{"message", "Installed services enumeration not supported on this platform"}}));
}

}  // namespace
