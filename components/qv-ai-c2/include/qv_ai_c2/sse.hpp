#pragma once
// The reader of server-sent-event bodies ("text/event-stream") the launcher receives: the cloud's
// channel events and the local service's posture and runtime-log streams. One parser per body;
// feed it every chunk as it arrives, split anywhere, and it hands back the events each chunk
// completes.
//
//   qv_ai_c2::SseParser parser;                     // bound: 4 MiB per line and per event
//   auto events = parser.feed("data: {\"a\":1}\r\n\r\nda");
//   // events: one SseEvent{data = "{\"a\":1}"}; "da" waits for the rest of its line
//
// Line rules: only LF ends a line (CRs before it are removed, a CR elsewhere is text); ":" starts
// a comment; "data" without a colon is an empty data line; an "id" holding NUL is ignored;
// "retry" takes "+digits" or digits; a blank line with no data keeps event/id/retry for the next
// event; nothing carries over from one event to the next; no byte-order mark is removed and the
// end of the body flushes nothing. Invalid UTF-8 fails the chunk (the parser reads on with the
// next one). A line or an event's data longer than the bound breaks the body: the parser then
// reports a stream error ("SSE event exceeds N bytes") and holds nothing more.
//
// Not to be confused with qnl-net's server-side event encoder, which writes such bodies.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qnl_error/error.hpp"

namespace qv_ai_c2 {

struct SseEvent {
  std::optional<std::string> event;
  std::string data;
  std::optional<std::string> id;
  std::optional<std::uint64_t> retry;
  friend bool operator==(const SseEvent&, const SseEvent&) = default;
};

// Debug text of an event, for test failures: SseEvent { event: Some("x"), data: "y", ... }.
std::string debug_string(const SseEvent& e);

// The error kind of the server-sent-event transport.
struct SseError {
  // The body failed (the HTTP client's error, kept in the chain), or broke the size bound.
  struct Stream {
    qnl_error::Error error;
  };
  struct InvalidUtf8 {};
  // The JSON reader's error on an event's data.
  struct InvalidJson {
    qnl_error::Error error;
  };
  std::variant<Stream, InvalidUtf8, InvalidJson> value;
};
// "Stream error: <text>", "Invalid UTF-8 in SSE data", "Invalid JSON in event data: <text>".
std::string to_string(const SseError& e);

class SseParser {
 public:
  static constexpr std::size_t kDefaultMaxEvent = 4 * 1024 * 1024;

  // `max_event` bounds the pending (unterminated) line and the data of one event, in bytes.
  explicit SseParser(std::size_t max_event = kDefaultMaxEvent) : max_event_(max_event) {}

  // The events this chunk completes, in stream order. InvalidUtf8 drops the chunk (and any carried
  // bytes) and leaves the parser as it was. When the chunk breaks the bound, the events it
  // completed before that point are still returned and the parser is `broken()`: every later call
  // returns the Stream error.
  std::expected<std::vector<SseEvent>, SseError> feed(std::string_view chunk);

  // The bound error, once the body has broken the bound.
  const std::optional<SseError>& broken() const { return broken_; }
  // Bytes held: the pending line, the current event's data and the UTF-8 carry.
  std::size_t buffered() const { return buffer_.size() + current_.data.size() + carry_.size(); }

 private:
  bool handle_line(std::string_view line, std::vector<SseEvent>& out);
  void overflow();

  std::size_t max_event_;
  std::string buffer_;
  SseEvent current_;
  std::string carry_;
  std::optional<SseError> broken_;
};

}  // namespace qv_ai_c2
