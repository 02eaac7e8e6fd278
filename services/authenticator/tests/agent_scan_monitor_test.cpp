// The agent-scan monitor against the stand-in cloud proxy with a test clock and a recording scan
// run: the four checks in order, the configuration's cache of 600 s, the waits a trigger ends and
// those it does not, the policy wait, and the re-authentications after a 401.

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "authenticator/agent_scan/monitor.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_runtime_testing/eventually.hpp"
#include "manual_clock.hpp"
#include "support.hpp"

namespace {

using namespace authenticator;
using namespace std::chrono_literals;
using qnl_runtime::Task;
using qnl_runtime_testing::eventually;

// The scan runs the monitor asked for; each answers `next` (done by default). A run may be held
// until the test lets it go.
struct Runs {
  std::mutex m;
  std::vector<ScanRunRequest> seen;
  ScanRunOutcome next = ScanRunDone{};
  std::optional<std::shared_ptr<qnl_runtime::WakeSignal>> hold;
  AgentScanRun fn() {
    return [this](ScanRunRequest r) { return run(this, std::move(r)); };
  }
  // The outcome is the one set when the run starts.
  static Task<ScanRunOutcome> run(Runs* self, ScanRunRequest r) {
    std::shared_ptr<qnl_runtime::WakeSignal> hold;
    ScanRunOutcome outcome;
    {
      std::lock_guard g(self->m);
      r.nonce_pool->add({qnl_wire::Uuid{}});  // the pool is the monitor's, kept across runs
      self->seen.push_back(std::move(r));
      if (self->hold) hold = *self->hold;
      outcome = self->next;
    }
    if (hold) co_await hold->wait();
    co_return outcome;
  }
  std::size_t count() {
    std::lock_guard g(m);
    return seen.size();
  }
};

// A policy handle the monitor only passes on (never used).
std::shared_ptr<int> owner = std::make_shared<int>(0);
SharedExecPolicy some_policy() { return {owner, reinterpret_cast<const ExecPolicy*>(owner.get())}; }

constexpr const char* kConfig = "api/agent/scan/config";

class ScanMonitor : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_utils::LogCapture::install("authenticator=debug");
    proxy_utils::LogCapture::clear();
    credential = s.seed();
    build_inputs(s.cloud.base_url());
  }
  // The monitor's inputs, its receiver subscribed now (the current policy counts as seen).
  void build_inputs(const std::string& cloud_url) {
    auto cloud = validate_cloud_proxy_url(qnl_net::Url::parse(s.cloud.base_url()).value());
    ASSERT_TRUE(cloud) << cloud.error().message();
    inputs = std::make_shared<AgentScanInputs>(AgentScanInputs{
        cloud_url, std::make_shared<const CloudProxyClient>(std::move(*cloud)), s.db,
        std::make_shared<qv_ai_core::GuardedSessionManager>(s.manager), nullptr, qnl_wire::Uuid{},
        std::make_shared<qnl_runtime::WakeSignal>(), nullptr, channel.first.subscribe()});
  }
  void TearDown() override {
    clock.close();
    if (runs.hold) (*runs.hold)->wake();
    if (done.valid()) done.wait();
  }
  void config(int status, const std::string& body) {
    s.cloud.knob(R"({"route":"api/agent/scan/config","status":)" + std::to_string(status) + R"(,"body":)" +
                 qnl_wire::to_json_text(qnl_wire::JsonValue(body)) + R"(,"content_type":"application/json"})");
  }
  void start() {
    done = std::async(std::launch::async, [this] {
      s.rt.block_on(run_agent_scan_monitor(inputs, runs.fn(), AgentScanClock{clock.now_fn(), clock.sleeper()}));
    });
  }
  // Waits until the monitor sleeps after `n` sleeps were asked for in all.
  bool asleep_after(std::size_t n) {
    return eventually([&] { return clock.asked().size() == n && clock.sleeping() == 1; });
  }
  std::size_t configs() { return s.cloud.requests(kConfig).size(); }
  std::size_t challenges() { return s.cloud.requests("api/auth2/challenge").size(); }
  std::size_t logged(const std::string& text) { return proxy_utils::LogCapture::lines(text).size(); }
  void trigger() { inputs->scan_trigger->wake(); }

  authenticator::testing::CloudSession s;
  authenticator_testing::SeededCredential credential;
  std::pair<ExecPolicyPublisher, ExecPolicyReceiver> channel = qnl_runtime::watch(some_policy());
  authenticator::testing::ManualClock clock;
  Runs runs;
  std::shared_ptr<AgentScanInputs> inputs;
  std::future<void> done;
};

