#pragma once
// The agent's requests to the cloud that wait for their replies, keyed by message id. A
// requester registers before it sends and waits on the returned receiver; the event loop
// completes entries with the responses it reads; a clean-up task fails the entries older than the
// time-out; when the loop ends every entry still waiting is failed.
//
//   PendingRequests pending(std::chrono::seconds(30));
//   auto reply = pending.register_request(id, "channel.diagnostic");
//   ... pending.complete(id, response) ...            // from the event loop
//   std::optional<PendingReply> r = co_await reply.recv();  // nullopt: replaced by a second
//                                                           // registration of the same id
//
// Copies share one table. No operation waits: the table's lock is held only for the map update,
// and replies are delivered after it is released.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "qnl_runtime/sync.hpp"
#include "qnl_runtime/watch.hpp"
#include "qv_ai_c2/error.hpp"
#include "qv_ai_c2/message.hpp"

namespace qv_ai_c2 {

using PendingReply = std::expected<Message, ChannelError>;

class PendingRequests {
 public:
  explicit PendingRequests(std::chrono::nanoseconds timeout);

  std::chrono::nanoseconds timeout() const;

  // A second registration of the same id replaces the first (whose receiver then gets nothing).
  qnl_runtime::OneshotReceiver<PendingReply> register_request(const MessageId& id, std::string method);
  // True when a waiting request with that id was found (also when its waiter is gone).
  bool complete(const MessageId& id, Message response);
  bool fail(const MessageId& id, ChannelError error);
  // Fails every entry at least `timeout` old with Timeout(timeout); the number removed.
  std::size_t cleanup_expired();
  // Every entry gets Cancelled when `error` is Cancelled, Closed otherwise.
  void fail_all(const ChannelError& error);
  std::size_t size() const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// Runs `cleanup_expired` on the first tick and every `period` after (a missed tick is skipped),
// until `shutdown` changes or its sender is gone.
qnl_runtime::Task<void> run_pending_cleanup(PendingRequests pending, qnl_runtime::WatchReceiver<bool> shutdown,
                                            std::chrono::nanoseconds period = std::chrono::seconds(10));

}  // namespace qv_ai_c2
