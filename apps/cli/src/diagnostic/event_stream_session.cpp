#include "cli/event_stream_session.hpp"

#include <atomic>
#include <limits>

#include "cli/output.hpp"
#include "cli/tree.hpp"
#include "qnl_runtime/interval.hpp"
#include "qnl_runtime/race.hpp"
#include "qnl_runtime/timeout.hpp"
#include "qv_ai_c2/sse_stream.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace {

using qnl_runtime::Task;

std::string cyan(std::string_view mark) { return term_style::paint(mark, {term_style::Style::Cyan}); }
std::string red(std::string_view mark) { return term_style::paint(mark, {term_style::Style::Red}); }

// "● <ts> <text>".
std::string milestone(std::string_view text) { return cyan("\u25CF") + " " + rfc3339_now() + " " + std::string(text) + "\n"; }

// True once the task was asked to stop (the command's abort, or a wait it lost): a read that
// failed because of it is no failure of the stream and is not reported.
Task<bool> stopping() {
  auto state = co_await boost::asio::this_coro::cancellation_state;
  co_return state.cancelled() != boost::asio::cancellation_type::none;
}

// One stream's counters, shared with its chunk observer.
struct CycleCounters {
  std::atomic<std::uint64_t> bytes_received{0};
  std::atomic<std::uint64_t> last_activity_ms{0};
};

// Sees every item of the body before the event reader parses it: counts, notes the time, dumps.
class ObservedChunks final : public qv_ai_c2::ChunkSource {
 public:
  ObservedChunks(std::unique_ptr<qv_ai_c2::ChunkSource> inner, std::shared_ptr<CycleCounters> counters, bool dump,
                 ByteSink& out, ByteSink& err)
      : inner_(std::move(inner)), counters_(std::move(counters)), dump_(dump), out_(out), err_(err) {}

  Task<std::expected<std::optional<std::string>, qnl_error::Error>> next() override {
    auto reading = inner_->next();
    auto item = co_await std::move(reading);
    if (!item) {
      if (!co_await stopping()) err_.write("  " + red("\u2190") + " SSE stream error: " + item.error().message() + "\n");
    } else if (*item) {
      counters_->bytes_received.fetch_add((*item)->size());
      counters_->last_activity_ms.store(now_unix_ms());
      if (dump_) out_.write(byte_dump_line(**item, rfc3339_now(), term_style::color_enabled()));
    }
    co_return item;
  }

 private:
  std::unique_ptr<qv_ai_c2::ChunkSource> inner_;
  std::shared_ptr<CycleCounters> counters_;
  bool dump_;
  ByteSink& out_;
  ByteSink& err_;
};

// Completes once no byte arrived for `limit_ms`, checked every `tick`.
Task<void> idle_after(std::shared_ptr<CycleCounters> counters, std::uint64_t limit_ms, std::chrono::milliseconds tick) {
  qnl_runtime::Interval every(tick, qnl_runtime::MissedTick::Skip);
  for (;;) {
    co_await every.tick();
    const std::uint64_t now = now_unix_ms();
    const std::uint64_t last = counters->last_activity_ms.load();
    if ((now > last ? now - last : 0) >= limit_ms) co_return;
  }
}

qnl_net::ClientRequest stream_request(const EventStreamSession& s) {
  qnl_net::ClientRequest request = qnl_net::ClientRequest::get(s.events_url.href());
  request.headers.set("Accept", "text/event-stream");
  request.headers.set("Accept-Encoding", "identity");
  for (const auto& [name, value] : s.extra_headers) request.headers.set(name, value);
  return request;
}

struct StreamErrorDetails {
  std::uint16_t status = 0;
  HeaderPairs headers;
  std::uint64_t body_length = 0;
  std::string body_preview;
};

std::string charset_of(const qnl_net::Headers& headers) {
  auto type = headers.get("content-type");
  if (!type) return "utf-8";
  std::string lower;
  for (char c : *type) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find("charset=");
  if (at == std::string::npos) return "utf-8";
  std::string cs = lower.substr(at + 8);
  cs = cs.substr(0, cs.find(';'));
  while (!cs.empty() && (cs.back() == ' ' || cs.back() == '"')) cs.pop_back();
  while (!cs.empty() && (cs.front() == ' ' || cs.front() == '"')) cs.erase(cs.begin());
  return cs.empty() ? "utf-8" : cs;
}

