#pragma once
// Server-sent events read from an HTTP answer's body, one item at a time in arrival order.
//
//   auto res = co_await client->send(qnl_net::ClientRequest::get(url));
//   qv_ai_c2::SseEventStream events(qv_ai_c2::response_chunks(std::move(*res)));
//   for (;;) {
//     auto item = co_await events.next_event();
//     if (!item) break;                        // the body ended
//     if (!*item) { /* SseError: InvalidUtf8 (read on) or Stream (reconnect) */ continue; }
//     handle(**item);
//   }
//
// Every chunk is parsed once, as it arrives; the events it completes wait in the queue and are
// handed out before the body is read again. All progress lives in the stream, so a `next_event`
// that loses a race against a shutdown signal loses no bytes and no events. After a Stream error
// (a failed body, or one that broke the parser's bound) the stream yields only the end.

#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qv_ai_c2/sse.hpp"

namespace qnl_net {
class ClientResponse;
}

namespace qv_ai_c2 {

// A source of body chunks: the next chunk, nullopt at the end, or the body's failure.
class ChunkSource {
 public:
  virtual ~ChunkSource() = default;
  virtual qnl_runtime::Task<std::expected<std::optional<std::string>, qnl_error::Error>> next() = 0;
};

// The body of an answer as its chunks arrive; a failure keeps the qnl-net client error in the
// chain (`find<qnl_net::ClientError>()`).
std::unique_ptr<ChunkSource> response_chunks(qnl_net::ClientResponse response);

// The body of an answer read frame by frame: each data frame is a chunk and trailers are skipped;
// a failure of the body reads "error decoding response body", with the client's error (still
// reachable through `find<qnl_net::ClientError>()`) as its cause. The readers of the local service's streams use it.
std::unique_ptr<ChunkSource> response_frames(qnl_net::ClientResponse response);

class SseEventStream {
 public:
  // One item: an event or an error; nullopt is the end.
  using Item = std::optional<std::expected<SseEvent, SseError>>;

  explicit SseEventStream(std::unique_ptr<ChunkSource> source,
                          std::size_t max_event = SseParser::kDefaultMaxEvent);

  qnl_runtime::Task<Item> next_event();

  // Events parsed and not yet handed out.
  std::size_t queued() const { return queue_.size(); }

 private:
  std::unique_ptr<ChunkSource> source_;
  SseParser parser_;
  std::deque<SseEvent> queue_;
  bool ended_ = false;
};

}  // namespace qv_ai_c2
