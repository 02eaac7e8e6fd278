#pragma once
// The short-lived loopback servers a browser step ends on: one GET route on 127.0.0.1 at a port
// the system picks, a handler that hands one value to the waiting flow, and the wait for it.
//
//   auto server = auth_flow::start_cli_auth_callback_server(ex, "/auth/callback", session_id);
//   if (!server) return server.error();
//   ... open the browser on an address holding server->redirect_uri() ...
//   auto token = co_await server->wait(auth_flow::kCallbackWait);   // "timed out waiting for ..."
//
// The route answers HEAD like GET without a body, other methods with 405 (Allow: GET, HEAD) and
// other paths with 404. The loopback guard of the HTTP server stays on: the browser's callback
// names localhost with the port and carries no foreign Origin.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"
#include "qnl_net/http_types.hpp"
#include "qnl_net/router.hpp"
#include "qnl_net/server.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_runtime/sync.hpp"

namespace auth_flow {

using qnl_runtime::Task;
using CallbackParams = std::map<std::string, std::string>;

// How long a browser step waits for its callback.
inline constexpr std::chrono::seconds kCallbackWait{300};

inline constexpr std::string_view kCliCallbackTimeout = "timed out waiting for authentication";
inline constexpr std::string_view kEnrollmentCallbackTimeout = "timed out waiting for enrollment";
inline constexpr std::string_view kEnrollmentCallbackPath = "/enroll/device/callback";

// ---- route states and handlers ----

// A one-time slot for the sending end of the flow's channel: full until the first delivery
// attempt, empty afterwards.
template <class T>
struct DeliverySlot {
  qnl_runtime::AsyncMutex mutex;
  std::optional<qnl_runtime::Sender<T>> sender;
};

struct CliAuthCallbackState {
  std::string expected_session_id;
  std::shared_ptr<DeliverySlot<std::string>> token_slot;
};

struct EnrollmentCallbackState {
  std::shared_ptr<DeliverySlot<CallbackParams>> params_slot;
};

struct CliAuthCallbackQuery {
  std::string session_id;
  std::string identity_token;
  std::optional<std::string> final_redirect;
  std::optional<bool> is_new_user;
};

// The query read by name (other names ignored); a missing field, a field given twice or an
// `is_new_user` other than "true"/"false" gives the 400 "Failed to deserialize query string: ...".
std::expected<CliAuthCallbackQuery, qnl_net::Response> read_cli_auth_query(const std::optional<std::string>& query);
// Every parameter, percent-decoded; a name given twice keeps its last value.
CallbackParams read_callback_params(const std::optional<std::string>& query);

// Checks the session, hands the token over once, and answers with the success page (200) or the
// failure page (400) whose reason also goes to standard error.
Task<qnl_net::Response> handle_cli_auth_callback(CliAuthCallbackState state, CliAuthCallbackQuery query);
// Hands every parameter over once and answers with the success page ("code" present, 200), or the
// cancelled page (200 with "error", 400 with neither).
Task<qnl_net::Response> handle_enrollment_callback(EnrollmentCallbackState state, CallbackParams params);

// The HTML answer every page goes out as.
qnl_net::Response html_page(std::uint16_t status, std::string body);

// ---- servers ----

// A server on "<host>:0" serving `router`. Failures: "failed to parse socket address" (the host is
// not an address literal), "failed to bind to random port", each over its cause.
qnl_error::Result<std::shared_ptr<qnl_net::Server>> bind_callback_listener(qnl_runtime::Executor ex,
                                                                          std::string_view host,
                                                                          qnl_net::Router router);

// One started server with the receiving end of its route's channel.
template <class T>
class CallbackServer {
 public:
  // `served` reports the end of the server task (its sender dropped or a value sent).
  CallbackServer(std::string redirect_uri, std::weak_ptr<qnl_net::Server> server, qnl_runtime::Receiver<T> rx,
                 qnl_runtime::OneshotReceiver<bool> served, std::string_view timeout_message);
  CallbackServer(CallbackServer&&) noexcept = default;
  CallbackServer& operator=(CallbackServer&&) noexcept = default;

  // "http://localhost:<port><path>".
  const std::string& redirect_uri() const { return redirect_uri_; }

  // The handed-over value; then the server is stopped, and the wait returns once it has ended, so
  // the browser that delivered the value has its page before the flow goes on (and the process
  // perhaps exits). A value waiting when the time runs out is still taken. Fails with the
  // server's time-out text, or "channel closed" when the server task ended first. Either way the
  // server is left running and the receiving end released.
  Task<qnl_error::Result<T>> wait(std::chrono::steady_clock::duration limit);

  // Stops accepting; callbacks already accepted still get their page.
  void stop();

 private:
  std::string redirect_uri_;
  std::weak_ptr<qnl_net::Server> server_;
  std::optional<qnl_runtime::Receiver<T>> rx_;
  std::optional<qnl_runtime::OneshotReceiver<bool>> served_;
  std::string timeout_message_;
};

using CliAuthCallbackServer = CallbackServer<std::string>;
using EnrollmentCallbackServer = CallbackServer<CallbackParams>;

// The sign-in server at `path`, expecting `expected_session_id`; the listener error unchanged.
qnl_error::Result<CliAuthCallbackServer> start_cli_auth_callback_server(qnl_runtime::Executor ex, std::string path,
                                                                        std::string expected_session_id);
// The enrollment server at "/enroll/device/callback"; a listener error is wrapped as
// "Failed to start callback server".
qnl_error::Result<EnrollmentCallbackServer> start_enrollment_callback_server(qnl_runtime::Executor ex);

// The enrollment wait as a task of its own, for flows that keep it aside while they do more.
Task<qnl_error::Result<CallbackParams>> wait_for_enrollment_callback(EnrollmentCallbackServer server,
                                                                     std::chrono::steady_clock::duration limit);

// ---- the browser ----

// Opens `url` without waiting for the browser: the BROWSER program (the whole value, no shell) with
// the URL as its only argument ("failed to spawn browser process"), else the desktop's opener
// ("failed to open system browser").
qnl_error::Result<void> open_browser(const std::string& url);

}  // namespace auth_flow
