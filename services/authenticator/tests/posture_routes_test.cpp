// The posture routes on the process's monitor (each test runs in a process of its own under
// ctest), and the posture event stream over a monitor of its own.

#include <gtest/gtest.h>

#include <atomic>

#include "authenticator/http/posture_routes.hpp"
#include "authenticator/posture/monitor.hpp"
#include "proxy_utils/log_capture.hpp"

namespace {

using namespace authenticator;
namespace pe = qnl_posture_evidence;
using qnl_runtime::Task;

// Numbered records (query_count); `fail` makes the next collections fail.
struct Numbered {
  std::atomic<int> n{0};
  std::atomic<bool> fail{false};
  PostureSnapshotFn fn() {
    return [this]() -> Task<qnl_error::Result<pe::PostureData>> { return next(this); };
  }
  static Task<qnl_error::Result<pe::PostureData>> next(Numbered* self) {
    if (self->fail) co_return qnl_error::fail("Failed to query OS information");
    pe::PostureData p;
    p.query_count = static_cast<std::uint64_t>(++self->n);
    co_return p;
  }
};

qnl_net::Request request(qnl_net::Method m, std::string path) {
  qnl_net::Request r;
  r.method = m;
  r.path = std::move(path);
  return r;
}

std::uint64_t number_of(const std::string& json) {
  auto p = qnl_wire::from_json<pe::WirePostureData>(json);
  EXPECT_TRUE(p) << json;
  return p ? p->query_count : 0;
}

TEST(PostureRoutes, LatestRefreshAndTheirFailures) {
  qnl_runtime::Runtime rt(2);
  Numbered numbered;
  posture_monitor()->set_collector(numbered.fn());

  auto before = rt.block_on(posture_latest(request(qnl_net::Method::Get, "/posture/latest")));
  EXPECT_EQ(before.status, 204);
  EXPECT_TRUE(before.body.empty());

  auto refreshed = rt.block_on(posture_refresh(request(qnl_net::Method::Post, "/posture/refresh")));
  EXPECT_EQ(refreshed.status, 200);
  EXPECT_EQ(number_of(refreshed.body), 1u);
  EXPECT_EQ(refreshed.body.rfind(R"({"collected_at":)", 0), 0u);
  auto latest = rt.block_on(posture_latest(request(qnl_net::Method::Get, "/posture/latest")));
  EXPECT_EQ(latest.status, 200);
  EXPECT_EQ(latest.body, refreshed.body);

  numbered.fail = true;
  auto failed = rt.block_on(posture_refresh(request(qnl_net::Method::Post, "/posture/refresh")));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"Failed to query OS information"})");
  EXPECT_EQ(number_of(rt.block_on(posture_latest(request(qnl_net::Method::Get, "/posture/latest"))).body), 1u);
}

// Pulls the next event of a source.
std::optional<qnl_net::SseEvent> next(qnl_runtime::Runtime& rt, qnl_net::EventSource& source) {
  return rt.block_on(source());
}

TEST(PostureEventStream, NewestFirstThenEachPublication) {
  qnl_runtime::Runtime rt(2);
  Numbered numbered;
  auto monitor = PostureMonitor::create(numbered.fn());
  ASSERT_TRUE(rt.block_on(monitor->refresh()));  // 1
  auto updates = rt.block_on(monitor->subscribe());
  ASSERT_TRUE(rt.block_on(monitor->refresh()));  // 2, published between the subscription and the read
  auto source = posture_event_stream(rt.block_on(monitor->latest()), std::move(updates));
  ASSERT_TRUE(rt.block_on(monitor->refresh()));  // 3

  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 3; ++i) {
    auto e = next(rt, source);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->name, "posture.updated");
    seen.push_back(number_of(e->data));
  }
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{2, 2, 3}));  // the overlap at the start is sent twice
}

TEST(PostureEventStream, ALaggingSubscriberGetsOneWarningThenTheNewest) {
  proxy_utils::LogCapture::install("authenticator=warn");
  proxy_utils::LogCapture::clear();
  qnl_runtime::Runtime rt(2);
  Numbered numbered;
  auto monitor = PostureMonitor::create(numbered.fn());
  auto source = posture_event_stream(std::nullopt, rt.block_on(monitor->subscribe()));
  for (int i = 0; i < 70; ++i) ASSERT_TRUE(rt.block_on(monitor->refresh()));
  std::vector<std::uint64_t> seen;
  for (int i = 0; i < 64; ++i) {
    auto e = next(rt, source);
    ASSERT_TRUE(e);
    seen.push_back(number_of(e->data));
  }
  EXPECT_EQ(seen.front(), 7u);
  EXPECT_EQ(seen.back(), 70u);
  auto lagged = proxy_utils::LogCapture::lines("posture event subscriber lagged");
  ASSERT_EQ(lagged.size(), 1u);
  EXPECT_NE(lagged[0].find("WARN authenticator::handlers::posture: posture event subscriber lagged missed=6"),
            std::string::npos)
      << lagged[0];
}

TEST(PostureEventStream, ARecordThatCannotBeWrittenIsSkipped) {
  proxy_utils::LogCapture::install("authenticator=warn");
  proxy_utils::LogCapture::clear();
  qnl_runtime::Runtime rt(2);
  auto tx = qnl_runtime::broadcast<pe::PostureData>(4);
  auto updates = tx.subscribe();
  pe::PostureData bad;
  bad.current_process.executable_path = std::filesystem::path(std::string("/a\xff"));  // not UTF-8
  pe::PostureData good;
  good.query_count = 5;
  auto source = posture_event_stream(bad, std::move(updates));
  tx.send(bad);
  tx.send(good);
  auto e = next(rt, source);
  ASSERT_TRUE(e);
  EXPECT_EQ(number_of(e->data), 5u);
  EXPECT_EQ(proxy_utils::LogCapture::lines("failed to serialize initial posture event").size(), 1u);
  EXPECT_EQ(proxy_utils::LogCapture::lines("failed to serialize posture update event").size(), 1u);
}

}  // namespace
