#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "internal.hpp"
#include "qnl_platform/paths.hpp"
#include "qnl_platform/private_files.hpp"
#include "proxy_utils/log.hpp"
#include "proxy_utils/logging.hpp"
#include "sinks.hpp"

namespace proxy_utils {

namespace {
constexpr std::string_view kLevelNames[] = {"off", "error", "warn", "info", "debug", "trace"};
constexpr std::string_view kFacilityNames[] = {"platform",      "stdout",  "stderr",
                                               "rotating_file", "journal", "os_log"};

std::optional<std::string> env_text(const char* name) { return qnl_platform::env_var(name); }
// The fallback log folder when the profile's cannot be made: "quennel/ai/logs" inside a private
// folder of this user under the temporary folder, never a fixed name another user could plant.
std::optional<std::filesystem::path> private_temp_logs_dir() {
  auto own = qnl_platform::private_temp_dir("quennel");
  if (!own) return std::nullopt;
  return *own / "quennel/ai/logs";
}

}  // namespace

std::string_view to_string(LogLevel v) { return kLevelNames[static_cast<int>(v)]; }
std::string_view to_string(LogFacility v) { return kFacilityNames[static_cast<int>(v)]; }

std::optional<LogLevel> parse_log_level(std::string_view s) {
  for (int i = 0; i < 6; ++i)
    if (kLevelNames[i] == s) return static_cast<LogLevel>(i);
  return std::nullopt;
}

std::optional<LogFacility> parse_log_facility(std::string_view s) {
  for (int i = 0; i < 6; ++i)
    if (kFacilityNames[i] == s) return static_cast<LogFacility>(i);
  return std::nullopt;
}

LoggingConfig LoggingConfig::console_default() {
  LoggingConfig c;
  c.name = "qnl-logging";
  c.facilities = {LogFacility::Stdout};
  return c;
}

LoggingConfigBuilder& LoggingConfigBuilder::name(std::string v) {
  name_ = std::move(v);
  return *this;
}
LoggingConfigBuilder& LoggingConfigBuilder::facility(LogFacility v) {
  facilities_.push_back(v);
  return *this;
}
LoggingConfigBuilder& LoggingConfigBuilder::log_dir(std::filesystem::path v) {
  log_dir_ = std::move(v);
  return *this;
}
LoggingConfigBuilder& LoggingConfigBuilder::level(LogLevel v) {
  level_ = v;
  return *this;
}
LoggingConfigBuilder& LoggingConfigBuilder::color(LogColor v) {
  color_ = v;
  return *this;
}
LoggingConfigBuilder& LoggingConfigBuilder::format(LogFormat v) {
  format_ = v;
  return *this;
}

std::expected<LoggingConfig, std::string> LoggingConfigBuilder::build() const {
  if (!name_) return std::unexpected(std::string("missing required field: name"));
  LoggingConfig c;
  c.name = *name_;
  if (!facilities_.empty()) c.facilities = facilities_;
  c.log_dir = log_dir_;
  c.level = level_;
  c.color = color_;
  c.format = format_;
  return c;
}

std::string default_log_filter(std::optional<log::Level> level) {
  if (level) return std::string(log::level_upper(*level));
  if (auto v = env_text(kLogFilterEnv)) return *v;
  return "warn,qnl_hostinfo=error";
}

std::optional<std::filesystem::path> default_log_dir() {
  auto roaming = qnl_platform::roaming_app_data_dir();
  if (!roaming) {
    std::fprintf(stderr, "Failed to get default log path: no roaming application data folder\n");
    return std::nullopt;
  }
  return *roaming / "Quennel" / "logs";
}

std::expected<LogSinks, FailureCode> build_log_sinks(const LoggingConfig& config) {
  if (config.level == LogLevel::Off) return std::unexpected(FailureCode{0});
  FailureCode status = 4;
  LogSinks out;
  for (auto facility : config.facilities) {
    switch (facility) {
      case LogFacility::Stdout:
      case LogFacility::Stderr: {
        std::FILE* stream = facility == LogFacility::Stdout ? stdout : stderr;
        bool color = false;
        if (config.format != LogFormat::Json) {
          color = config.color == LogColor::Always ||
                  (config.color == LogColor::Auto && ::isatty(::fileno(stream)));
        }
        out.sinks.push_back(console_sink(stream, config.format, color));
        break;
      }
      case LogFacility::Platform:
      case LogFacility::RotatingFile: {
        auto sink = rolling_file_sink(config);
        if (!sink) {
          status = sink.error();
          break;
        }
        out.sinks.push_back(std::move(sink->first));
        out.file_writer = std::move(sink->second);
        break;
      }
      case LogFacility::Journal:
      case LogFacility::OsLog:
        status = 3;
        break;
    }
  }
  if (out.sinks.empty()) return std::unexpected(status == 4 ? FailureCode{1} : status);
  out.level = std::string(to_string(config.level));
  return out;
}

std::expected<std::unique_ptr<FileWriter>, FailureCode> install_logging(
    LogSinks sinks, std::string_view directives) {
  std::vector<std::string> warnings;
  auto d = std::make_unique<detail::Dispatcher>();
  d->filter = LogFilter::parse(directives, &warnings);
  for (const auto& w : warnings) std::fprintf(stderr, "%s\n", w.c_str());
  d->sinks = std::move(sinks.sinks);
  if (!detail::register_dispatcher(std::move(d))) return std::unexpected(FailureCode{1});
  qnl_platform::set_private_file_notice_handler(
      [](const std::string& text) { TLOG_WARN("proxy_utils::files", text); });
  return std::move(sinks.file_writer);
}

std::expected<std::unique_ptr<FileWriter>, FailureCode> install_logging_from_env(LogSinks sinks) {
  auto env = env_text(kLogFilterEnv);
  std::string directives = env && LogFilter::all_valid(*env) ? *env : sinks.level;
  return install_logging(std::move(sinks), directives);
}

std::expected<LoggingHandle, std::string> init_console_logging() {
  auto sinks = build_log_sinks(LoggingConfig::console_default());
  if (!sinks) {
    if (sinks.error() == 0) return LoggingHandle{};
    return std::unexpected("Failed to initialize logging: " + std::to_string(sinks.error()));
  }
  auto writer = install_logging_from_env(std::move(*sinks));
  if (!writer) return std::unexpected("Failed to initialize logging: " + std::to_string(writer.error()));
  return LoggingHandle{std::move(*writer), std::nullopt};
}

LoggingHandle init_process_logging(std::optional<std::filesystem::path> logs_dir,
                                   std::optional<log::Level> level,
                                   std::optional<std::string> file_name,
                                   std::optional<LogFacility> facility) {
  std::optional<std::filesystem::path> dir = logs_dir;
  if (!dir) dir = private_temp_logs_dir();
  std::string filter = default_log_filter(level);
  LoggingConfig config;
  config.name = log_base_name(file_name ? *file_name : "qv-tarnu.log");
  config.facilities = {facility ? *facility : LogFacility::Platform};
  config.log_dir = dir;
  if (!dir) return LoggingHandle{nullptr, filter};
  config.color = LogColor::Never;
  config.format = LogFormat::Json;
  auto sinks = build_log_sinks(config);
  if (!sinks) return LoggingHandle{nullptr, filter};
  sinks->sinks.push_back(runtime_log_sink());
  auto writer = install_logging(std::move(*sinks), filter);
  if (!writer) return LoggingHandle{nullptr, filter};
  return LoggingHandle{std::move(*writer), filter};
}

}  // namespace proxy_utils