// The same request again, for what a server that refused or dropped the stream says: nothing
// when it fails or its body does not end within the limit (a healthy stream never ends).
Task<std::optional<StreamErrorDetails>> fetch_stream_error_details(const EventStreamSession& s,
                                                                   std::chrono::milliseconds body_time) {
  auto sending = s.http_client.send(stream_request(s));
  auto answer = co_await std::move(sending);
  if (!answer) co_return std::nullopt;
  StreamErrorDetails d;
  d.status = answer->status();
  d.headers = header_text_pairs(answer->headers());
  auto reading = qnl_runtime::with_timeout(body_time, answer->read_all(kRefusedBodyLimit));
  auto body = co_await std::move(reading);
  if (!body || !*body) co_return std::nullopt;
  const std::string text = qnl_net::decode_text(**body, charset_of(answer->headers()));
  d.body_length = text.size();
  d.body_preview = escape_line_feeds(text);
  co_return d;
}

void print_stream_error_details(ByteSink& out, const StreamErrorDetails& d) {
  out.write("  " + cyan("\u2190") + " SSE error details\n");
  out.write("    status: " + qnl_net::status_text(d.status) + "\n");
  out.write("    body_length: " + std::to_string(d.body_length) + "\n");
  if (!d.body_preview.empty()) out.write("    body_preview: " + d.body_preview + "\n");
  if (!d.headers.empty()) {
    out.write("    headers:\n");
    for (const auto& [name, value] : d.headers) out.write("      " + name + ": " + value + "\n");
  }
}

Task<void> show_error_details(const EventStreamSession& s, ByteSink& out, std::chrono::milliseconds body_time) {
  auto fetching = fetch_stream_error_details(s, body_time);
  auto details = co_await std::move(fetching);
  if (details) print_stream_error_details(out, *details);
}

void print_connect_response(ByteSink& out, const qnl_net::ClientResponse& response) {
  out.write("  " + cyan("\u2190") + " SSE connect response\n");
  out.write("    http_version: HTTP/1.1\n");  // the HTTP client speaks HTTP/1.1 only
  out.write("    status: " + response.status_line() + "\n");
  const HeaderPairs headers = header_text_pairs(response.headers());
  if (!headers.empty()) {
    out.write("    headers:\n");
    for (const auto& [name, value] : headers) out.write("      " + name + ": " + value + "\n");
  }
}

std::string error_debug(const qv_ai_c2::SseError& e) {
  if (const auto* s = std::get_if<qv_ai_c2::SseError::Stream>(&e.value)) return "Stream(" + s->error.alternate() + ")";
  if (const auto* j = std::get_if<qv_ai_c2::SseError::InvalidJson>(&e.value)) {
    return "InvalidJson(" + j->error.alternate() + ")";
  }
  return "InvalidUtf8";
}

std::optional<std::string> error_source(const qv_ai_c2::SseError& e) {
  if (const auto* s = std::get_if<qv_ai_c2::SseError::Stream>(&e.value)) return s->error.message();
  if (const auto* j = std::get_if<qv_ai_c2::SseError::InvalidJson>(&e.value)) return j->error.message();
  return std::nullopt;
}

std::string counts(const CycleCounters& c, std::chrono::steady_clock::time_point start) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
  return "(bytes_received=" + std::to_string(c.bytes_received.load()) + ", uptime_secs=" + std::to_string(secs) + ")";
}

}  // namespace

std::string rfc3339_now() { return qnl_wire::format_rfc3339(qnl_wire::utc_now(), qnl_wire::OffsetStyle::PlusZero); }

std::string byte_dump_line(std::string_view chunk, std::string_view ts, bool color) {
  const std::string_view head = chunk.substr(0, 64);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : head) {
    if (!hex.empty()) hex += ' ';
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  const std::string text = escape_line_feeds(qnl_net::decode_text(head, "utf-8"));
  return "  " + term_style::paint("\u2190", {term_style::Style::Cyan}, color) + " " + std::string(ts) +
         " SSE bytes: len=" + std::to_string(chunk.size()) + " hex=[" + hex + "] text=\"" + text + "\"\n";
}

