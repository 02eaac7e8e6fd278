#include "authenticator/http/monitors.hpp"

#include "authenticator/agent_scan/monitor.hpp"
#include "authenticator/agent_scan/run.hpp"
#include "authenticator/pack_refresh/monitor.hpp"
#include "authenticator/posture/monitor.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_runtime/task_handle.hpp"

namespace authenticator {

namespace {

qnl_runtime::Task<void> agent_scan_monitor(std::shared_ptr<AgentScanInputs> inputs) {
  auto run = run_agent_scan_monitor(std::move(inputs), run_agent_scan, AgentScanClock::system());
  co_await std::move(run);
}

}  // namespace

MonitorBodies default_monitor_bodies() { return MonitorBodies{agent_scan_monitor, pack_refresh_monitor}; }

void start_background_monitors(qnl_runtime::Executor executor, ServiceStartup startup, const MonitorBodies& bodies) {
  ServiceState& s = startup.state;
  auto scan = std::make_shared<AgentScanInputs>(AgentScanInputs{
      s.cloud_proxy_base_url, s.cloud_client, s.credential_store, s.session_manager, s.credential_key_provider,
      s.device_id, s.scan_trigger, startup.pack_store, startup.exec_policy_publisher.subscribe()});
  qnl_runtime::spawn_task(executor, bodies.agent_scan(std::move(scan)));

  if (startup.pack_store) {
    auto refresh = std::make_shared<PackRefreshInputs>(PackRefreshInputs{
        s.cloud_client, std::move(startup.pack_store), s.session_manager, s.credential_store, s.cloud_proxy_base_url,
        std::move(startup.exec_policy_publisher), s.pack_refresh_trigger});
    qnl_runtime::spawn_task(executor, bodies.pack_refresh(std::move(refresh)));
    return;
  }
  TLOG_DEBUG("authenticator::http::server", "Pack store not yet available; pack refresh monitor not started");
  // `startup` goes here, with the publisher: the channel closes for every receiver.
}

qnl_runtime::Task<void> start_posture_monitor(const ServiceState& state) {
  (void)state;
  co_await start_posture_monitor();
}

}  // namespace authenticator
