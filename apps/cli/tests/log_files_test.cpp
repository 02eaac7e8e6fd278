// Log records read from the files and printed, the newest file of a service, and the reading of
// `log tail` (backlog and polls) over real files.

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/log_command.hpp"
#include "cli/log_files.hpp"
#include "qnl_platform_testing/temp_dir.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;

// Records show local time: the tests run in UTC.
const bool utc = [] {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  return true;
}();

constexpr const char* kExample =
    R"j({"timestamp":"2024-05-01T10:20:30.123456Z","level":"INFO","target":"launcher","message":"started","line_number":42,"threadId":"ThreadId(7)","port":3334,"mode":"fast"})j";

std::string shown(std::string_view line, bool detail) {
  (void)utc;
  auto record = format_log_line(line, detail);
  return record ? render_log_line(*record, detail, false) : "<none>";
}

TEST(LogLine, FormatsAndPrintsRecords) {
  struct Case {
    std::string line;
    bool detail;
    std::string expected;
  };
  const Case cases[] = {
      {kExample, false, "10:20:30 INFO  [launcher] started  port=3334  mode=fast"},
      {kExample, true, "10:20:30.123 INFO  tid=7 [launcher:42] started  port=3334  mode=fast"},
      // Not records.
      {"", false, "<none>"},
      {"not json", false, "<none>"},
      {"[1,2]", false, "<none>"},
      {R"j("text")j", false, "<none>"},
      {R"j({"level":"INFO"} x)j", false, "<none>"},
      {R"j({"message":"hi"})j", false, "<none>"},
      {R"j({"level":3,"message":"hi"})j", false, "<none>"},
      // Fallbacks of every other member; the line ends in a blank.
      {R"j({"level":"WARN"})j", false, "??:??:?? WARN  [?] "},
      {R"j({"level":"WARN"})j", true, "??:??:?? WARN  [?] "},
      {R"j({"level":"info","message":"x"})j", false, "??:??:?? ?     [?] x"},
      {R"j({"level":"ERROR","target":7,"message":["m"]})j", false, "??:??:?? ERROR [?] "},
      // Messages and values of several lines.
      {"{\"level\":\"DEBUG\",\"message\":\"first  \\r\\nsecond\"}", false, "??:??:?? DEBUG [?] first\u2026"},
      {"{\"level\":\"DEBUG\",\"message\":\"first  \\r\\nsecond\"}", true, "??:??:?? DEBUG [?] first  \r\nsecond"},
      {R"j({"level":"TRACE","note":"a\nb","data":{"a":[1,2]},"f":0.1,"Level":"x"})j", false,
       "??:??:?? TRACE [?]   note=a\u2026  data={\"a\":[1,2]}  f=0.1  Level=x"},
      // Reserved members never show among the extras.
      {R"j({"level":"INFO","threadName":"w","filename":"a.rs","span":{},"spans":[],"x":null})j", false,
       "??:??:?? INFO  [?]   x=null"},
      // Times: offsets, detail, unreadable.
      {R"j({"level":"INFO","timestamp":"2024-05-01T23:30:00+02:00"})j", false, "21:30:00 INFO  [?] "},
      {R"j({"level":"INFO","timestamp":"2024-05-01T23:30:00+02:00"})j", true, "21:30:00.000 INFO  [?] "},
      {R"j({"level":"INFO","timestamp":"yesterday"})j", true, "??:??:?? INFO  [?] "},
      {R"j({"level":"INFO","timestamp":12})j", false, "??:??:?? INFO  [?] "},
      // Thread ids and line numbers (detail only).
      {R"j({"level":"INFO","threadId":"+12","line_number":-1})j", true, "??:??:?? INFO  tid=12 [?] "},
      {R"j({"level":"INFO","threadId":"ThreadId(18446744073709551616)","line_number":4294967297})j", true,
       "??:??:?? INFO  [?:1] "},
      {R"j({"level":"INFO","threadId":"ThreadId(ThreadId(5))","line_number":2.5})j", true, "??:??:?? INFO  tid=5 [?] "},
      {R"j({"level":"INFO","threadId":"ThreadId(main)","line_number":"9"})j", true, "??:??:?? INFO  [?] "},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.line, c.detail), c.expected) << c.line << " detail=" << c.detail;
}