Task<void> run_event_stream_session(EventStreamSession session, ByteSink& out, ByteSink& err, SessionTimings timings) {
  const std::uint64_t limit_ms = session.idle_timeout_secs > std::numeric_limits<std::uint64_t>::max() / 1000
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : session.idle_timeout_secs * 1000;
  for (;;) {
    out.write(milestone("SSE connect start"));
    const auto connect_start = std::chrono::steady_clock::now();
    std::optional<qnl_net::ClientResponse> response;
    if (session.open_response) {
      response = std::move(session.open_response);
      session.open_response.reset();
    } else {
      auto sending = session.http_client.send(stream_request(session));
      auto answer = co_await std::move(sending);
      if (!answer && co_await stopping()) co_return;
      if (!answer) {
        err.write("  " + red("\u2717") + " SSE connect error: " + qnl_net::to_string(answer.error()) + "\n");
        out.write(milestone("SSE connect error"));
        auto showing = show_error_details(session, out, timings.details_body);
        co_await std::move(showing);
        co_await qnl_runtime::sleep(timings.after_failed_connect);
        continue;
      }
      if (answer->status() < 200 || answer->status() > 299) {
        err.write("  " + red("\u2717") + " SSE connect failed: HTTP " + answer->status_line() + "\n");
        out.write(milestone("SSE connect failed"));
        auto showing = show_error_details(session, out, timings.details_body);
        co_await std::move(showing);
        co_await qnl_runtime::sleep(timings.after_failed_connect);  // the refused answer is held until now
        continue;
      }
      print_connect_response(out, *answer);
      session.connected_since_ms->store(now_unix_ms());
      out.write(milestone("SSE connected: HTTP " + answer->status_line()));
      response = std::move(*answer);
    }

    auto counters = std::make_shared<CycleCounters>();
    counters->last_activity_ms.store(now_unix_ms());
    qv_ai_c2::SseEventStream events(std::make_unique<ObservedChunks>(qv_ai_c2::response_chunks(std::move(*response)),
                                                                     counters, session.dump_bytes, out, err));
    bool failed = false;
    for (;;) {
      qv_ai_c2::SseEventStream::Item item;
      if (session.idle_timeout_secs > 0) {
        auto idling = idle_after(counters, limit_ms, timings.watchdog_tick);
        auto next = events.next_event();
        auto first = co_await qnl_runtime::race(std::move(idling), std::move(next));
        if (first.index() == 0) {
          out.write(milestone("SSE idle timeout " + counts(*counters, connect_start)));
          break;
        }
        item = std::move(std::get<1>(first));
      } else {
        auto next = events.next_event();
        item = co_await std::move(next);
      }
      if (!item) break;
      if (!*item && co_await stopping()) co_return;
      if (!*item) {
        const qv_ai_c2::SseError& e = item->error();
        err.write("  " + red("\u2190") + " SSE error: " + qv_ai_c2::to_string(e) + "\n");
        err.write("  " + cyan("\u2190") + " SSE error debug: " + error_debug(e) + "\n");
        if (auto source = error_source(e)) err.write("  " + cyan("\u2190") + " SSE error source: " + *source + "\n");
        const std::string line = milestone("SSE stream error " + counts(*counters, connect_start));
        out.write(session.idle_timeout_secs > 0 ? line : "  " + line);
        auto showing = show_error_details(session, out, timings.details_body);
        co_await std::move(showing);
        failed = true;
        break;
      }
      const qv_ai_c2::SseEvent& event = **item;
      out.write("  " + cyan("\u2190") + " SSE event\n");
      out.write("    event: " + event.event.value_or("message") + "\n");
      if (event.id) out.write("    id: " + *event.id + "\n");
      if (!event.data.empty()) out.write("    data: " + escape_line_feeds(event.data) + "\n");
    }
    if (!failed) out.write(milestone("SSE stream ended " + counts(*counters, connect_start)));
    co_await qnl_runtime::sleep(timings.after_stream);
  }
}

Task<void> run_diagnostic_heartbeat(std::chrono::milliseconds interval, std::shared_ptr<qv_ai_c2::AgentChannel> channel,
                                    ByteSink& out, ByteSink& err) {
  qnl_runtime::Interval every(interval, qnl_runtime::MissedTick::Burst);
  co_await every.tick();  // the first tick comes at once and sends nothing
  for (;;) {
    co_await every.tick();
    auto sending = send_diagnostic_heartbeat(*channel);
    const HeartbeatOutcome beat = co_await std::move(sending);
    (beat.ok ? out : err).write(beat.line);
  }
}

}  // namespace cli
