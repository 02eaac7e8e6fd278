// The text block of one diagnostic request, and the error text of a request without an answer.
#include <gtest/gtest.h>

#include "cli/diagnostic_report.hpp"
#include "term_style/style.hpp"

namespace {

std::string render(const cli::ConnectionReport& r) {
  cli::StringSink out;
  cli::write_connection_report(out, "Title", r);
  return out.text();
}

TEST(ConnectionReport, Blocks) {
  term_style::set_color_override(false);
  cli::ConnectivityResponse body{299, {}, 7, "a\nb\r\nc"};
  cli::ConnectivityResponse empty{200, {{"content-type", "text/plain"}, {"x-odd", "<non-utf8>"}}, 0, std::nullopt};
  const struct {
    cli::ConnectionReport report;
    const char* text;
  } rows[] = {
      {{"http://h/", {}, std::nullopt, std::nullopt}, "● Title\n  url: http://h/\n  connected: no\n  error: unknown\n"},
      {{"http://h/", {{"accept", "x"}}, std::nullopt, "boom"},
       "● Title\n  url: http://h/\n  request_headers:\n    accept: x\n  connected: no\n  error: boom\n"},
      // A response and an error: only the response shows.
      {{"http://h/", {}, body, "read failed"},
       "● Title\n  url: http://h/\n  connected: yes\n  http_status: 299 <unknown status code>\n  body_length: 7\n"
       "  body_preview: a\\nb\r\\nc\n"},
      {{"http://h/", {}, empty, std::nullopt},
       "● Title\n  url: http://h/\n  connected: yes\n  http_status: 200 OK\n  body_length: 0\n  headers:\n"
       "    content-type: text/plain\n    x-odd: <non-utf8>\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(render(row.report), row.text);
  term_style::set_color_override(true);
  EXPECT_EQ(render(rows[0].report).rfind("\x1b[36m●\x1b[0m Title\n", 0), 0u);
  term_style::set_color_override(std::nullopt);
}

TEST(ConnectionReport, FailedRequests) {
  using K = qnl_net::ClientErrorKind;
  const qnl_net::ClientError timeout{K::Timeout, "read"};
  const qnl_net::ClientError refused{K::Connect, "refused"};
  const qnl_net::ClientError tls{K::Tls, "bad"};
  EXPECT_EQ(*cli::failed_connection_report("u", timeout).error, "timeout: " + qnl_net::to_string(timeout));
  EXPECT_EQ(*cli::failed_connection_report("u", refused).error,
            "connect failed (no HTTP response): " + qnl_net::to_string(refused));
  EXPECT_EQ(*cli::failed_connection_report("u", tls).error, qnl_net::to_string(tls));
  EXPECT_FALSE(cli::failed_connection_report("u", tls).response);
  EXPECT_GT(cli::now_unix_ms(), 1'700'000'000'000u);
}

}  // namespace
