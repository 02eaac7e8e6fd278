#include "qv_ai_c2/sse_stream.hpp"

#include "qnl_net/client.hpp"

namespace qv_ai_c2 {

namespace {

// The body's chunks; with a failure context (the frame-by-frame reading) a failed body reads as
// that text, with the client's error as its cause. The client reads frames already: trailers never
// reach `next_chunk`.
class ResponseChunks final : public ChunkSource {
 public:
  ResponseChunks(qnl_net::ClientResponse response, const char* failure_context)
      : response_(std::move(response)), failure_context_(failure_context) {}

  qnl_runtime::Task<std::expected<std::optional<std::string>, qnl_error::Error>> next() override {
    auto chunk = co_await response_.next_chunk();
    if (!chunk) {
      qnl_error::Error failure = qnl_error::Error::from(std::move(chunk.error()));
      if (failure_context_) failure = std::move(failure).context(failure_context_);
      co_return std::unexpected(std::move(failure));
    }
    co_return std::move(*chunk);
  }

 private:
  qnl_net::ClientResponse response_;
  const char* failure_context_;
};

}  // namespace

std::unique_ptr<ChunkSource> response_frames(qnl_net::ClientResponse response) {
  return std::make_unique<ResponseChunks>(std::move(response), "error decoding response body");
}

std::unique_ptr<ChunkSource> response_chunks(qnl_net::ClientResponse response) {
  return std::make_unique<ResponseChunks>(std::move(response), nullptr);
}

SseEventStream::SseEventStream(std::unique_ptr<ChunkSource> source, std::size_t max_event)
    : source_(std::move(source)), parser_(max_event) {}

qnl_runtime::Task<SseEventStream::Item> SseEventStream::next_event() {
  for (;;) {
    if (!queue_.empty()) {
      SseEvent e = std::move(queue_.front());
      queue_.pop_front();
      co_return Item(std::move(e));
    }
    if (ended_) co_return std::nullopt;
    if (parser_.broken()) {
      ended_ = true;
      co_return Item(std::unexpected(*parser_.broken()));
    }
    auto chunk = co_await source_->next();
    if (!chunk) {
      ended_ = true;
      SseError err{SseError::Stream{std::move(chunk.error())}};
      co_return Item(std::unexpected(std::move(err)));
    }
    if (!*chunk) {
      ended_ = true;
      co_return std::nullopt;
    }
    auto events = parser_.feed(**chunk);
    if (!events) co_return Item(std::unexpected(std::move(events.error())));
    for (auto& e : *events) queue_.push_back(std::move(e));
  }
}

}  // namespace qv_ai_c2
