#pragma once
// Logging set-up: turns a `LoggingConfig` into sinks (console, daily rolling files), puts the
// directive filter in front of them and installs the result once per process.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy_utils/log.hpp"

namespace proxy_utils {

// The name of the environment variable that holds the log filter directives.
inline constexpr const char* kLogFilterEnv = "TARNU_LOG";

enum class LogLevel : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };
enum class LogFacility : std::uint8_t { Platform, Stdout, Stderr, RotatingFile, Journal, OsLog };
enum class LogFormat : std::uint8_t { Text, Json };
enum class LogColor : std::uint8_t { Auto, Always, Never };

std::string_view to_string(LogLevel v);
std::string_view to_string(LogFacility v);
// Exact, case-sensitive matches of the text forms.
std::optional<LogLevel> parse_log_level(std::string_view s);
std::optional<LogFacility> parse_log_facility(std::string_view s);

struct LoggingConfig {
  std::string name;
  std::vector<LogFacility> facilities{LogFacility::Platform};
  std::optional<std::filesystem::path> log_dir;
  LogLevel level = LogLevel::Info;
  LogColor color = LogColor::Auto;
  LogFormat format = LogFormat::Text;

  // The console configuration: "qnl-logging", [stdout], info, auto colour, text.
  static LoggingConfig console_default();
};

class LoggingConfigBuilder {
 public:
  LoggingConfigBuilder& name(std::string v);
  // Appends one facility (the first call replaces the default list).
  LoggingConfigBuilder& facility(LogFacility v);
  LoggingConfigBuilder& log_dir(std::filesystem::path v);
  LoggingConfigBuilder& level(LogLevel v);
  LoggingConfigBuilder& color(LogColor v);
  LoggingConfigBuilder& format(LogFormat v);
  // Fails only when no name was set, with an error naming the field "name".
  std::expected<LoggingConfig, std::string> build() const;

 private:
  std::optional<std::string> name_;
  std::vector<LogFacility> facilities_;
  std::optional<std::filesystem::path> log_dir_;
  LogLevel level_ = LogLevel::Info;
  LogColor color_ = LogColor::Auto;
  LogFormat format_ = LogFormat::Text;
};

namespace log {
// Receives every event that passed the filter.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Event& event) = 0;
};
}  // namespace log

// The background writer of a rolling file sink. Dropping it flushes what is queued and stops the
// writer thread.
class FileWriter {
 public:
  struct State;
  explicit FileWriter(std::shared_ptr<State> st);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Lines refused because the queue was full.
  std::uint64_t dropped() const;
  // Waits until every line queued so far is written (for tests and orderly shutdown).
  void flush();

 private:
  std::shared_ptr<State> st_;
};

struct LogSinks {
  std::vector<std::shared_ptr<log::Sink>> sinks;
  std::unique_ptr<FileWriter> file_writer;
  std::string level = "info";
};

struct LoggingHandle {
  std::unique_ptr<FileWriter> file_writer;
  std::optional<std::string> filter;
};

// 0: logging disabled; 1: no sink, or a logging is already installed; 3: a sink is unavailable.
using FailureCode = std::uint32_t;

// Without a level: TARNU_LOG when set (even empty), else "warn,qnl_hostinfo=error". With a
// level: its upper-case name.
std::string default_log_filter(std::optional<log::Level> level);

// The start-up set-up; never fails. `logs_dir` is the profile's log folder, or nothing when it
// could not be created (the system temporary folder is used then).
LoggingHandle init_process_logging(std::optional<std::filesystem::path> logs_dir,
                                   std::optional<log::Level> level,
                                   std::optional<std::string> file_name,
                                   std::optional<LogFacility> facility);

std::expected<LoggingHandle, std::string> init_console_logging();
std::expected<LogSinks, FailureCode> build_log_sinks(const LoggingConfig& config);
std::expected<std::unique_ptr<FileWriter>, FailureCode> install_logging(LogSinks sinks,
                                                                        std::string_view directives);
std::expected<std::unique_ptr<FileWriter>, FailureCode> install_logging_from_env(LogSinks sinks);
std::optional<std::filesystem::path> default_log_dir();

// The base name of log files from a file name: every trailing ".log" removed.
std::string log_base_name(std::string_view file_name);
// "<name>.<YYYY-MM-DD>.log" (no prefix when the name is empty).
std::string log_file_name(std::string_view name, std::chrono::system_clock::time_point t);

// Renders `event` as one JSON line, or one text line, with the given time stamp.
std::string format_json_line(const log::Event& event, std::chrono::system_clock::time_point t);
std::string format_text_line(const log::Event& event, std::chrono::system_clock::time_point t,
                             bool color);
// The text of a captured runtime-log entry.
std::string render_runtime_text(const log::Event& event);
// "2025-03-04T05:06:07.080910Z".
std::string log_timestamp(std::chrono::system_clock::time_point t);

// The parsed filter directives.
class LogFilter {
 public:
  // Skipped directives are reported through `warn` ("ignoring `x`: reason").
  static LogFilter parse(std::string_view directives, std::vector<std::string>* warnings);
  bool enabled(log::Level level, std::string_view target) const;
  // True when every directive of `directives` parses.
  static bool all_valid(std::string_view directives);

 private:
  struct Directive {
    std::string target;  // empty: every target
    std::optional<log::Level> min;  // nullopt: off
  };
  std::vector<Directive> directives_;
};

// A sink that copies events into the process-wide runtime-log queue.
std::shared_ptr<log::Sink> runtime_log_sink();

}  // namespace proxy_utils