// The first scan at once; the configuration fetched, reused while younger than 600 s and fetched
// again after; the interval in minutes.
TEST_F(ScanMonitor, ScansAtOnceThenEveryIntervalWithTheConfigurationCached) {
  config(200, R"({"enabled":true,"scan_interval_minutes":5})");
  start();
  ASSERT_TRUE(asleep_after(1));
  EXPECT_EQ(runs.count(), 1u);
  EXPECT_EQ(configs(), 1u);
  EXPECT_EQ(clock.asked(), std::vector<std::chrono::seconds>{300s});
  EXPECT_EQ(logged("DEBUG authenticator::agent_scan: Scan config fetched enabled=true scan_interval_minutes=5"), 1u);
  EXPECT_EQ(logged("DEBUG authenticator::agent_scan: Sleeping until next scan interval_secs=300"), 1u);
  {
    std::lock_guard g(runs.m);
    const ScanRunRequest& r = runs.seen[0];
    EXPECT_FALSE(r.triggered);
    EXPECT_EQ(r.attestation_key_id, credential.private_key_id);
    EXPECT_EQ(r.policy, channel.first.borrow());
    EXPECT_EQ(r.session.session->credential_id, credential.id);
  }

  clock.elapse();  // 300 s: the cached configuration
  ASSERT_TRUE(asleep_after(2));
  EXPECT_EQ(runs.count(), 2u);
  EXPECT_EQ(configs(), 1u);
  clock.elapse();  // 600 s after the fetch: fetched again
  ASSERT_TRUE(asleep_after(3));
  EXPECT_EQ(runs.count(), 3u);
  EXPECT_EQ(configs(), 2u);
  std::lock_guard g(runs.m);
  EXPECT_EQ(runs.seen[2].nonce_pool->size(), 3u);  // one pool across runs
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

// The longest interval the cloud can send is logged as sent and waited as a hundred years (its
// nanoseconds would not fit a timer).
TEST_F(ScanMonitor, LongestIntervalIsCut) {
  config(200, R"({"enabled":true,"scan_interval_minutes":4294967295})");
  start();
  ASSERT_TRUE(asleep_after(1));
  EXPECT_EQ(logged("Sleeping until next scan interval_secs=257698037700"), 1u);
  EXPECT_EQ(clock.asked().back(), std::chrono::hours(24 * 365 * 100));
}

// Failed fetches: the error text, the back-off of 600 s that a trigger does not end, and the
// next cycle fetching again; a missing interval is an error, never a default.
TEST_F(ScanMonitor, FailedFetchesBackOffAndFetchAgain) {
  struct Case {
    int status;
    std::string body;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {500, "{}", "WARN authenticator::agent_scan: Failed to fetch scan config error=scan config fetch failed: 500 Internal Server Error"},
      {599, "{}", "error=scan config fetch failed: 599 <unknown status code>"},
      {200, R"({"enabled":true})",
       "Failed to fetch scan config error=error decoding response body: missing field `scan_interval_minutes`"},
      {200, R"({"enabled":true,"scan_interval_minutes":-1})",
       "Failed to fetch scan config error=error decoding response body: invalid value: integer `-1`"},
  };
  config(cases[0].status, cases[0].body);
  start();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].body);
    ASSERT_TRUE(asleep_after(i + 1));
    EXPECT_EQ(logged(cases[i].logged), 1u) << ::testing::PrintToString(proxy_utils::LogCapture::lines("agent_scan"));
    EXPECT_EQ(clock.asked().back(), 600s);
    EXPECT_EQ(configs(), i + 1);
    // A trigger does not end this wait.
    trigger();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(configs(), i + 1);
    EXPECT_EQ(clock.sleeping(), 1);
    if (i + 1 < cases.size()) config(cases[i + 1].status, cases[i + 1].body);
    clock.elapse();
  }
  EXPECT_EQ(runs.count(), 0u);
}

// A 401 on the configuration: one re-authentication, no further request until the 600 s pass.
TEST_F(ScanMonitor, UnauthorizedConfigurationReauthenticatesOnce) {
  config(401, "{}");
  start();
  ASSERT_TRUE(asleep_after(1));
  EXPECT_EQ(logged("WARN authenticator::agent_scan: scan config fetch returned 401; invalidating session"), 1u);
  EXPECT_EQ(challenges(), 2u);  // the session, then the one re-authentication
  EXPECT_EQ(configs(), 1u);
  EXPECT_EQ(clock.asked().back(), 600s);
  config(200, R"({"enabled":true,"scan_interval_minutes":1})");
  clock.elapse();
  ASSERT_TRUE(asleep_after(2));
  EXPECT_EQ(configs(), 2u);
  EXPECT_EQ(runs.count(), 1u);
  EXPECT_EQ(challenges(), 2u);
}

