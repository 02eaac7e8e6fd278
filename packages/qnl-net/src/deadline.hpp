#pragma once
// Time-outs for socket operations that do not depend on the operation supporting cancellation:
// when the time runs out the socket is closed, which ends whatever waits on it. The caller and
// the timer run on the connection's strand, so disarming after the operation cannot race with
// the expiry.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>

#include "qnl_runtime/runtime.hpp"

namespace qnl_net::detail {

struct Watch {
  boost::asio::ip::tcp::socket* socket = nullptr;
  bool armed = true;
  bool fired = false;
};

// Runs `op` with a limit of `limit` (none: no limit); nullopt when the limit ran out (the socket
// is then closed).
template <class T>
qnl_runtime::Task<std::optional<T>> guarded(std::optional<std::chrono::steady_clock::duration> limit,
                                            boost::asio::ip::tcp::socket& socket, qnl_runtime::Task<T> op) {
  if (!limit) co_return co_await std::move(op);
  if (*limit <= std::chrono::steady_clock::duration::zero()) {
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return std::nullopt;
  }
  auto watch = std::make_shared<Watch>();
  watch->socket = &socket;
  auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor, *limit);
  timer->async_wait([watch, timer](boost::system::error_code ec) {
    if (ec || !watch->armed) return;
    watch->fired = true;
    boost::system::error_code ignored;
    watch->socket->close(ignored);
  });
  // Disarmed however this frame ends (a cancelled caller destroys it mid-wait).
  struct Disarm {
    std::shared_ptr<Watch> watch;
    std::shared_ptr<boost::asio::steady_timer> timer;
    ~Disarm() {
      watch->armed = false;
      timer->cancel();
    }
  } disarm{watch, timer};
  T result = co_await std::move(op);
  watch->armed = false;
  if (watch->fired) co_return std::nullopt;
  co_return result;
}

}  // namespace qnl_net::detail
