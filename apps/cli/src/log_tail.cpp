#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <cli_config/paths.hpp>

#include "cli/log_command.hpp"
#include "cli/output.hpp"
#include "cli/values.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(200);
// An unterminated piece this long is not a line being written: it is passed over.
constexpr std::uint64_t kMaxPendingLine = 1u << 20;

// The bytes of `path` from `offset` to its end.
std::expected<std::string, int> read_from(const fs::path& path, std::uint64_t offset) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  char buf[65536];
  auto at = static_cast<off_t>(offset);
  for (;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(fd);
  return out;
}

// Calls `each` with every line of `text`: a line feed ends a line (a carriage return before it is
// dropped); the last piece is a line too when `last_piece` is set.
template <class F>
void for_each_line(std::string_view text, bool last_piece, F&& each) {
  while (!text.empty()) {
    const auto lf = text.find('\n');
    if (lf == std::string_view::npos) {
      if (last_piece) each(text);
      return;
    }
    std::string_view line = text.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    each(line);
    text.remove_prefix(lf + 1);
  }
}

void write_lines(const std::vector<LogLine>& lines, std::size_t from, bool detail) {
  std::string out;
  const bool color = term_style::color_enabled();
  for (std::size_t i = from; i < lines.size(); ++i) out += render_log_line(lines[i], detail, color) + "\n";
  if (out.empty()) return;
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

// Ctrl-C (SIGINT, or SIGTERM): true once it arrived, or when waiting for it failed.
qnl_runtime::Task<bool> interrupted(asio::signal_set& signals) {
  try {
    co_await signals.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error&) {
  }
  co_return true;
}

qnl_runtime::Task<bool> next_poll() {
  asio::steady_timer timer(co_await asio::this_coro::executor, kPollInterval);
  co_await timer.async_wait(asio::use_awaitable);
  co_return false;
}

// The follow loop: a poll every 200 ms after the previous poll's work, until Ctrl-C.
qnl_runtime::Task<void> follow_logs(LogTailer& tailer, asio::signal_set& signals, bool detail) {
  using namespace asio::experimental::awaitable_operators;
  for (;;) {
    auto waiting = interrupted(signals) || next_poll();
    auto first = co_await std::move(waiting);
    if (first.index() == 0) co_return;
    const std::vector<LogLine> fresh = tailer.poll();
    write_lines(fresh, 0, detail);
  }
}

qnl_runtime::Task<qnl_error::Result<void>> tail_logs(LogTail args) {
  // The colour decision of this command: a terminal, and no NO_COLOR (even empty).
  term_style::set_color_override(::isatty(STDOUT_FILENO) == 1 && std::getenv("NO_COLOR") == nullptr);

  // Ctrl-C is caught from here on, so that it ends the command however early it comes.
  asio::signal_set signals(co_await asio::this_coro::executor);
  boost::system::error_code int_ec;
  boost::system::error_code term_ec;
  signals.add(SIGINT, int_ec);
  signals.add(SIGTERM, term_ec);

  LogTailer tailer(cli_config::profile_logs_dir(cli_config::DEFAULT_PROFILE), log_prefixes(args.service), args.detail);
  auto backlog = tailer.backlog();
  if (!backlog) co_return std::unexpected(std::move(backlog.error()));
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(args.lines, backlog->size()));
  write_lines(*backlog, backlog->size() - shown, args.detail);

  // Without a way to hear Ctrl-C the command could not be stopped: it ends after the backlog.
  if (int_ec) co_return qnl_error::Result<void>{};
  co_await follow_logs(tailer, signals, args.detail);
  co_return qnl_error::Result<void>{};
}

}  // namespace

std::vector<std::string> log_prefixes(LogService service) {
  switch (service) {
    case LogService::Tarnu: return {"qv-tarnu"};
    case LogService::Authenticator: return {"qv-authenticator"};
    case LogService::CloudProxy: return {"qv-cloud-proxy"};
    case LogService::All: break;
  }
  return {"qv-tarnu", "qv-authenticator", "qv-cloud-proxy"};
}

LogTailer::LogTailer(fs::path dir, std::vector<std::string> prefixes, bool detail)
    : dir_(std::move(dir)), prefixes_(std::move(prefixes)), detail_(detail) {}

qnl_error::Result<std::vector<LogLine>> LogTailer::backlog() {
  std::vector<LogLine> records;
  for (const auto& prefix : prefixes_) {
    auto file = latest_log_file(dir_, prefix);
    if (!file) continue;
    auto text = read_from(*file, 0);
    const std::string context = "read " + file->string();
    if (!text) return std::unexpected(qnl_error::Error(os_error_text(std::error_code(text.error(), std::generic_category()))).context(context));
    if (!is_valid_utf8(*text)) {
      return std::unexpected(qnl_error::Error("stream did not contain valid UTF-8").context(context));
    }
    // The whole file counts as shown, except an unterminated last piece that is no record yet:
    // a line caught while it is being written is printed whole by a later poll.
    std::uint64_t position = text->size();
    const auto last_lf = text->rfind('\n');
    const std::size_t tail_start = last_lf == std::string::npos ? 0 : last_lf + 1;
    for_each_line(std::string_view(*text).substr(0, tail_start), false, [&](std::string_view line) {
      if (auto record = format_log_line(line, detail_)) records.push_back(std::move(*record));
    });
    if (tail_start < text->size()) {
      if (auto record = format_log_line(std::string_view(*text).substr(tail_start), detail_)) {
        records.push_back(std::move(*record));
      } else {
        position = tail_start;
      }
    }
    followed_[prefix] = Followed{*file, position};
  }
  std::stable_sort(records.begin(), records.end(),
                   [](const LogLine& a, const LogLine& b) { return a.time_of_day < b.time_of_day; });
  return records;
}

std::vector<LogLine> LogTailer::poll() {
  std::vector<LogLine> records;
  for (const auto& prefix : prefixes_) {
    auto file = latest_log_file(dir_, prefix);
    if (!file) continue;
    auto [entry, added] = followed_.try_emplace(prefix, Followed{*file, 0});
    Followed& followed = entry->second;
    if (!added && followed.path != *file) followed = Followed{*file, 0};

    struct stat st {};
    if (::stat(followed.path.c_str(), &st) != 0) continue;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (followed.position >= size) continue;
    auto text = read_from(followed.path, followed.position);
    if (!text) continue;

    // Only complete lines: the piece after the last line feed is still being written.
    const auto last_lf = text->rfind('\n');
    if (last_lf == std::string::npos) {
      if (text->size() > kMaxPendingLine) followed.position += text->size();
      continue;
    }
    const std::string_view complete = std::string_view(*text).substr(0, last_lf + 1);
    for_each_line(complete, false, [&](std::string_view line) {
      if (!is_valid_utf8(line)) return;
      if (auto record = format_log_line(line, detail_)) records.push_back(std::move(*record));
    });
    followed.position += complete.size();
  }
  return records;
}

qnl_runtime::Task<qnl_error::Result<void>> run_log_command(LogArgs args) {
  if (std::holds_alternative<LogConfig>(args.command)) co_return show_log_path();
  auto tail = tail_logs(std::get<LogTail>(args.command));
  auto done = co_await std::move(tail);
  co_return done;
}

}  // namespace cli
