#include "qnl_net/sse.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include "qnl_runtime/timeout.hpp"

namespace qnl_net {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::expected<SseEvent, std::string> named_event(std::string_view name, std::string data) {
  if (name.empty()) return std::unexpected(std::string("event name must not be empty"));
  if (name.find_first_of("\r\n") != std::string_view::npos) {
    return std::unexpected(std::string("event name must not contain CR or LF"));
  }
  return SseEvent{std::string(name), std::move(data)};
}

std::expected<SseEvent, std::string> named_json_event(std::string_view name,
                                                      std::expected<std::string, std::string> json) {
  if (!json) return std::unexpected(std::move(json.error()));
  return named_event(name, std::move(*json));
}

std::string encode_event(const SseEvent& event) {
  std::string out;
  out.reserve(event.name.size() + event.data.size() + 20);
  out += "event: ";
  out += event.name;
  out += '\n';
  std::string_view data = event.data;
  while (true) {
    auto brk = data.find_first_of("\r\n");
    out += "data: ";
    out += data.substr(0, brk);
    out += '\n';
    if (brk == std::string_view::npos) break;
    std::size_t skip = (data[brk] == '\r' && brk + 1 < data.size() && data[brk + 1] == '\n') ? 2 : 1;
    data.remove_prefix(brk + skip);
  }
  out += '\n';
  return out;
}

namespace {

Task<void> produce(EventSource source, qnl_runtime::Sender<SseEvent> tx) {
  while (true) {
    auto ev = co_await source();
    if (!ev) co_return;
    if (!co_await tx.send(std::move(*ev))) co_return;
  }
}

// The body of an event-stream answer. The source runs in a task of its own on the connection's
// executor and hands events over a channel of one, so waiting for the keep-alive interval never
// interrupts the source in the middle of an event.
class SseBody final : public BodyStream {
 public:
  SseBody(EventSource source, KeepAlive ka) : source_(std::move(source)), ka_(std::move(ka)) {}

  ~SseBody() override {
    rx_.reset();
    if (signal_) {
      asio::post(ex_, [sig = signal_] { sig->emit(asio::cancellation_type::terminal); });
    }
  }

  Task<std::optional<std::string>> next() override {
    if (!rx_) {
      ex_ = co_await asio::this_coro::executor;
      auto [tx, rx] = qnl_runtime::bounded<SseEvent>(1);
      rx_.emplace(std::move(rx));
      signal_ = std::make_shared<asio::cancellation_signal>();
      asio::co_spawn(ex_, produce(std::move(source_), std::move(tx)),
                     asio::bind_cancellation_slot(signal_->slot(), [sig = signal_](std::exception_ptr) {}));
      deadline_ = Clock::now() + ka_.interval;
    }
    auto now = Clock::now();
    if (now < deadline_) {
      auto r = co_await qnl_runtime::with_timeout(deadline_ - now, rx_->recv());
      if (r) {
        if (!*r) co_return std::nullopt;
        deadline_ = Clock::now() + ka_.interval;
        co_return encode_event(**r);
      }
    }
    deadline_ = Clock::now() + ka_.interval;
    co_return ":" + ka_.text + "\n\n";
  }

 private:
  EventSource source_;
  KeepAlive ka_;
  qnl_runtime::Executor ex_;
  std::optional<qnl_runtime::Receiver<SseEvent>> rx_;
  std::shared_ptr<asio::cancellation_signal> signal_;
  Clock::time_point deadline_{};
};

}  // namespace

Response sse_response(EventSource source, KeepAlive keep_alive) {
  Response r;
  r.status = 200;
  r.headers.add("content-type", "text/event-stream");
  r.headers.add("cache-control", "no-cache");
  r.stream = std::make_shared<SseBody>(std::move(source), std::move(keep_alive));
  return r;
}

EventSource chain(EventSource first, EventSource second) {
  auto state = std::make_shared<std::pair<EventSource, EventSource>>(std::move(first), std::move(second));
  auto first_done = std::make_shared<bool>(false);
  return [state, first_done]() -> Task<std::optional<SseEvent>> {
    return [](std::shared_ptr<std::pair<EventSource, EventSource>> st,
              std::shared_ptr<bool> done) -> Task<std::optional<SseEvent>> {
      if (!*done) {
        if (auto ev = co_await st->first()) co_return ev;
        *done = true;
        st->first = nullptr;
      }
      co_return co_await st->second();
    }(state, first_done);
  };
}

EventSource events_of(std::vector<SseEvent> events) {
  auto queue = std::make_shared<std::pair<std::vector<SseEvent>, std::size_t>>(std::move(events), 0);
  return [queue]() -> Task<std::optional<SseEvent>> {
    return [](std::shared_ptr<std::pair<std::vector<SseEvent>, std::size_t>> q) -> Task<std::optional<SseEvent>> {
      if (q->second >= q->first.size()) co_return std::nullopt;
      co_return q->first[q->second++];
    }(queue);
  };
}

}  // namespace qnl_net
