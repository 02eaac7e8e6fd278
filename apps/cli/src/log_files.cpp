#include "cli/log_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <system_error>

#include <cli_config/paths.hpp>
#include <qnl_wire/codecs.hpp>
#include <qnl_wire/json_reader.hpp>

#include "cli/output.hpp"
#include "cli/values.hpp"
#include "term_style/style.hpp"

namespace cli {

namespace fs = std::filesystem;
using term_style::paint;
using term_style::Style;

namespace {

// The instant's local time of day, or nothing when the platform cannot place it.
std::optional<std::string> local_time_of_day(qnl_wire::UtcTimestamp t, bool detail) {
  const auto secs = static_cast<std::time_t>(t.seconds);
  if (static_cast<std::int64_t>(secs) != t.seconds) return std::nullopt;
  std::tm local{};
  if (::localtime_r(&secs, &local) == nullptr) return std::nullopt;
  char buf[32];
  if (detail) {
    const unsigned millis = std::min<std::uint32_t>(t.nanos / 1'000'000u, 999u);
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03u", local.tm_hour, local.tm_min, local.tm_sec, millis);
  } else {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  }
  return std::string(buf);
}

std::string level_label(std::string_view level) {
  if (level == "ERROR" || level == "DEBUG" || level == "TRACE") return std::string(level);
  if (level == "WARN") return "WARN ";
  if (level == "INFO") return "INFO ";
  return "?    ";
}

std::string styled_level(const std::string& level, bool color) {
  if (level == "ERROR") return paint(level, {Style::Bold, Style::Red}, color);
  if (level == "WARN ") return paint(level, {Style::Bold, Style::Yellow}, color);
  if (level == "INFO ") return paint(level, {Style::Green}, color);
  if (level == "DEBUG") return paint(level, {Style::Blue}, color);
  if (level == "TRACE") return paint(level, {Style::Magenta}, color);
  return level;
}

}  // namespace

// "ThreadId(7)" and "7" give 7: the prefix removed as often as it repeats, every closing
// parenthesis removed from the end, then an unsigned decimal number with an optional '+'.
std::optional<std::uint64_t> parse_thread_id(std::string_view text) {
  constexpr std::string_view kPrefix = "ThreadId(";
  while (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
  while (text.ends_with(')')) text.remove_suffix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::optional<fs::path> latest_log_file(const fs::path& dir, std::string_view prefix) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  struct timespec best_time {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return best;
    const std::string name = it->path().filename().native();
    // Our own log names are ASCII: a stray name that is not text is not ours.
    if (!is_valid_utf8(name)) continue;
    if (!name.starts_with(prefix) || !name.ends_with(".log")) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const struct timespec t = st.st_mtim;
    if (!best || t.tv_sec > best_time.tv_sec || (t.tv_sec == best_time.tv_sec && t.tv_nsec > best_time.tv_nsec)) {
      best = it->path();
      best_time = t;
    }
  }
  return best;
}

std::optional<LogLine> format_log_line(std::string_view text, bool detail) {
  auto parsed = qnl_wire::parse_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const qnl_wire::JsonValue& record = *parsed;
  const qnl_wire::JsonValue* level = record.find("level");
  if (level == nullptr || !level->is_string()) return std::nullopt;

  LogLine line;
  line.level = level_label(level->as_string());
  const qnl_wire::JsonValue* target = record.find("target");
  line.target = target != nullptr && target->is_string() ? target->as_string() : "?";
  const qnl_wire::JsonValue* message = record.find("message");
  if (message != nullptr && message->is_string()) {
    line.message = detail ? message->as_string() : first_line_of(message->as_string());
  }
  line.time_of_day = "??:??:??";
  if (const qnl_wire::JsonValue* ts = record.find("timestamp"); ts != nullptr && ts->is_string()) {
    if (auto instant = qnl_wire::parse_rfc3339(ts->as_string())) {
      if (auto local = local_time_of_day(*instant, detail)) line.time_of_day = std::move(*local);
    }
  }
  if (detail) {
    if (const qnl_wire::JsonValue* n = record.find("line_number");
        n != nullptr && n->kind() == qnl_wire::ValueKind::U64) {
      line.line_number = static_cast<std::uint32_t>(n->as_u64());
    }
    if (const qnl_wire::JsonValue* tid = record.find("threadId"); tid != nullptr && tid->is_string()) {
      line.thread_id = parse_thread_id(tid->as_string());
    }
  }
  line.extra_fields = log_extra_fields(record, detail);
  return line;
}

std::string render_log_line(const LogLine& line, bool detail, bool color) {
  std::string out = paint(line.time_of_day, {Style::Dim}, color);
  out += ' ';
  out += styled_level(line.level, color);
  out += ' ';
  if (detail) {
    if (line.thread_id) out += paint("tid=" + std::to_string(*line.thread_id) + " ", {Style::Dim}, color);
    std::string location = "[" + line.target;
    if (line.line_number) location += ":" + std::to_string(*line.line_number);
    out += paint(location + "]", {Style::Dim}, color);
  } else {
    out += paint("[" + line.target + "]", {Style::Dim}, color);
  }
  out += ' ';
  out += line.message;
  for (const auto& piece : format_extra_fields(line.extra_fields, color)) {
    out += "  ";
    out += piece;
  }
  return out;
}

void print_log_line(const LogLine& line, bool detail) {
  const std::string text = render_log_line(line, detail, term_style::color_enabled()) + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

qnl_error::Result<void> show_log_path() {
  auto dir = cli_config::ensure_profile_logs_dir(cli_config::DEFAULT_PROFILE);
  if (!dir) return std::unexpected(std::move(dir.error()));
  const std::string shown = dir->string();
  std::string out = "Log directory: " + shown + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);

  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return std::unexpected(qnl_error::Error(os_error_text(ec)).context("failed to read log directory " + shown));
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // "a.log" has the extension "log"; ".log" alone is a name without one.
    if (it->path().extension() == ".log") files.push_back(it->path());
  }
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  out.clear();
  if (files.empty()) out = "  (no log files yet)\n";
  for (const auto& f : files) out += "  " + f.string() + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  return {};
}

}  // namespace cli