TEST(LogLine, ColourSpans) {
  auto error = format_log_line(R"j({"timestamp":"2024-05-01T10:20:30Z","level":"ERROR","target":"t","message":"m","k":1})j",
                               false);
  ASSERT_TRUE(error);
  EXPECT_EQ(render_log_line(*error, false, true),
            "\x1b[2m10:20:30\x1b[0m \x1b[1;31mERROR\x1b[0m \x1b[2m[t]\x1b[0m m  \x1b[2mk=1\x1b[0m");
  auto detail = format_log_line(kExample, true);
  ASSERT_TRUE(detail);
  EXPECT_EQ(render_log_line(*detail, true, true),
            "\x1b[2m10:20:30.123\x1b[0m \x1b[32mINFO \x1b[0m \x1b[2mtid=7 \x1b[0m\x1b[2m[launcher:42]\x1b[0m started  "
            "\x1b[2mport=3334\x1b[0m  \x1b[2mmode=fast\x1b[0m");
  for (auto [level, code] : {std::pair{"WARN", "1;33"}, {"DEBUG", "34"}, {"TRACE", "35"}}) {
    auto r = format_log_line(std::string(R"j({"level":")j") + level + "\"}", false);
    ASSERT_TRUE(r);
    EXPECT_NE(render_log_line(*r, false, true).find(std::string("\x1b[") + code + "m"), std::string::npos) << level;
  }
  auto unknown = format_log_line(R"j({"level":"NOTICE"})j", false);
  EXPECT_EQ(render_log_line(*unknown, false, true), "\x1b[2m??:??:??\x1b[0m ?     \x1b[2m[?]\x1b[0m ");
}

// A file with the given modification time (seconds since the epoch).
void touch(const fs::path& p, std::time_t mtime, std::string_view text = {}) {
  std::ofstream(p, std::ios::binary) << text;
  const struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(LatestLogFile, NewestMatchingName) {
  qnl_platform_testing::TempDir dir("log-files");
  const fs::path d = dir.path();
  EXPECT_EQ(latest_log_file(d / "missing", "qv-tarnu"), std::nullopt);
  EXPECT_EQ(latest_log_file(d, "qv-tarnu"), std::nullopt);

  // Names that do not qualify, however new.
  touch(d / "qv-tarnu.LOG", 5000);
  touch(d / "qv-tarnu.log.1", 5000);
  touch(d / "qv-authenticator.log", 5000);
  touch(d / "xqv-tarnu.log", 5000);
  EXPECT_EQ(latest_log_file(d, "qv-tarnu"), std::nullopt);

  touch(d / "qv-tarnu.log", 1000);
  EXPECT_EQ(latest_log_file(d, "qv-tarnu"), d / "qv-tarnu.log");
  touch(d / "qv-tarnu.2024-05-01.log", 2000);
  EXPECT_EQ(latest_log_file(d, "qv-tarnu"), d / "qv-tarnu.2024-05-01.log");
  // A name that is not UTF-8 changes nothing.
  touch(d / "qv-tarnu.\xff.log", 9000);
  touch(d / "\xfe", 9000);
  EXPECT_EQ(latest_log_file(d, "qv-tarnu"), d / "qv-tarnu.2024-05-01.log");
  // Equal times: one of the two, the same on every call (the first listed).
  touch(d / "qv-tarnu.2024-05-02.log", 2000);
  auto tie = latest_log_file(d, "qv-tarnu");
  ASSERT_TRUE(tie);
  EXPECT_TRUE(*tie == d / "qv-tarnu.2024-05-01.log" || *tie == d / "qv-tarnu.2024-05-02.log");
  EXPECT_EQ(latest_log_file(d, "qv-tarnu"), tie);
}

std::string record(std::string_view time, std::string_view message) {
  return std::string(R"j({"timestamp":"2024-05-01T)j") + std::string(time) + R"j(Z","level":"INFO","target":"t","message":")j" +
         std::string(message) + "\"}\n";
}

void append(const fs::path& p, std::string_view text) {
  std::ofstream(p, std::ios::binary | std::ios::app) << text;
}

std::vector<std::string> messages(const std::vector<LogLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.message);
  return out;
}

using Messages = std::vector<std::string>;

TEST(LogTailer, BacklogMergesByTimeOfDay) {
  (void)utc;
  qnl_platform_testing::TempDir dir("log-tail");
  const fs::path d = dir.path();
  append(d / "qv-tarnu.log", record("10:00:02", "t2") + "not json\n" + record("10:00:01", "t1") +
                                 R"j({"level":"INFO","message":"untimed"})j" "\n" + record("10:00:03", "same-t"));
  append(d / "qv-authenticator.log", record("10:00:03", "same-a") + "\r\n" + record("10:00:00", "a0"));
  touch(d / "qv-cloud-proxy.old.log", 1000, record("09:00:00", "old"));
  append(d / "qv-cloud-proxy.log", record("10:00:03", "same-c"));

  LogTailer all(d, log_prefixes(LogService::All), false);
  auto backlog = all.backlog();
  ASSERT_TRUE(backlog) << backlog.error().alternate();
  EXPECT_EQ(messages(*backlog), (Messages{"a0", "t1", "t2", "same-t", "same-a", "same-c", "untimed"}));
  EXPECT_EQ(messages(all.poll()), Messages{});

  LogTailer one(d, log_prefixes(LogService::Authenticator), false);
  EXPECT_EQ(messages(*one.backlog()), (Messages{"a0", "same-a"}));

  // A newest file that is not UTF-8 ends the command before anything is shown.
  append(d / "qv-tarnu.log", "\xff\n");
  LogTailer bad(d, log_prefixes(LogService::Tarnu), false);
  auto failed = bad.backlog();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().alternate(), "read " + (d / "qv-tarnu.log").string() + ": stream did not contain valid UTF-8");
}

