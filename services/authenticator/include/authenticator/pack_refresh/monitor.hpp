#pragma once
// The pack-refresh monitor: a task of the local service that keeps the pack store in step with
// the packs the cloud assigns to the device. Each cycle finds the active credential and its
// session, asks "api/packs/current" (conditional on the entity tag of the last set applied, taken
// from the answer's body) and applies a new non-empty set (pack_refresh/apply.hpp); then it waits
// for the interval or for the scan trigger, whichever comes first. It never ends by itself.
//
//   spawn_task(executor, authenticator::pack_refresh_monitor(inputs));   // as the start-up does
//
// The tag: absent at start; the answer's `etag` once its packs are applied; kept on 304, on a
// failure, on an empty set and when applying fails (so the next cycle asks again and retries);
// dropped after a 401 (and one re-authentication) and when a trigger ends the wait, so that the
// next request is unconditional.
//
// The interval is PACK_REFRESH_INTERVAL_SECS, read once at start (300 s when unreadable). Zero is
// taken as one second, with a WARN: the cloud would otherwise be asked in a tight loop.
//
// Events (authenticator::pack_refresh): INFO "Pack refresh monitor started", DEBUG "No active
// credential; skipping pack refresh", WARN "Failed to acquire session for pack refresh;
// skipping", DEBUG "Packs unchanged (304); nothing to do" {etag: None / Some("t")}, DEBUG "Backend
// has no active packs yet; nothing to store", INFO "New packs received from backend" {pack_count,
// etag}, WARN "Failed to apply packs update" {error}, WARN "Pack refresh got 401; invalidating
// session", WARN "Pack refresh request failed" {error}, INFO "Pack refresh trigger received;
// fetching packs immediately".

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "authenticator/cloud_proxy/client.hpp"
#include "authenticator/cloud_proxy/records.hpp"
#include "authenticator/http/monitors.hpp"
#include "authenticator/settings.hpp"
#include "qnl_error/error.hpp"
#include "qv_ai_core/session.hpp"

namespace authenticator {

// The answer to one fetch of the current packs.
struct PackFetchUpdated {
  CurrentPacksResponse response;
};
struct PackFetchNotModified {};
struct PackFetchUnauthorized {};
struct PackFetchFailed {
  qnl_error::Error error;
};
using PackFetchOutcome = std::variant<PackFetchUpdated, PackFetchNotModified, PackFetchUnauthorized, PackFetchFailed>;

// GET api/packs/current with "authorization", "dpop" (for the URL without query and fragment)
// and, with a tag, "if-none-match" carrying it exactly. 304 and 401 are read no further; another
// status outside 2xx fails with "packs/current fetch failed: <code> <reason>"; a 2xx body that
// does not read as the current-packs record fails with "error decoding response body".
qnl_runtime::Task<PackFetchOutcome> fetch_current_packs(const CloudProxyClient& cloud, qv_ai_core::SessionHandle session,
                                                        std::optional<std::string> etag);

// How the monitor waits: a sleep of the given length that ends true, or false to stop the
// monitor for good (which only a test clock says).
struct PackRefreshClock {
  std::function<qnl_runtime::Task<bool>(std::chrono::seconds)> sleep;
  // The runtime's timers.
  static PackRefreshClock system();
};

// The pause between cycles for a configured interval: zero becomes one second (with a WARN), and
// lengths beyond a hundred years are cut to that (a timer cannot hold more).
std::chrono::seconds effective_refresh_interval(IntervalSeconds configured);

// The monitor as the start-up spawns it: the interval of the environment, the runtime's timers.
qnl_runtime::Task<void> pack_refresh_monitor(std::shared_ptr<PackRefreshInputs> inputs);
// The monitor with a given interval and clock.
qnl_runtime::Task<void> run_pack_refresh_monitor(std::shared_ptr<PackRefreshInputs> inputs, std::chrono::seconds interval,
                                                 PackRefreshClock clock);

// One cycle: credential, session, fetch, and what the outcome asks for; `etag` is the monitor's
// stored tag, updated in place.
qnl_runtime::Task<void> pack_refresh_cycle(std::shared_ptr<PackRefreshInputs> inputs, std::optional<std::string>& etag);

}  // namespace authenticator
