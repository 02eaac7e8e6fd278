#pragma once
// The agent's end of the command-and-control channel. It talks to the local service, which
// relays to the cloud: every message the agent sends is POSTed to "channel/messages"; the event
// loop keeps one server-sent-event stream open on "channel/events", dispatches each incoming
// message to its handler (answering the cloud's requests) and reconnects 1 s after a stream ended
// or broke and 5 s after a failed connect, until shut down or refused (401/403).
//
//   auto ch = AgentChannel::create(config);                 // nothing is sent yet
//   co_await (*ch)->register_handler("posture.query", handler);
//   auto ended = co_await (*ch)->run_sse_loop();            // on the event loop's task
//   co_await (*ch)->notify(HeartbeatParams{90, "1.2.3"});   // from any task, connected or not
//   auto r = co_await (*ch)->request(ChannelDiagnosticParams{"1.2.3"});
//   (*ch)->shutdown();                                      // the loop ends at its next look
//
// Every time limit (a POST's head, its body, the wait for a reply, the expiry of pending
// requests) is the one request time-out of the configuration, 30 s by default.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "qnl_net/client.hpp"
#include "qnl_net/url.hpp"
#include "qnl_runtime/rwlock.hpp"
#include "qnl_runtime/watch.hpp"
#include "qnl_wire/record.hpp"
#include "qv_ai_c2/error.hpp"
#include "qv_ai_c2/message.hpp"
#include "qv_ai_c2/method_params.hpp"
#include "qv_ai_c2/pending.hpp"

namespace qv_ai_c2 {

// A cloud-to-agent method: the params (JSON null when the message had none) to the result or
// an RPC error. Called once per message; may be called again while an earlier call runs elsewhere.
using ChannelHandler =
    std::function<qnl_runtime::Task<std::expected<qnl_wire::JsonValue, RpcError>>(qnl_wire::JsonValue params)>;

// Waits that the event loop and the clean-up make (tests give their own, to see the durations).
using ChannelSleep = std::function<qnl_runtime::Task<void>(std::chrono::nanoseconds)>;

struct AgentChannelConfig {
  qnl_net::Url base_url;
  std::string version;
  std::optional<std::chrono::nanoseconds> request_timeout;  // 30 s when absent
  qnl_wire::Uuid credential_id;
  qnl_wire::Uuid device_id;
  qnl_wire::Uuid instance_id;
  qnl_wire::Uuid tenant_id;  // nil when unknown

  // Delays of the event loop and the clean-up period (the defaults are the channel's own).
  std::chrono::nanoseconds reconnect_after_end = std::chrono::seconds(1);
  std::chrono::nanoseconds reconnect_after_failure = std::chrono::seconds(5);
  std::chrono::nanoseconds cleanup_period = std::chrono::seconds(10);
  ChannelSleep sleep;  // qnl_runtime::sleep when empty
};

class AgentChannel : public std::enable_shared_from_this<AgentChannel> {
 public:
  static constexpr std::chrono::seconds kDefaultRequestTimeout{30};
  static constexpr std::size_t kMaxAnswerBody = 4 * 1024 * 1024;

  // ConnectionFailed when the HTTP client cannot be built or the base cannot take the joins.
  static std::expected<std::shared_ptr<AgentChannel>, ChannelError> create(AgentChannelConfig config);

  qnl_runtime::Task<void> register_handler(std::string method, ChannelHandler handler);

  // POSTs one message and reads the answer: a message, nothing (204 or an empty body), or the
  // error. Never looks at the connected flag.
  qnl_runtime::Task<std::expected<std::optional<Message>, ChannelError>> send(Message message,
                                                                             std::chrono::nanoseconds timeout);

