#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <span>
#include <system_error>
#include <vector>

#include <cli_config/paths.hpp>
#include <qnl_wire/json_reader.hpp>
#include <qnl_wire/json_writer.hpp>
#include <qnl_wire/unicode_space.hpp>
#include <qnl_wire/utf8_lossy.hpp>

#include "cli/log_files.hpp"
#include "cli/log_ndjson.hpp"
#include "cli/output.hpp"
#include "cli/values.hpp"

namespace cli {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kDefaultWindow = 6 * 3600;

bool is_level_word(std::string_view level) {
  return level == "ERROR" || level == "WARN" || level == "INFO" || level == "DEBUG" || level == "TRACE";
}

const qnl_wire::JsonValue* text_member(const qnl_wire::JsonValue& record, std::string_view key) {
  const qnl_wire::JsonValue* v = record.find(key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

// The cut-off of a window: `now` less the window, 1970 when that cannot be represented.
qnl_wire::UtcTimestamp cut_off(qnl_wire::UtcTimestamp now, std::uint64_t window) {
  if (now.seconds < 0 || window > static_cast<std::uint64_t>(now.seconds)) return qnl_wire::UtcTimestamp{0, 0};
  return qnl_wire::UtcTimestamp{now.seconds - static_cast<std::int64_t>(window), now.nanos};
}

struct LogFile {
  std::string name;
  fs::path path;
};

// The family's files by name (byte order), with the unreadable entries left out.
std::vector<LogFile> family_files(const fs::path& dir, std::string_view prefix) {
  std::vector<LogFile> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string raw = it->path().filename().native();
    const std::string name = is_valid_utf8(raw) ? raw : qnl_wire::utf8_lossy(std::span(
                                                             reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
    if (name.starts_with(prefix) && name.ends_with(".log")) out.push_back({name, it->path()});
  }
  std::sort(out.begin(), out.end(), [](const LogFile& a, const LogFile& b) { return a.name < b.name; });
  return out;
}

bool written_since(const fs::path& path, qnl_wire::UtcTimestamp since) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  const qnl_wire::UtcTimestamp written{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                       static_cast<std::uint32_t>(st.st_mtim.tv_nsec)};
  return written >= since;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::uint64_t log_window_seconds(std::string_view text) {
  text = qnl_wire::trim_unicode_space(text);
  if (text.empty()) return kDefaultWindow;
  std::uint64_t unit = 0;
  switch (text.back()) {
    case 'd': unit = 86400; break;
    case 'h': unit = 3600; break;
    case 'm': unit = 60; break;
    default: return kDefaultWindow;
  }
  std::string_view digits = text.substr(0, text.size() - 1);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultWindow;
  }
  std::uint64_t n = 0;
  for (char c : digits) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return kDefaultWindow;
    n = n * 10 + d;
  }
  if (n != 0 && unit > std::numeric_limits<std::uint64_t>::max() / n) return std::numeric_limits<std::uint64_t>::max();
  return n * unit;
}

std::optional<qnl_wire::JsonValue> bundle_log_record(std::string_view line) {
  auto parsed = qnl_wire::parse_json(line);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const qnl_wire::JsonValue& record = *parsed;
  const qnl_wire::JsonValue* level = text_member(record, "level");
  if (level == nullptr || !is_level_word(level->as_string())) return std::nullopt;

  qnl_wire::JsonValue out = qnl_wire::JsonValue::object();
  const qnl_wire::JsonValue* timestamp = text_member(record, "timestamp");
  out.insert("timestamp", timestamp != nullptr ? timestamp->as_string() : std::string());
  out.insert("level", level->as_string());
  const qnl_wire::JsonValue* target = text_member(record, "target");
  out.insert("target", target != nullptr ? target->as_string() : std::string("?"));
  const qnl_wire::JsonValue* message = text_member(record, "message");
  out.insert("message", message != nullptr ? message->as_string() : std::string());
  const qnl_wire::JsonValue* line_number = record.find("line_number");
  out.insert("line_number", line_number != nullptr && line_number->kind() == qnl_wire::ValueKind::U64
                                ? qnl_wire::JsonValue(line_number->as_u64())
                                : qnl_wire::JsonValue());
  std::optional<std::uint64_t> thread;
  if (const qnl_wire::JsonValue* tid = text_member(record, "threadId")) thread = parse_thread_id(tid->as_string());
  out.insert("thread_id", thread ? qnl_wire::JsonValue(std::to_string(*thread)) : qnl_wire::JsonValue());
  out.insert("fields", extra_log_members(record.as_object()));
  return out;
}

std::string render_logs_as_ndjson_in(const fs::path& dir, std::string_view prefix, std::string_view window,
                                     qnl_wire::UtcTimestamp now) {
  const qnl_wire::UtcTimestamp since = cut_off(now, log_window_seconds(window));
  std::string out;
  for (const LogFile& file : family_files(dir, prefix)) {
    if (!written_since(file.path, since)) continue;
    auto text = read_text(file.path);
    if (!text) continue;
    std::string_view rest = *text;
    while (!rest.empty()) {
      const auto lf = rest.find('\n');
      std::string_view line = rest.substr(0, lf);
      rest = lf == std::string_view::npos ? std::string_view() : rest.substr(lf + 1);
      if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
      if (auto record = bundle_log_record(line)) {
        out += qnl_wire::to_json_text(*record);
        out += '\n';
      }
    }
  }
  return out;
}

std::string render_logs_as_ndjson(std::string_view prefix, std::string_view window) {
  return render_logs_as_ndjson_in(cli_config::profile_logs_dir(cli_config::DEFAULT_PROFILE), prefix, window,
                                  qnl_wire::utc_now());
}

}  // namespace cli
