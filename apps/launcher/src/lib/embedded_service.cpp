// The local service inside the launcher's process, on a loopback port the system chooses.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "authenticator/embedded.hpp"
#include "authenticator/settings.hpp"
#include "cli_config/endpoints.hpp"
#include "cli_config/paths.hpp"
#include "launcher/launch_run.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_net/tcp_listener.hpp"

namespace launcher {

namespace {
namespace log = proxy_utils::log;
constexpr std::string_view kLogTarget = "launcher";
}  // namespace

qnl_runtime::Task<qnl_error::Result<LauncherConfig>> start_embedded_local_service(const LauncherConfig& config) {
  auto listener = qnl_net::TcpListener::bind({qnl_net::Ipv4Addr{{127, 0, 0, 1}}, 0});
  if (!listener) co_return std::unexpected(std::move(listener.error()).context("failed to bind embedded authenticator"));
  auto bound = listener->local_address();
  if (!bound) {
    co_return std::unexpected(
        qnl_error::Error(bound.error().message()).context("failed to get embedded authenticator address"));
  }
  const std::string addr = qnl_net::to_string(*bound);
  auto url = qnl_net::Url::parse("http://" + addr + "/");
  if (!url) {
    co_return std::unexpected(
        qnl_error::Error(std::string(qnl_net::to_string(url.error()))).context("failed to parse embedded authenticator URL"));
  }
  TLOG_DEBUG(kLogTarget, "embedded authenticator bound", log::field("addr", addr));

  authenticator::ServiceSettings settings;
  settings.bind_addr = *bound;
  settings.cloud_proxy = cli_config::ensure_trailing_slash(config.cloud_proxy_base_url);
  settings.profile = config.profile;
  settings.db_path = cli_config::profile_state_dir(config.profile) / authenticator::kCredentialDbFileName;
  settings.packs_db_path = authenticator::packs_db_path();

  auto [ready_tx, ready_rx] = qnl_runtime::oneshot<authenticator::EmbeddedReadiness>();
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::co_spawn(ex, authenticator::embedded_authenticator_task(std::move(*listener), std::move(settings),
                                                                       std::move(ready_tx)),
                        boost::asio::detached);
  auto waiting = ready_rx.recv();
  auto ready = co_await std::move(waiting);
  if (!ready) co_return qnl_error::fail("embedded authenticator task exited before signaling ready");
  if (!*ready) {
    co_return std::unexpected(qnl_error::Error(ready->error()).context("embedded authenticator failed to initialize"));
  }
  TLOG_DEBUG(kLogTarget, "embedded authenticator ready", log::field("addr", addr));

  LauncherConfigOverrides overrides;
  overrides.authenticator_base_url = cli_config::ensure_trailing_slash(std::move(*url));
  overrides.cloud_proxy_base_url = config.cloud_proxy_base_url;
  overrides.tenant_ui_url = config.tenant_ui_url;
  overrides.profile = config.profile;
  co_return std::move(overrides).resolve();
}

}  // namespace launcher