  // Sends a notification with the record's method; a message in the answer is dropped.
  template <class Params>
  qnl_runtime::Task<std::expected<void, ChannelError>> notify(Params params) {
    auto value = qnl_wire::encode_json_value(params);
    if (!value) co_return std::unexpected(serialization_error(qnl_wire::to_string(value.error())));
    co_return co_await notify_value(std::string(Params::kMethod), std::move(*value));
  }

  // Sends a request with the record's method and waits for its reply (in the POST's answer or on
  // the event stream), at most the request time-out after the POST.
  template <class Params>
  qnl_runtime::Task<std::expected<typename Params::Result, ChannelError>> request(Params params) {
    auto value = qnl_wire::encode_json_value(params);
    if (!value) co_return std::unexpected(serialization_error(qnl_wire::to_string(value.error())));
    auto result = co_await request_value(std::string(Params::kMethod), std::move(*value));
    if (!result) co_return std::unexpected(std::move(result.error()));
    auto decoded = qnl_wire::from_json_value<typename Params::Result>(*result);
    if (!decoded) co_return std::unexpected(serialization_error(qnl_wire::to_string(decoded.error())));
    co_return std::move(*decoded);
  }

  qnl_runtime::Task<std::expected<void, ChannelError>> notify_value(std::string method, qnl_wire::JsonValue params);
  // The reply's result (JSON null when absent), or Rpc with its error.
  qnl_runtime::Task<std::expected<qnl_wire::JsonValue, ChannelError>> request_value(std::string method,
                                                                                    qnl_wire::JsonValue params);

  // Keeps the event stream open and dispatches what it reads until shut down (success), refused
  // (Forbidden) or failed in a way a reconnection cannot help (Http).
  qnl_runtime::Task<std::expected<void, ChannelError>> run_sse_loop();
  // The event loop with the expiry of pending requests beside it; when the loop ends, every
  // request still waiting fails with Closed.
  qnl_runtime::Task<std::expected<void, ChannelError>> run_event_loop();

  bool is_connected() const;
  void set_connected(bool value);
  qnl_runtime::Task<void> wait_connected();
  // Clears the connected flag and raises the shutdown signal (both published even when unchanged).
  void shutdown();

  const qnl_net::Url& events_url() const { return events_url_; }
  const qnl_net::Url& messages_url() const { return messages_url_; }
  const ChannelAddress& address() const { return address_; }
  const std::string& version() const { return version_; }
  PendingRequests& pending() { return pending_; }
  qnl_runtime::WatchReceiver<bool> shutdown_receiver() const { return shutdown_rx_; }

  // One incoming message: a request runs its handler and is answered, a notification runs its
  // handler, a response completes the pending request. Never fails.
  qnl_runtime::Task<void> dispatch_message(Message message);
  qnl_runtime::Task<void> handle_response(Message message);

  AgentChannel(AgentChannelConfig config, qnl_net::HttpClient client, qnl_net::Url events, qnl_net::Url messages);

 private:
  static ChannelError serialization_error(std::string text);
  qnl_runtime::Task<void> wait(std::chrono::nanoseconds d) const;
  qnl_runtime::Task<void> handle_request(std::string method, qnl_wire::JsonValue params, MessageId id);
  qnl_runtime::Task<void> handle_notification(std::string method, qnl_wire::JsonValue params);

  AgentChannelConfig config_;
  std::string version_;
  qnl_net::Url events_url_;
  qnl_net::Url messages_url_;
  PendingRequests pending_;
  qnl_net::HttpClient client_;
  ChannelAddress address_;
  qnl_wire::Uuid credential_id_;
  qnl_runtime::AsyncRwLock handlers_lock_;
  std::map<std::string, ChannelHandler, std::less<>> handlers_;
  qnl_runtime::WatchSender<bool> shutdown_tx_;
  qnl_runtime::WatchReceiver<bool> shutdown_rx_;
  qnl_runtime::WatchSender<bool> connected_tx_;
  qnl_runtime::WatchReceiver<bool> connected_rx_;
};

}  // namespace qv_ai_c2
