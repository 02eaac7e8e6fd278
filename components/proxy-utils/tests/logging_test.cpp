#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <stdlib.h>

#include "proxy_utils/logging.hpp"
#include "proxy_utils/runtime_log.hpp"

namespace {

using namespace proxy_utils;
using log::Level;
using std::chrono::system_clock;

// 2025-03-04T05:06:07.080910Z
system_clock::time_point fixed_time() {
  return system_clock::time_point(std::chrono::seconds(1741064767) + std::chrono::microseconds(80910));
}

log::Event started_event() {
  return log::Event{Level::Info, "qv_ai::demo", nullptr, 0,
                    {log::message("started"), log::field("count", 3)}, {}};
}

TEST(LogFormat, JsonLineHasTheMembersInOrder) {
  auto e = started_event();
  EXPECT_EQ(format_json_line(e, fixed_time()),
            "{\"timestamp\":\"2025-03-04T05:06:07.080910Z\",\"level\":\"INFO\",\"message\":"
            "\"started\",\"count\":3,\"target\":\"qv_ai::demo\"}\n");
  e.spans.push_back(log::Span{"request", {log::field("id", 7)}});
  EXPECT_EQ(format_json_line(e, fixed_time()),
            "{\"timestamp\":\"2025-03-04T05:06:07.080910Z\",\"level\":\"INFO\",\"message\":"
            "\"started\",\"count\":3,\"target\":\"qv_ai::demo\",\"span\":{\"id\":7,\"name\":"
            "\"request\"},\"spans\":[{\"id\":7,\"name\":\"request\"}]}\n");
}

TEST(LogFormat, ValueKindsInJsonTextAndRuntimeForms) {
  log::Event e{Level::Warn, "t", "src/x.cpp", 12,
               {log::message("m"), log::field("path", "C:\\x"), log::field("ok", true),
                log::field("neg", -5), log::field("ratio", 1.5), log::error("disk full")},
               {}};
  EXPECT_EQ(format_json_line(e, fixed_time()),
            "{\"timestamp\":\"2025-03-04T05:06:07.080910Z\",\"level\":\"WARN\",\"message\":\"m\","
            "\"path\":\"C:\\\\x\",\"ok\":true,\"neg\":-5,\"ratio\":1.5,\"error\":\"disk full\","
            "\"target\":\"t\"}\n");
  auto text = format_text_line(e, fixed_time(), false);
  EXPECT_TRUE(text.starts_with("2025-03-04T05:06:07.080910Z  WARN ")) << text;
  EXPECT_NE(text.find(" src/x.cpp:12: m path=\"C:\\\\x\" ok=true neg=-5 ratio=1.5 error=disk full\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_NE(format_text_line(e, fixed_time(), true).find('\x1b'), std::string::npos);
  EXPECT_EQ(render_runtime_text(e), "m path=C:\\x ok=true neg=-5 ratio=1.5 error=disk full");
  EXPECT_EQ(render_runtime_text(started_event()), "started count=3");
  log::Event only_path{Level::Info, "t", nullptr, 0, {log::field("path", "C:\\x")}, {}};
  EXPECT_EQ(render_runtime_text(only_path), "path=C:\\x");
  log::Event empty{Level::Info, "t", nullptr, 0, {log::message("")}, {}};
  EXPECT_EQ(render_runtime_text(empty), "");
}

TEST(LogFormat, TextLineShowsThreadIdAndSpans) {
  auto e = started_event();
  e.spans.push_back(log::Span{"outer", {}});
  e.spans.push_back(log::Span{"inner", {log::field("id", 7)}});
  auto text = format_text_line(e, fixed_time(), false);
  EXPECT_NE(text.find(" INFO ThreadId("), std::string::npos) << text;
  EXPECT_NE(text.find(") outer:inner{id=7}: started count=3\n"), std::string::npos) << text;
}

TEST(LogFiles, BaseNamesAndDatedFileNames) {
  struct Case {
    const char* file;
    const char* base;
    const char* dated;
  } cases[] = {
      {"authenticator.log", "authenticator", "authenticator.2025-03-04.log"},
      {"qv-tarnu.log", "qv-tarnu", "qv-tarnu.2025-03-04.log"},
      {"x.log.log", "x", "x.2025-03-04.log"},
      {"plain", "plain", "plain.2025-03-04.log"},
      {".log", "", "2025-03-04.log"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_base_name(c.file), c.base) << c.file;
    EXPECT_EQ(log_file_name(log_base_name(c.file), fixed_time()), c.dated) << c.file;
  }
}

TEST(LogFilter, MostSpecificDirectiveDecides) {
  std::vector<std::string> warnings;
  auto f = LogFilter::parse("warn,qnl_hostinfo=error,qnl_tpm=DEBUG,qnl_tpm::worker=off", &warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_TRUE(f.enabled(Level::Warn, "qv_ai_c2::agent"));
  EXPECT_FALSE(f.enabled(Level::Info, "qv_ai_c2::agent"));
  EXPECT_FALSE(f.enabled(Level::Warn, "qnl_hostinfo::wmi"));
  EXPECT_TRUE(f.enabled(Level::Error, "qnl_hostinfo::wmi"));
  EXPECT_TRUE(f.enabled(Level::Debug, "qnl_tpm::keys"));
  EXPECT_FALSE(f.enabled(Level::Error, "qnl_tpm::worker"));
}

TEST(LogFilter, BadDirectivesAreSkippedWithAWarningAndEmptyMeansErrorsOnly) {
  std::vector<std::string> warnings;
  auto f = LogFilter::parse("info,qnl_tpm=loud,=debug", &warnings);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("ignoring `qnl_tpm=loud`: ")) << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("ignoring `=debug`: ")) << warnings[1];
  EXPECT_TRUE(f.enabled(Level::Info, "qnl_tpm"));

  auto empty = LogFilter::parse("", nullptr);
  EXPECT_TRUE(empty.enabled(Level::Error, "x"));
  EXPECT_FALSE(empty.enabled(Level::Warn, "x"));
  EXPECT_FALSE(LogFilter::all_valid("info,x=nope"));
  EXPECT_TRUE(LogFilter::all_valid("info,x=trace"));
}

TEST(LogSetup, DefaultFilterFollowsTheEnvironment) {
  ::unsetenv(kLogFilterEnv);
  EXPECT_EQ(default_log_filter(std::nullopt), "warn,qnl_hostinfo=error");
  ::setenv(kLogFilterEnv, "", 1);
  EXPECT_EQ(default_log_filter(std::nullopt), "");
  EXPECT_EQ(default_log_filter(Level::Debug), "DEBUG");
  ::unsetenv(kLogFilterEnv);
}

TEST(LogSetup, SinkBuildingCodes) {
  LoggingConfig off = LoggingConfig::console_default();
  off.level = LogLevel::Off;
  EXPECT_EQ(build_log_sinks(off).error(), 0u);

  auto journal = LoggingConfigBuilder().name("x").facility(LogFacility::Journal).build();
  ASSERT_TRUE(journal);
  EXPECT_EQ(build_log_sinks(*journal).error(), 3u);

  auto mixed = LoggingConfigBuilder().name("x").facility(LogFacility::Journal).facility(LogFacility::Stdout).build();
  auto sinks = build_log_sinks(*mixed);
  ASSERT_TRUE(sinks);
  EXPECT_EQ(sinks->sinks.size(), 1u);
  EXPECT_EQ(sinks->level, "info");

  EXPECT_EQ(LoggingConfigBuilder().build().error(), "missing required field: name");
  EXPECT_EQ(parse_log_level("debug"), LogLevel::Debug);
  EXPECT_EQ(parse_log_level("Debug"), std::nullopt);
  EXPECT_EQ(parse_log_facility("rotating_file"), LogFacility::RotatingFile);
}

TEST(LogSetup, APlantedLogFileLinkIsNeverWritten) {
  std::string pattern = (std::filesystem::temp_directory_path() / "proxy-utils-XXXXXX").string();
  std::filesystem::path dir = ::mkdtemp(pattern.data());
  std::ofstream(dir / "victim") << "theirs";
  std::filesystem::create_symlink(dir / "victim", dir / log_file_name("qv-tarnu", system_clock::now()));
  auto config = LoggingConfigBuilder().name("qv-tarnu").facility(LogFacility::RotatingFile).log_dir(dir).build();
  ASSERT_TRUE(config);
  ::testing::internal::CaptureStderr();
  auto sinks = build_log_sinks(*config);
  auto said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(sinks);
  EXPECT_NE(said.find("Failed to open log file " + (dir / log_file_name("qv-tarnu", system_clock::now())).string() +
                      ": is a symbolic link"),
            std::string::npos)
      << said;
  std::ifstream in(dir / "victim");
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), "theirs");
  std::filesystem::remove_all(dir);
}

