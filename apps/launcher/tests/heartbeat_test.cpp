// The heartbeat task with a recording sender and a shortened period (no wall-clock assertions).
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "launcher/heartbeat.hpp"
#include "log_capture.hpp"
#include "qnl_runtime_testing/eventually.hpp"

namespace {

using namespace std::chrono_literals;

struct Sent {
  std::mutex m;
  std::vector<qv_ai_c2::HeartbeatParams> params;
  bool fail = false;
  std::size_t count() {
    std::lock_guard g(m);
    return params.size();
  }
};

qnl_runtime::Task<std::expected<void, qv_ai_c2::ChannelError>> record(std::shared_ptr<Sent> sent,
                                                                      qv_ai_c2::HeartbeatParams p) {
  bool fail;
  {
    std::lock_guard g(sent->m);
    sent->params.push_back(std::move(p));
    fail = sent->fail;
  }
  if (fail) co_return std::unexpected(qv_ai_c2::ChannelError::internal("cloud unreachable"));
  co_return std::expected<void, qv_ai_c2::ChannelError>{};
}

launcher::HeartbeatSend recorder(std::shared_ptr<Sent> sent) {
  return [sent](qv_ai_c2::HeartbeatParams p) { return record(sent, std::move(p)); };
}

bool logged(const std::string& line) {
  auto lines = LauncherLogCapture::lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

using qnl_runtime_testing::eventually;

TEST(Heartbeat, BeatsUntilShutdownWithVersionAndUptime) {
  LauncherLogCapture::install();
  LauncherLogCapture::clear();
  qnl_runtime::Runtime rt{2};
  auto sent = std::make_shared<Sent>();
  auto [tx, rx] = qnl_runtime::watch(false);
  auto run = std::async(std::launch::async, [&, rx = std::move(rx)]() mutable {
    rt.block_on(launcher::heartbeat_task(recorder(sent), std::move(rx), "1.21.914 (stable)", 400ms));
  });
  ASSERT_TRUE(eventually([&] { return sent->count() >= 2; }));
  {
    std::lock_guard g(sent->m);
    sent->fail = true;  // a failing send is logged and the task goes on
  }
  ASSERT_TRUE(eventually([&] { return sent->count() >= 4; }));
  tx.send(true);
  ASSERT_EQ(run.wait_for(30s), std::future_status::ready);
  std::lock_guard g(sent->m);
  for (std::size_t i = 0; i < sent->params.size(); ++i) {
    EXPECT_EQ(sent->params[i].version, "1.21.914 (stable)");
    if (i) {
      EXPECT_GE(sent->params[i].uptime_secs, sent->params[i - 1].uptime_secs);
    }
  }
  EXPECT_TRUE(logged("DEBUG launcher::c2::lifecycle: Sent heartbeat to cloud"));
  EXPECT_TRUE(logged("DEBUG launcher::c2::lifecycle: Failed to send heartbeat: Internal error: cloud unreachable"));
  EXPECT_TRUE(logged("DEBUG launcher::c2::lifecycle: Heartbeat task shutting down"));
}

TEST(Heartbeat, ShutdownOrAGoneSenderBeforeTheFirstBeatSendsNothing) {
  qnl_runtime::Runtime rt{2};
  for (bool drop : {false, true}) {
    auto sent = std::make_shared<Sent>();
    auto [tx, rx] = qnl_runtime::watch(false);
    if (drop) {
      auto gone = std::move(tx);
    } else {
      tx.send(true);
    }
    rt.block_on(launcher::heartbeat_task(recorder(sent), std::move(rx), "v", 60s));
    EXPECT_EQ(sent->count(), 0u) << drop;
  }
}

}  // namespace