TEST(LogTailer, PollsPrintEachCompleteLineOnce) {
  (void)utc;
  qnl_platform_testing::TempDir dir("log-tail");
  const fs::path d = dir.path();
  const fs::path file = d / "qv-tarnu.log";
  // A record caught half-written at the start is not lost.
  append(file, record("10:00:00", "before") + R"j({"timestamp":"2024-05-01T10:00:01Z","level")j");
  LogTailer tailer(d, log_prefixes(LogService::All), false);
  EXPECT_EQ(messages(*tailer.backlog()), Messages{"before"});
  EXPECT_EQ(messages(tailer.poll()), Messages{});
  append(file, R"j(:"INFO","message":"started"})j" "\n");
  EXPECT_EQ(messages(tailer.poll()), Messages{"started"});

  // Appended in two writes: shown once, whole, after the second.
  const std::string line = record("10:00:02", "two-part");
  append(file, line.substr(0, 20));
  EXPECT_EQ(messages(tailer.poll()), Messages{});
  append(file, line.substr(20));
  EXPECT_EQ(messages(tailer.poll()), Messages{"two-part"});
  EXPECT_EQ(messages(tailer.poll()), Messages{});

  // A line that is not UTF-8 is passed over; the lines after it still show.
  append(file, "{\"level\":\"INFO\",\"message\":\"\xff\"}\n" + record("10:00:03", "after-bad"));
  EXPECT_EQ(messages(tailer.poll()), Messages{"after-bad"});

  // A first file of another service is shown from its start; no merging while following.
  append(d / "qv-cloud-proxy.log", record("09:00:00", "c1") + record("08:00:00", "c2"));
  append(file, record("11:00:00", "t-late"));
  EXPECT_EQ(messages(tailer.poll()), (Messages{"t-late", "c1", "c2"}));

  // A newer file takes over from its start.
  touch(d / "qv-tarnu.2024-05-02.log", std::time(nullptr) + 100, record("12:00:00", "rotated"));
  EXPECT_EQ(messages(tailer.poll()), Messages{"rotated"});

  // A file that shrank stays silent until it grows past the old position; the piece read then
  // starts mid-line and gives no record.
  const fs::path rotated = d / "qv-tarnu.2024-05-02.log";
  touch(rotated, std::time(nullptr) + 200, "");
  EXPECT_EQ(messages(tailer.poll()), Messages{});
  touch(rotated, std::time(nullptr) + 300, record("12:00:01", "longer than the old one") + record("12:00:02", "grown"));
  EXPECT_EQ(messages(tailer.poll()), Messages{"grown"});
}

// Sets TARNU_STATE_DIR for one test.
struct StateDir {
  explicit StateDir(const fs::path& p) { set(p); }
  ~StateDir() { ::unsetenv("TARNU_STATE_DIR"); }
  void set(const fs::path& p) { ::setenv("TARNU_STATE_DIR", p.c_str(), 1); }
};

TEST(LogPath, ListsTheDefaultProfilesLogFiles) {
  qnl_platform_testing::TempDir dir("log-path");
  StateDir state(dir.path());
  const fs::path logs = dir.path() / "logs";
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(show_log_path());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Log directory: " + logs.string() + "\n  (no log files yet)\n");
  EXPECT_TRUE(fs::is_directory(logs));

  for (const char* name : {"e.log", "b.LOG", "c.log.1", "d.txt", ".log", "a.log"}) touch(logs / name, 1000);
  fs::create_directories(logs / "profiles" / "other");
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(show_log_path());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Log directory: " + logs.string() + "\n  " +
                                                          (logs / "a.log").string() + "\n  " +
                                                          (logs / "e.log").string() + "\n");

  // A log folder that cannot be made.
  state.set(logs / "a.log");
  auto failed = show_log_path();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("failed to create log directory " + (logs / "a.log" / "logs").string()))
      << failed.error().alternate();
}

}  // namespace
}  // namespace cli
