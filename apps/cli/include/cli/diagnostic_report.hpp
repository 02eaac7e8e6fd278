#pragma once
// What the diagnostic command and the diagnostic bundle print about one HTTP request: the
// `ConnectionReport` record and its text block, the report of a request that got no answer, the
// byte sinks the lines go to, and the wall clock in milliseconds.
//
//   cli::FileSink out(stdout);
//   cli::write_connection_report(out, "Channel events (SSE)", cli::failed_connection_report(url, error));
//   // ● Channel events (SSE)
//   //   url: http://127.0.0.1:3334/channel/events
//   //   connected: no
//   //   error: connect failed (no HTTP response): error trying to connect: ...

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qnl_net/client.hpp"

namespace cli {

// Where diagnostic lines go. A failed write is ignored: the next line is still written.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::string_view bytes) = 0;
};

// A standard stream (each write flushed).
class FileSink final : public ByteSink {
 public:
  explicit FileSink(std::FILE* file) : file_(file) {}
  void write(std::string_view bytes) override;

 private:
  std::FILE* file_;
};

// A text in memory (the bundle's report).
class StringSink final : public ByteSink {
 public:
  void write(std::string_view bytes) override { text_.append(bytes); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct ConnectivityResponse {
  std::uint16_t http_status = 0;
  HeaderPairs headers;  // lower-case names; "<non-utf8>" for a value that is not printable
  std::uint64_t body_length = 0;
  std::optional<std::string> body_preview;  // the whole body, lossy UTF-8; none when empty or unread
};

struct ConnectionReport {
  std::string url;
  HeaderPairs request_headers;
  std::optional<ConnectivityResponse> response;
  std::optional<std::string> error;  // shown only without a response
};

// The block "● <title>", url, request headers, then the response (status with its reason, body
// length, the body with line feeds as "\n", headers) or "connected: no" with the error.
void write_connection_report(ByteSink& out, std::string_view title, const ConnectionReport& report);

// A request that got no answer: "timeout: <message>" for a time-out, "connect failed (no HTTP
// response): <message>" when no connection was made, the client's message otherwise.
ConnectionReport failed_connection_report(std::string url, const qnl_net::ClientError& error);

// Milliseconds since 1970 on the wall clock; 0 for a clock before 1970.
std::uint64_t now_unix_ms();

// A text with each line feed written as the two characters backslash and n.
std::string escape_line_feeds(std::string_view text);

}  // namespace cli
