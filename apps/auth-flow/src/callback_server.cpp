// The loopback callback servers, their wait and the browser launch.

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "auth_flow/callback_server.hpp"
#include "qnl_net/extract.hpp"
#include "qnl_net/socket_addr.hpp"
#include "qnl_platform/process_launch.hpp"
#include "qnl_runtime/timeout.hpp"

namespace auth_flow {
namespace {

namespace asio = qnl_runtime::asio;

// Serves until stopped. The task holds the only strong reference to the server, so when it ends
// the router, the route state and the sending end go with it and the waiting flow sees the
// channel closed. `served` goes with it too, which tells a stopping wait that the pages of the
// callbacks already accepted are out.
Task<void> run_callback_server(std::shared_ptr<qnl_net::Server> server, qnl_runtime::OneshotSender<bool> served) {
  std::string failure;
  try {
    co_await server->serve();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  if (!failure.empty()) {
    const std::string line = "Browser callback server error: " + failure + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  served.send(true);
}

template <class T>
struct Started {
  std::string redirect_uri;
  std::weak_ptr<qnl_net::Server> server;
  qnl_runtime::Receiver<T> rx;
  qnl_runtime::OneshotReceiver<bool> served;
};

// Binds the listener over `router`, spawns the server task and forms the redirect URI.
template <class T>
qnl_error::Result<Started<T>> serve_route(qnl_runtime::Executor ex, const std::string& path, qnl_net::Router router,
                                          qnl_runtime::Receiver<T> rx) {
  auto server = bind_callback_listener(ex, "127.0.0.1", std::move(router));
  if (!server) return std::unexpected(std::move(server.error()));
  std::string redirect_uri = "http://localhost:" + std::to_string((*server)->port()) + path;
  std::weak_ptr<qnl_net::Server> weak = *server;
  auto [served_tx, served_rx] = qnl_runtime::oneshot<bool>();
  asio::co_spawn(ex, run_callback_server(std::move(*server), std::move(served_tx)), asio::detached);
  return Started<T>{std::move(redirect_uri), std::move(weak), std::move(rx), std::move(served_rx)};
}

}  // namespace

qnl_error::Result<std::shared_ptr<qnl_net::Server>> bind_callback_listener(qnl_runtime::Executor ex,
                                                                          std::string_view host,
                                                                          qnl_net::Router router) {
  const std::string text = std::string(host) + ":0";
  auto addr = qnl_net::parse_socket_addr(text);
  if (!addr) return std::unexpected(qnl_error::Error(qnl_net::to_string(addr.error())).context("failed to parse socket address"));
  auto server = qnl_net::Server::bind(std::move(ex), qnl_net::to_string(addr->ip), 0, std::move(router));
  if (!server) return std::unexpected(std::move(server.error()).context("failed to bind to random port"));
  return std::move(*server);
}

template <class T>
CallbackServer<T>::CallbackServer(std::string redirect_uri, std::weak_ptr<qnl_net::Server> server,
                                  qnl_runtime::Receiver<T> rx, qnl_runtime::OneshotReceiver<bool> served,
                                  std::string_view timeout_message)
    : redirect_uri_(std::move(redirect_uri)),
      server_(std::move(server)),
      rx_(std::move(rx)),
      served_(std::move(served)),
      timeout_message_(timeout_message) {}

template <class T>
void CallbackServer<T>::stop() {
  if (auto server = server_.lock()) server->shutdown();
}

template <class T>
Task<qnl_error::Result<T>> CallbackServer<T>::wait(std::chrono::steady_clock::duration limit) {
  if (!rx_) co_return qnl_error::fail("channel closed");
  // Whatever the outcome, the receiving end is released when the wait ends.
  std::optional<qnl_runtime::Receiver<T>> rx = std::move(rx_);
  rx_.reset();
  // A value already waiting is taken before the timer is looked at.
  std::optional<T> value = rx->try_recv();
  bool timed_out = false;
  if (!value) {
    auto received = co_await qnl_runtime::with_timeout(limit, rx->recv());
    if (received) {
      value = std::move(*received);
    } else {
      timed_out = true;
      value = rx->try_recv();  // delivered in the same instant as the time-out
    }
  }
  if (value) {
    stop();
    // The server's own grace time bounds this wait.
    if (served_) {
      std::optional<qnl_runtime::OneshotReceiver<bool>> served = std::move(served_);
      served_.reset();
      (void)co_await served->recv();
    }
    co_return std::move(*value);
  }
  if (timed_out) co_return qnl_error::fail(timeout_message_);
  co_return qnl_error::fail("channel closed");
}

template class CallbackServer<std::string>;
template class CallbackServer<CallbackParams>;

qnl_error::Result<CliAuthCallbackServer> start_cli_auth_callback_server(qnl_runtime::Executor ex, std::string path,
                                                                        std::string expected_session_id) {
  auto [tx, rx] = qnl_runtime::bounded<std::string>(1);
  auto slot = std::make_shared<DeliverySlot<std::string>>();
  slot->sender.emplace(std::move(tx));
  CliAuthCallbackState state{std::move(expected_session_id), std::move(slot)};
  qnl_net::Router router;
  router.get(path, qnl_net::with_state(std::move(state), [](CliAuthCallbackState st, qnl_net::Request req)
                                                             -> Task<qnl_net::Response> {
    auto query = read_cli_auth_query(req.query);
    if (!query) co_return std::move(query.error());
    CliAuthCallbackQuery q = std::move(*query);
    qnl_net::Response page = co_await handle_cli_auth_callback(std::move(st), std::move(q));
    co_return page;
  }));
  auto started = serve_route<std::string>(std::move(ex), path, std::move(router), std::move(rx));
  if (!started) return std::unexpected(std::move(started.error()));
  return CliAuthCallbackServer(std::move(started->redirect_uri), std::move(started->server), std::move(started->rx),
                               std::move(started->served), kCliCallbackTimeout);
}

qnl_error::Result<EnrollmentCallbackServer> start_enrollment_callback_server(qnl_runtime::Executor ex) {
  auto [tx, rx] = qnl_runtime::bounded<CallbackParams>(1);
  auto slot = std::make_shared<DeliverySlot<CallbackParams>>();
  slot->sender.emplace(std::move(tx));
  EnrollmentCallbackState state{std::move(slot)};
  const std::string path(kEnrollmentCallbackPath);
  qnl_net::Router router;
  router.get(path, qnl_net::with_state(std::move(state), [](EnrollmentCallbackState st, qnl_net::Request req)
                                                             -> Task<qnl_net::Response> {
    CallbackParams params = read_callback_params(req.query);
    qnl_net::Response page = co_await handle_enrollment_callback(std::move(st), std::move(params));
    co_return page;
  }));
  auto started = serve_route<CallbackParams>(std::move(ex), path, std::move(router), std::move(rx));
  if (!started) return std::unexpected(std::move(started.error()).context("Failed to start callback server"));
  return EnrollmentCallbackServer(std::move(started->redirect_uri), std::move(started->server), std::move(started->rx),
                                  std::move(started->served), kEnrollmentCallbackTimeout);
}

Task<qnl_error::Result<CallbackParams>> wait_for_enrollment_callback(EnrollmentCallbackServer server,
                                                                     std::chrono::steady_clock::duration limit) {
  auto result = co_await server.wait(limit);
  co_return result;
}

qnl_error::Result<void> open_browser(const std::string& url) {
  if (const char* browser = std::getenv("BROWSER"); browser != nullptr && qnl_net::is_utf8(browser)) {
    auto launched = qnl_platform::launch_detached(browser, {url});
    if (!launched) {
      return std::unexpected(qnl_error::Error(launched.error().message()).context("failed to spawn browser process"));
    }
    return {};
  }
  auto opened = qnl_platform::open_url_with_system_opener(url);
  if (!opened) return std::unexpected(qnl_error::Error(opened.error().message()).context("failed to open system browser"));
  return {};
}

}  // namespace auth_flow
