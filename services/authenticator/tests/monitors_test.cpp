// The start of the background monitors, with stand-in task bodies that record what they receive.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>

#include "authenticator/http/monitors.hpp"
#include "proxy_utils/log_capture.hpp"

namespace {

using namespace authenticator;
using namespace std::chrono_literals;
using qnl_runtime::Runtime;
using qnl_runtime::Task;

// Non-null handles of types this build only names (never dereferenced).
std::shared_ptr<int> owner = std::make_shared<int>(0);
std::shared_ptr<PackStore> some_pack_store() { return {owner, reinterpret_cast<PackStore*>(owner.get())}; }
SharedExecPolicy some_policy(int n) {
  auto p = std::make_shared<int>(n);
  return {p, reinterpret_cast<const ExecPolicy*>(p.get())};
}

// What the stand-ins saw.
struct Seen {
  std::promise<std::shared_ptr<AgentScanInputs>> scan;
  std::promise<std::shared_ptr<PackRefreshInputs>> refresh;
  bool refresh_started = false;
};
Seen* seen = nullptr;

Task<void> scan_body(std::shared_ptr<AgentScanInputs> in) {
  // Waits for its trigger first: a wake sent before the task started is not lost.
  co_await in->scan_trigger->wait();
  seen->scan.set_value(std::move(in));
}
Task<void> refresh_body(std::shared_ptr<PackRefreshInputs> in) {
  seen->refresh_started = true;
  seen->refresh.set_value(std::move(in));
  co_return;
}

ServiceStartup startup_with(std::shared_ptr<PackStore> store, SharedExecPolicy policy) {
  ServiceState state;
  state.cloud_proxy_base_url = "http://cloud.example/";
  state.device_id.bytes.fill(0xAB);
  state.scan_trigger = std::make_shared<qnl_runtime::WakeSignal>();
  state.pack_refresh_trigger = std::make_shared<qnl_runtime::WakeSignal>();
  state.runtime_logs = RuntimeLogHub::create();
  auto hub = state.runtime_logs;
  auto [tx, rx] = qnl_runtime::watch<SharedExecPolicy>(std::move(policy));
  { auto dropped = std::move(rx); }
  return ServiceStartup{std::move(state), std::move(hub), std::move(tx), std::move(store)};
}

const char* kNoPackStore = "Pack store not yet available; pack refresh monitor not started";

TEST(BackgroundMonitors, WithoutAPackStoreOnlyTheScanRunsAndItsPolicyChannelIsClosed) {
  proxy_utils::LogCapture::install("authenticator=debug");
  proxy_utils::LogCapture::clear();
  Runtime rt(2);
  Seen record;
  seen = &record;
  auto startup = startup_with(nullptr, nullptr);
  auto trigger = startup.state.scan_trigger;
  trigger->wake();  // before the monitor waits
  start_background_monitors(rt.executor(), std::move(startup), MonitorBodies{scan_body, refresh_body});
  auto fut = record.scan.get_future();
  ASSERT_EQ(fut.wait_for(5s), std::future_status::ready);
  auto in = fut.get();
  EXPECT_EQ(in->cloud_proxy_base_url, "http://cloud.example/");
  EXPECT_EQ(in->device_id.bytes[0], 0xAB);
  EXPECT_EQ(in->scan_trigger, trigger);
  EXPECT_EQ(in->pack_store, nullptr);
  // The publisher was released: no policy, and the receiver sees the channel closed.
  EXPECT_EQ(in->exec_policy.peek(), nullptr);
  EXPECT_TRUE(in->exec_policy.sender_gone());
  EXPECT_FALSE(rt.block_on(in->exec_policy.changed()));
  EXPECT_FALSE(record.refresh_started);
  EXPECT_EQ(proxy_utils::LogCapture::lines(kNoPackStore).size(), 1u);
}

TEST(BackgroundMonitors, WithAPackStoreTheRefreshTakesThePublisherAndTheScanSubscribes) {
  proxy_utils::LogCapture::install("authenticator=debug");
  proxy_utils::LogCapture::clear();
  Runtime rt(2);
  Seen record;
  seen = &record;
  auto store = some_pack_store();
  auto startup = startup_with(store, some_policy(1));
  auto scan_trigger = startup.state.scan_trigger;
  auto refresh_trigger = startup.state.pack_refresh_trigger;
  start_background_monitors(rt.executor(), std::move(startup), MonitorBodies{scan_body, refresh_body});

  auto refresh_fut = record.refresh.get_future();
  ASSERT_EQ(refresh_fut.wait_for(5s), std::future_status::ready);
  auto refresh = refresh_fut.get();
  EXPECT_EQ(refresh->pack_store, store);
  EXPECT_EQ(refresh->pack_refresh_trigger, refresh_trigger);
  EXPECT_NE(refresh->pack_refresh_trigger, scan_trigger);
  EXPECT_EQ(refresh->cloud_proxy_base_url, "http://cloud.example/");

  scan_trigger->wake();
  auto scan_fut = record.scan.get_future();
  ASSERT_EQ(scan_fut.wait_for(5s), std::future_status::ready);
  auto scan = scan_fut.get();
  EXPECT_EQ(scan->pack_store, store);
  // The start-up policy is the current value, not a change; a newer one wakes the scan.
  EXPECT_FALSE(scan->exec_policy.has_changed());
  EXPECT_NE(scan->exec_policy.peek(), nullptr);
  auto newer = some_policy(2);
  EXPECT_TRUE(refresh->exec_policy_publisher.send(newer));
  EXPECT_TRUE(rt.block_on(scan->exec_policy.changed()));
  EXPECT_EQ(scan->exec_policy.borrow(), newer);
  EXPECT_TRUE(proxy_utils::LogCapture::lines(kNoPackStore).empty());
}

}  // namespace
