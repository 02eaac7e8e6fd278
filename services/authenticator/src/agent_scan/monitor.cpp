#include "authenticator/agent_scan/monitor.hpp"

#include <algorithm>

#include "authenticator/agent_scan/cloud_calls.hpp"
#include "authenticator/agent_scan/session_services.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_runtime/race.hpp"
#include "qv_ai_core/session_manager.hpp"

namespace authenticator {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "authenticator::agent_scan";
using Clock = std::chrono::steady_clock;
// The longest wait a timer can hold in nanoseconds, with room to spare; a longer interval waits this.
constexpr std::chrono::seconds kLongestWait = std::chrono::hours(24 * 365 * 100);

enum class Wake { Elapsed, Triggered, PolicyChanged, Stopped };

struct MonitorState {
  std::optional<ScanConfigResponse> cached_config;
  std::optional<Clock::time_point> last_fetch;
  bool triggered = false;
  SignalsNoncePool nonce_pool;
};

struct Monitor {
  std::shared_ptr<AgentScanInputs> in;
  AgentScanRun run;
  AgentScanClock clock;
  MonitorState st;
};

Wake slept(bool elapsed) { return elapsed ? Wake::Elapsed : Wake::Stopped; }

qnl_runtime::Task<Wake> sleep_only(Monitor& m, std::chrono::seconds d) {
  auto sleep = m.clock.sleep(d);
  co_return slept(co_await std::move(sleep));
}

qnl_runtime::Task<Wake> sleep_or_trigger(Monitor& m, std::chrono::seconds d) {
  auto trigger = m.in->scan_trigger;
  auto woken = trigger->wait();
  auto sleep = m.clock.sleep(d);
  auto first = co_await qnl_runtime::race(std::move(woken), std::move(sleep));
  if (first.index() == 0) co_return Wake::Triggered;
  co_return slept(std::get<1>(first));
}

// The sleep, the trigger, and a newly published policy (not when the channel has closed: a
// closed channel would end every wait at once).
qnl_runtime::Task<Wake> sleep_trigger_or_policy(Monitor& m, std::chrono::seconds d) {
  if (m.in->exec_policy.sender_gone()) {
    auto wait = sleep_or_trigger(m, d);
    co_return co_await std::move(wait);
  }
  auto trigger = m.in->scan_trigger;
  auto woken = trigger->wait();
  auto changed = m.in->exec_policy.changed();
  auto sleep = m.clock.sleep(d);
  auto first = co_await qnl_runtime::race(std::move(woken), std::move(changed), std::move(sleep));
  if (first.index() == 0) co_return Wake::Triggered;
  if (first.index() == 1) co_return Wake::PolicyChanged;
  co_return slept(std::get<2>(first));
}

// Waits `d` or for a trigger; a trigger says `triggered_text` and marks the next cycle as
// triggered, a full wait clears the mark. False when the clock stopped the monitor.
qnl_runtime::Task<bool> wait_noting_trigger(Monitor& m, std::chrono::seconds d, const char* triggered_text) {
  auto wait = sleep_or_trigger(m, d);
  const Wake w = co_await std::move(wait);
  if (w == Wake::Triggered) {
    TLOG_INFO(kTarget, triggered_text);
    m.st.triggered = true;
  } else if (w == Wake::Elapsed) {
    m.st.triggered = false;
  }
  co_return w != Wake::Stopped;
}

// One cycle; false when the clock stopped the monitor.
qnl_runtime::Task<bool> cycle(Monitor& m) {
  auto find = find_active_credential(m.in->credential_store, m.in->cloud_proxy_base_url);
  auto credential = co_await std::move(find);
  if (!credential) {
    TLOG_DEBUG(kTarget, "No active credential; skipping agent scan");
    auto wait = wait_noting_trigger(m, kScanBackoff, "Enrollment trigger woke scan monitor; checking for credential");
    co_return co_await std::move(wait);
  }

  auto acquire = acquire_session(m.in->session_manager, *credential);
  auto session = co_await std::move(acquire);
  if (!session) {
    TLOG_WARN(kTarget, "failed to get session auth; skipping agent scan");
    auto wait = sleep_only(m, kScanBackoff);
    co_return co_await std::move(wait) != Wake::Stopped;
  }

  const bool fresh = m.st.last_fetch && m.st.cached_config &&
                     std::chrono::duration_cast<std::chrono::seconds>(m.clock.now() - *m.st.last_fetch).count() <= 599;
  if (!fresh) {
    auto fetch = fetch_scan_config(*m.in->cloud_client, m.in->session_manager->handle(*session));
    ScanConfigOutcome outcome = co_await std::move(fetch);
    if (auto* config = std::get_if<ScanConfigResponse>(&outcome)) {
      TLOG_DEBUG(kTarget, "Scan config fetched", plog::field("enabled", config->enabled),
                 plog::field("scan_interval_minutes", config->scan_interval_minutes));
      m.st.last_fetch = m.clock.now();
      m.st.cached_config = *config;
    } else {
      if (std::holds_alternative<ScanConfigUnauthorized>(outcome)) {
        TLOG_WARN(kTarget, "scan config fetch returned 401; invalidating session");
        auto reauth = reauthenticate_session(m.in->session_manager, *credential);
        co_await std::move(reauth);
      } else {
        TLOG_WARN(kTarget, "Failed to fetch scan config", plog::error(std::get<qnl_error::Error>(outcome).alternate()));
      }
      m.st.cached_config.reset();
      m.st.last_fetch.reset();
      auto wait = sleep_only(m, kScanBackoff);
      co_return co_await std::move(wait) != Wake::Stopped;
    }
  }

  const ScanConfigResponse config = *m.st.cached_config;
  if (!config.enabled || config.scan_interval_minutes == 0) {
    TLOG_DEBUG(kTarget, "agent scanning disabled for tenant");
    auto wait = sleep_or_trigger(m, kScanBackoff);
    const Wake w = co_await std::move(wait);
    if (w == Wake::Triggered) {
      TLOG_INFO(kTarget, "Scan trigger received while scanning disabled; re-checking config");
      m.st.last_fetch.reset();
      m.st.triggered = true;
    }
    co_return w != Wake::Stopped;
  }

  SharedExecPolicy policy = m.in->exec_policy.peek();
  if (!policy) {
    if (m.st.triggered) {
      TLOG_WARN(kTarget, "Enrollment-triggered scan: waiting for pack refresh to deliver exec-signals policy");
      auto wait = sleep_trigger_or_policy(m, kEnrollmentPolicyWait);
      co_return co_await std::move(wait) != Wake::Stopped;
    }
    TLOG_DEBUG(kTarget, "No exec-signals pack loaded yet; waiting for pack delivery");
    auto wait = sleep_trigger_or_policy(m, kScanBackoff);
    const Wake w = co_await std::move(wait);
    if (w == Wake::Triggered) m.st.triggered = true;
    if (w == Wake::Elapsed) m.st.triggered = false;
    co_return w != Wake::Stopped;
  }

  ScanRunRequest request{m.in->device_id,
                         m.in->credential_key_provider,
                         m.in->pack_store,
                         m.in->cloud_client,
                         std::move(policy),
                         m.in->session_manager->handle(std::move(*session)),
                         &m.st.nonce_pool,
                         credential->private_key_id,
                         m.st.triggered};
  auto scan = m.run(std::move(request));
  ScanRunOutcome outcome = co_await std::move(scan);
  if (std::holds_alternative<ScanRunUnauthorized>(outcome)) {
    TLOG_WARN(kTarget, "Agent scan rejected with 401; invalidating session");
    auto reauth = reauthenticate_session(m.in->session_manager, *credential);
    co_await std::move(reauth);
  } else if (auto* error = std::get_if<qnl_error::Error>(&outcome)) {
    TLOG_WARN(kTarget, "Agent scan failed", plog::error(error->alternate()));
  }

  const std::uint64_t interval_secs = std::uint64_t{config.scan_interval_minutes} * 60;
  TLOG_DEBUG(kTarget, "Sleeping until next scan", plog::field("interval_secs", interval_secs));
  const auto interval = std::min<std::uint64_t>(interval_secs, static_cast<std::uint64_t>(kLongestWait.count()));
  auto wait = wait_noting_trigger(m, std::chrono::seconds(static_cast<std::chrono::seconds::rep>(interval)),
                                  "Scan trigger received during interval; running scan immediately");
  co_return co_await std::move(wait);
}

}  // namespace

AgentScanClock AgentScanClock::system() {
  AgentScanClock clock;
  clock.now = [] { return Clock::now(); };
  clock.sleep = [](std::chrono::seconds d) -> qnl_runtime::Task<bool> {
    co_await qnl_runtime::sleep(d);
    co_return true;
  };
  return clock;
}

qnl_runtime::Task<void> run_agent_scan_monitor(std::shared_ptr<AgentScanInputs> inputs, AgentScanRun run,
                                               AgentScanClock clock) {
  TLOG_INFO(kTarget, "Agent scan monitor started");
  Monitor m{std::move(inputs), std::move(run), std::move(clock), {}};
  for (;;) {
    auto step = cycle(m);
    if (!co_await std::move(step)) co_return;
  }
}

}  // namespace authenticator