// Each test runs in its own process, so this one may install the process-wide logging.
TEST(LogSetup, ProcessLoggingWritesJsonLinesOnceInstalled) {
  char tmpl[] = "/tmp/tarnu-log-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::filesystem::path dir = std::filesystem::path(tmpl) / "logs";
  ::unsetenv(kLogFilterEnv);
  auto runtime = subscribe_runtime_logs();

  auto handle = init_process_logging(dir, Level::Debug, "authenticator.log", std::nullopt);
  ASSERT_TRUE(handle.file_writer);
  EXPECT_EQ(handle.filter, "DEBUG");
  TLOG_DEBUG("qv_ai::demo", "started", log::field("count", 3));
  TLOG_TRACE("qv_ai::demo", "filtered out");

  // A second installation fails and leaves the first in force.
  EXPECT_EQ(init_console_logging().error(), "Failed to initialize logging: 1");

  handle.file_writer->flush();
  auto file = dir / log_file_name("authenticator", system_clock::now());
  std::ifstream in(file);
  ASSERT_TRUE(in) << file;
  std::stringstream all;
  all << in.rdbuf();
  auto text = all.str();
  EXPECT_NE(text.find("\"level\":\"DEBUG\",\"message\":\"started\",\"count\":3,\"target\":\"qv_ai::demo\"}\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("filtered out"), std::string::npos);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);

  // The runtime-log capture saw the recorded event only.
  qnl_runtime::Runtime rt(1);
  auto entry = rt.block_on(
      [&]() -> qnl_runtime::Task<std::expected<RuntimeLogEntry, qnl_runtime::RecvError>> {
        co_return co_await runtime.recv();
      }());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->seq, 1u);
  EXPECT_EQ(entry->level, "debug");
  EXPECT_EQ(entry->message, "started count=3");
  handle.file_writer.reset();
  std::filesystem::remove_all(tmpl);
}

}  // namespace
