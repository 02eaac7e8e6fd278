#include "cli/diagnostic_report.hpp"

#include <chrono>

#include "term_style/style.hpp"

namespace cli {

void FileSink::write(std::string_view bytes) {
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size()) std::fflush(file_);
}

std::string escape_line_feeds(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

namespace {
void write_pairs(ByteSink& out, const HeaderPairs& pairs) {
  for (const auto& [name, value] : pairs) out.write("    " + name + ": " + value + "\n");
}
}  // namespace

void write_connection_report(ByteSink& out, std::string_view title, const ConnectionReport& report) {
  out.write(term_style::paint("\u25CF", {term_style::Style::Cyan}) + " " + std::string(title) + "\n");
  out.write("  url: " + report.url + "\n");
  if (!report.request_headers.empty()) {
    out.write("  request_headers:\n");
    write_pairs(out, report.request_headers);
  }
  if (!report.response) {
    out.write("  connected: no\n");
    out.write("  error: " + report.error.value_or("unknown") + "\n");
    return;
  }
  const ConnectivityResponse& r = *report.response;
  out.write("  connected: yes\n");
  out.write("  http_status: " + qnl_net::status_text(r.http_status) + "\n");
  out.write("  body_length: " + std::to_string(r.body_length) + "\n");
  if (r.body_preview) out.write("  body_preview: " + escape_line_feeds(*r.body_preview) + "\n");
  if (!r.headers.empty()) {
    out.write("  headers:\n");
    write_pairs(out, r.headers);
  }
}

ConnectionReport failed_connection_report(std::string url, const qnl_net::ClientError& error) {
  std::string text = qnl_net::to_string(error);
  if (error.kind == qnl_net::ClientErrorKind::Timeout) {
    text = "timeout: " + text;
  } else if (error.kind == qnl_net::ClientErrorKind::Connect) {
    text = "connect failed (no HTTP response): " + text;
  }
  return ConnectionReport{std::move(url), {}, std::nullopt, std::move(text)};
}

std::uint64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace cli