// Disabled (interval 0): the 600 s wait; a trigger makes the next cycle fetch again, even with a
// young configuration, and the scan that follows is enrollment-triggered.
TEST_F(ScanMonitor, DisabledUntilATriggerRechecks) {
  config(200, R"({"enabled":true,"scan_interval_minutes":0})");
  start();
  ASSERT_TRUE(asleep_after(1));
  EXPECT_EQ(logged("DEBUG authenticator::agent_scan: agent scanning disabled for tenant"), 1u);
  clock.elapse();  // 600 s: the configuration is too old and fetched again
  ASSERT_TRUE(asleep_after(2));
  EXPECT_EQ(configs(), 2u);
  EXPECT_EQ(logged("agent scanning disabled for tenant"), 2u);

  config(200, R"({"enabled":true,"scan_interval_minutes":2})");
  trigger();
  ASSERT_TRUE(asleep_after(3));
  EXPECT_EQ(logged("INFO authenticator::agent_scan: Scan trigger received while scanning disabled; re-checking config"), 1u);
  EXPECT_EQ(configs(), 3u);  // fetched although the cached one was new
  ASSERT_EQ(runs.count(), 1u);
  std::lock_guard g(runs.m);
  EXPECT_TRUE(runs.seen[0].triggered);
  EXPECT_EQ(clock.asked().back(), 120s);
}

// No policy: an enrollment-triggered cycle checks every 60 s; a published policy ends the wait.
TEST_F(ScanMonitor, WaitsForThePolicy) {
  channel.first.send(nullptr);
  build_inputs(s.cloud.base_url());
  config(200, R"({"enabled":true,"scan_interval_minutes":1})");
  start();
  ASSERT_TRUE(asleep_after(1));
  EXPECT_EQ(logged("DEBUG authenticator::agent_scan: No exec-signals pack loaded yet; waiting for pack delivery"), 1u);
  EXPECT_EQ(clock.asked().back(), 600s);

  trigger();
  ASSERT_TRUE(asleep_after(2));
  EXPECT_EQ(logged("WARN authenticator::agent_scan: Enrollment-triggered scan: waiting for pack refresh to deliver "
                   "exec-signals policy"),
            1u);
  EXPECT_EQ(clock.asked().back(), 60s);
  clock.elapse();
  ASSERT_TRUE(asleep_after(3));
  EXPECT_EQ(clock.asked().back(), 60s);
  EXPECT_EQ(runs.count(), 0u);

  channel.first.send(some_policy());
  ASSERT_TRUE(asleep_after(4));
  ASSERT_EQ(runs.count(), 1u);
  std::lock_guard g(runs.m);
  EXPECT_TRUE(runs.seen[0].triggered);
  EXPECT_EQ(clock.asked().back(), 60s);  // the interval of one minute
}

// A scan refused with 401: one re-authentication, then the normal interval. Triggers during a scan
// end the following interval at once, three counting as one.
TEST_F(ScanMonitor, RefusedScanAndTriggersDuringAScan) {
  config(200, R"({"enabled":true,"scan_interval_minutes":3})");
  runs.next = ScanRunUnauthorized{};
  runs.hold = std::make_shared<qnl_runtime::WakeSignal>();
  start();
  ASSERT_TRUE(eventually([&] { return runs.count() == 1; }));
  for (int i = 0; i < 3; ++i) trigger();
  {
    std::lock_guard g(runs.m);
    runs.next = ScanRunDone{};
  }
  (*runs.hold)->wake();
  // The refused scan's interval ends at once; the next scan (held too) is enrollment-triggered.
  ASSERT_TRUE(eventually([&] { return runs.count() == 2; }));
  EXPECT_EQ(logged("WARN authenticator::agent_scan: Agent scan rejected with 401; invalidating session"), 1u);
  EXPECT_EQ(challenges(), 2u);
  EXPECT_EQ(logged("INFO authenticator::agent_scan: Scan trigger received during interval; running scan immediately"), 1u);
  (*runs.hold)->wake();
  ASSERT_TRUE(eventually([&] { return clock.sleeping() == 1 && runs.count() == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(runs.count(), 2u);
  EXPECT_FALSE(inputs->scan_trigger->pending());
  std::lock_guard g(runs.m);
  EXPECT_FALSE(runs.seen[0].triggered);
  EXPECT_TRUE(runs.seen[1].triggered);
}

// Without a credential for this cloud: nothing is sent; a trigger ends the wait.
TEST_F(ScanMonitor, NoCredentialWaitsForATrigger) {
  build_inputs("http://elsewhere.example/");
  start();
  ASSERT_TRUE(asleep_after(1));
  EXPECT_EQ(logged("DEBUG authenticator::agent_scan: No active credential; skipping agent scan"), 1u);
  trigger();
  ASSERT_TRUE(asleep_after(2));
  EXPECT_EQ(logged("INFO authenticator::agent_scan: Enrollment trigger woke scan monitor; checking for credential"), 1u);
  EXPECT_EQ(configs(), 0u);
  EXPECT_EQ(challenges(), 0u);
}

}  // namespace
