#pragma once
// The log files of the program as `log path` and `log tail` see them: the folder listing, the
// newest file of a service, and one JSON line of a file turned into a display record and printed.
//
//   auto file = cli::latest_log_file(dir, "qv-tarnu");           // qv-tarnu.2025-03-04.log
//   if (auto line = cli::format_log_line(text, false))            // none: not a record to show
//     cli::print_log_line(*line, false);   // "10:20:30 INFO  [launcher] started  port=3334"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qnl_error/error.hpp>

namespace cli {

// The newest entry of `dir` whose name starts with `prefix` and ends with ".log" (exact case):
// the latest last-write time, the first listed of equal times. Nothing when there is none or
// the folder cannot be listed; entries that cannot be read, and names that are not UTF-8, are
// passed over.
std::optional<std::filesystem::path> latest_log_file(const std::filesystem::path& dir, std::string_view prefix);

// The number of a record's "threadId": "ThreadId(" removed from the start as often as it repeats,
// every ')' from the end, then an unsigned decimal number with an optional '+' ("ThreadId(7)" and
// "7" give 7, "ThreadId(main)" nothing).
std::optional<std::uint64_t> parse_thread_id(std::string_view text);

// One log record prepared for display.
struct LogLine {
  std::string time_of_day;  // local "HH:MM:SS" (with detail ".mmm" added), or "??:??:??"
  std::string level;        // "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE" or "?    "
  std::string target;       // "?" when the record has none
  std::string message;      // without detail, cut to its first line
  std::vector<std::pair<std::string, std::string>> extra_fields;
  std::optional<std::uint32_t> line_number;  // detail only
  std::optional<std::uint64_t> thread_id;    // detail only

  friend bool operator==(const LogLine&, const LogLine&) = default;
};

// The record of one line of a log file (without its line end), or nothing when the line is not
// a JSON object with a text "level".
std::optional<LogLine> format_log_line(std::string_view line, bool detail);

// The printed form of a record, without the line end:
//   "<time> <level> [<target>] <message>  k=v  k=v"
//   "<time> <level> tid=<n> [<target>:<line>] <message>  k=v"   (detail)
// Styled (dim time, bracket part, thread and fields; coloured level) when `color` is on.
std::string render_log_line(const LogLine& line, bool detail, bool color);
// `render_log_line` with the process's colour decision, and a line end, on standard output.
void print_log_line(const LogLine& line, bool detail);

// `log path`: creates the log folder of the profile "default", prints "Log directory: <dir>" and
// the ".log" files in it by name, or "  (no log files yet)". Errors: "failed to create log
// directory <dir>", "failed to read log directory <dir>", each with the system's error.
qnl_error::Result<void> show_log_path();

}  // namespace cli
