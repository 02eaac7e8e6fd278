#include "authenticator/pack_refresh/monitor.hpp"

#include "authenticator/agent_scan/session_services.hpp"
#include "authenticator/cloud_proxy/calls.hpp"
#include "authenticator/cloud_proxy/session_call.hpp"
#include "authenticator/pack_refresh/apply.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_runtime/race.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qv_ai_core/session_manager.hpp"

namespace authenticator {

namespace {

namespace plog = proxy_utils::log;
constexpr std::string_view kTarget = "authenticator::pack_refresh";
constexpr std::string_view kPath = "api/packs/current";
// The longest pause a timer is asked for.
constexpr std::chrono::seconds kLongestInterval = std::chrono::hours(24 * 365 * 100);

using qnl_error::Error;

PackFetchOutcome failed(Error e) { return PackFetchFailed{std::move(e)}; }

// An optional text as debug output shows it: None, or Some("text") with `"` and `\` escaped.
std::string optional_debug(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (char c : *text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\")";
}

}  // namespace

qnl_runtime::Task<PackFetchOutcome> fetch_current_packs(const CloudProxyClient& cloud, qv_ai_core::SessionHandle session,
                                                        std::optional<std::string> etag) {
  SessionCall call;
  call.url = join_cloud_url(cloud, kPath);
  if (etag) call.headers.add("if-none-match", *etag);
  auto send = send_session_call(cloud, std::move(session), std::move(call));
  auto response = co_await std::move(send);
  if (!response) co_return failed(std::move(response.error()));

  const std::uint16_t status = response->status();
  if (status == 304) co_return PackFetchNotModified{};
  if (status == 401) co_return PackFetchUnauthorized{};
  if (status < 200 || status > 299) co_return failed(Error("packs/current fetch failed: " + status_with_reason(status)));
  auto read = response->read_all();
  auto body = co_await std::move(read);
  if (!body) co_return failed(Error(to_string(body.error())).context("error decoding response body"));
  auto packs = qnl_wire::from_json<CurrentPacksResponse>(*body);
  if (!packs) co_return failed(Error(packs.error().text()).context("error decoding response body"));
  co_return PackFetchUpdated{std::move(*packs)};
}

PackRefreshClock PackRefreshClock::system() {
  PackRefreshClock clock;
  clock.sleep = [](std::chrono::seconds d) -> qnl_runtime::Task<bool> {
    co_await qnl_runtime::sleep(d);
    co_return true;
  };
  return clock;
}

std::chrono::seconds effective_refresh_interval(IntervalSeconds configured) {
  if (configured.count() == 0) {
    TLOG_WARN(kTarget, "Pack refresh interval of 0 s would ask the cloud without pause; waiting 1 s between refreshes");
    return std::chrono::seconds(1);
  }
  if (configured.count() > static_cast<std::uint64_t>(kLongestInterval.count())) return kLongestInterval;
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(configured.count()));
}

qnl_runtime::Task<void> pack_refresh_cycle(std::shared_ptr<PackRefreshInputs> inputs, std::optional<std::string>& etag) {
  auto find = find_active_credential(inputs->credential_store, inputs->cloud_proxy_base_url);
  auto credential = co_await std::move(find);
  if (!credential) {
    TLOG_DEBUG(kTarget, "No active credential; skipping pack refresh");
    co_return;
  }
  auto acquire = acquire_session(inputs->session_manager, *credential);
  auto session = co_await std::move(acquire);
  if (!session) {
    TLOG_WARN(kTarget, "Failed to acquire session for pack refresh; skipping");
    co_return;
  }

  qv_ai_core::SessionHandle handle = inputs->session_manager->handle(std::move(*session));
  auto fetch = fetch_current_packs(*inputs->cloud_client, std::move(handle), etag);
  PackFetchOutcome outcome = co_await std::move(fetch);

  if (std::holds_alternative<PackFetchNotModified>(outcome)) {
    TLOG_DEBUG(kTarget, "Packs unchanged (304); nothing to do", plog::field("etag", plog::DebugText{optional_debug(etag)}));
  } else if (auto* updated = std::get_if<PackFetchUpdated>(&outcome)) {
    if (updated->response.packs.empty()) {
      TLOG_DEBUG(kTarget, "Backend has no active packs yet; nothing to store");
      co_return;
    }
    std::string new_tag = updated->response.etag;
    TLOG_INFO(kTarget, "New packs received from backend",
              plog::field("pack_count", static_cast<std::uint64_t>(updated->response.packs.size())),
              plog::field("etag", new_tag));
    auto apply = apply_pack_update(inputs->pack_store, inputs->exec_policy_publisher, std::move(updated->response));
    auto applied = co_await std::move(apply);
    if (applied) {
      etag = std::move(new_tag);
    } else {
      TLOG_WARN(kTarget, "Failed to apply packs update", plog::error(applied.error().message()));
    }
  } else if (std::holds_alternative<PackFetchUnauthorized>(outcome)) {
    TLOG_WARN(kTarget, "Pack refresh got 401; invalidating session");
    auto reauth = reauthenticate_session(inputs->session_manager, *credential);
    co_await std::move(reauth);
    etag.reset();
  } else {
    TLOG_WARN(kTarget, "Pack refresh request failed",
              plog::error(std::get<PackFetchFailed>(outcome).error.message()));
  }
}

qnl_runtime::Task<void> run_pack_refresh_monitor(std::shared_ptr<PackRefreshInputs> inputs, std::chrono::seconds interval,
                                                 PackRefreshClock clock) {
  std::optional<std::string> etag;
  for (;;) {
    auto cycle = pack_refresh_cycle(inputs, etag);
    co_await std::move(cycle);

    auto trigger = inputs->pack_refresh_trigger;
    auto sleep = clock.sleep(interval);
    auto woken = trigger->wait();
    auto first = co_await qnl_runtime::race(std::move(woken), std::move(sleep));
    if (first.index() == 0) {
      TLOG_INFO(kTarget, "Pack refresh trigger received; fetching packs immediately");
      etag.reset();
    } else if (!std::get<1>(first)) {
      co_return;
    }
  }
}

qnl_runtime::Task<void> pack_refresh_monitor(std::shared_ptr<PackRefreshInputs> inputs) {
  TLOG_INFO(kTarget, "Pack refresh monitor started");
  const std::chrono::seconds interval = effective_refresh_interval(pack_refresh_interval());
  auto run = run_pack_refresh_monitor(std::move(inputs), interval, PackRefreshClock::system());
  co_await std::move(run);
}

}  // namespace authenticator
