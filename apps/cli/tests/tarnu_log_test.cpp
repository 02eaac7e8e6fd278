// `tarnu log path` and `tarnu log tail` run as the program, the tail stopped with SIGINT.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "support.hpp"

namespace cli {
namespace {

namespace fs = std::filesystem;
using testing::run_tarnu;
using testing::RunningTarnu;

constexpr const char* kExample =
    R"j({"timestamp":"2024-05-01T10:20:30.123456Z","level":"INFO","target":"launcher","message":"started","line_number":42,"threadId":"ThreadId(7)","port":3334,"mode":"fast"})j";

void append(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::app);
  out << text;
}

std::string record(std::string_view time, std::string_view message) {
  return std::string(R"j({"timestamp":"2024-05-01T)j") + std::string(time) +
         R"j(Z","level":"WARN","target":"t","message":")j" + std::string(message) + "\"}\n";
}

// A project folder whose tarnu.toml defines the profile "quiet": runs under it log into their own
// folder, so the default profile's folder holds only what a test writes there.
const std::string& project() {
  static const std::string dir = [] {
    std::string d = testing::temp_dir();
    std::ofstream(d + "/tarnu.toml") << "[profiles.quiet]\nagent_base_url = \"http://127.0.0.1:9/\"\n"
                                         "cloud_proxy_base_url = \"http://127.0.0.1:9/\"\n"
                                         "authenticator_base_url = \"http://127.0.0.1:9/\"\n"
                                         "environment = \"test\"\n";
    return d;
  }();
  return dir;
}

testing::RunOptions in_project() { return {.cwd = project(), .stdout_file = {}}; }

TEST(TarnuLog, PathListsTheDefaultProfilesFolder) {
  const std::string state = testing::temp_dir();
  // Another profile logs elsewhere: the default folder is made and holds no file.
  auto fresh = run_tarnu({"log", "path"}, {{"TARNU_STATE_DIR", state}, {"TARNU_PROFILE", "quiet"}}, in_project());
  EXPECT_EQ(fresh.status, 0) << fresh.err;
  EXPECT_EQ(fresh.out, "Log directory: " + state + "/logs\n  (no log files yet)\n");
  EXPECT_TRUE(fs::is_directory(state + "/logs/profiles/quiet"));
}

TEST(TarnuLog, TailPrintsTheBacklogThenFollows) {
  const std::string state = testing::temp_dir();
  const fs::path dir = fs::path(state) / "logs";
  fs::create_directories(dir);
  const fs::path file = dir / "qv-tarnu.2024-05-01.log";
  append(file, record("10:20:28", "old") + record("10:20:29", "older-but-second") + kExample + "\n");
  append(dir / "qv-authenticator.log", record("10:20:31", "not this service"));
  // A name that is not UTF-8 changes nothing.
  append(dir / "qv-tarnu.\xff.log", record("10:20:32", "stray"));

  // The run itself logs under another profile, so only the hand-written files are in the folder.
  RunningTarnu tail({"log", "tail", "-n", "2", "--service", "tarnu"},
                    {{"TARNU_STATE_DIR", state}, {"TARNU_PROFILE", "quiet"}, {"TZ", "UTC"}, {"NO_COLOR", "1"}},
                    false, project());
  const std::string backlog = "10:20:29 WARN  [t] older-but-second\n10:20:30 INFO  [launcher] started  port=3334  mode=fast\n";
  ASSERT_TRUE(tail.wait_for_output(backlog)) << tail.out() << tail.err();

  // A record appended in two writes, with a pause between them, is printed once and whole.
  const std::string line = record("10:20:33", "two-part");
  append(file, line.substr(0, 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  append(file, line.substr(30));
  ASSERT_TRUE(tail.wait_for_output("two-part\n")) << tail.out();

  EXPECT_EQ(tail.interrupt(), 0);
  EXPECT_EQ(tail.out(), backlog + "10:20:33 WARN  [t] two-part\n");
  EXPECT_EQ(tail.err(), "");
}

TEST(TarnuLog, TailOfAMissingFolderWaitsForTheFirstFile) {
  const std::string state = testing::temp_dir();
  RunningTarnu tail({"log", "tail"}, {{"TARNU_STATE_DIR", state}, {"TARNU_PROFILE", "quiet"}, {"TZ", "UTC"}}, false,
                    project());
  // The folder is not made by the tail. A first file is shown whole, whether the tail meets it
  // at its start or while following.
  const fs::path dir = fs::path(state) / "logs";
  fs::create_directories(dir);
  append(dir / "qv-cloud-proxy.log", record("01:02:03", "first") + record("01:02:04", "second"));
  ASSERT_TRUE(tail.wait_for_output("second\n")) << tail.out() << tail.err();
  EXPECT_EQ(tail.interrupt(), 0);
  EXPECT_EQ(tail.out(), "01:02:03 WARN  [t] first\n01:02:04 WARN  [t] second\n");
}

TEST(TarnuLog, TailFailsOnANewestFileThatIsNotText) {
  const std::string state = testing::temp_dir();
  const fs::path dir = fs::path(state) / "logs";
  fs::create_directories(dir);
  append(dir / "qv-cloud-proxy.log", record("01:02:03", "fine") + "\xff\n");
  auto r = run_tarnu({"log", "tail"}, {{"TARNU_STATE_DIR", state}, {"TARNU_PROFILE", "quiet"}}, in_project());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: read " + (dir / "qv-cloud-proxy.log").string() + ": stream did not contain valid UTF-8\n");
}

TEST(TarnuLog, TailColoursOnlyATerminalWithoutNoColor) {
  const std::string state = testing::temp_dir();
  const fs::path dir = fs::path(state) / "logs";
  fs::create_directories(dir);
  append(dir / "qv-tarnu.log", record("10:20:30", "painted"));
  const testing::Env base{{"TARNU_STATE_DIR", state}, {"TARNU_PROFILE", "quiet"}, {"TZ", "UTC"}};

  // A terminal: colours, even when other colour variables ask for none.
  testing::Env against = base;
  against["CLICOLOR"] = "0";
  RunningTarnu coloured({"log", "tail"}, against, true, project());
  ASSERT_TRUE(coloured.wait_for_output("painted")) << coloured.out();
  EXPECT_EQ(coloured.interrupt(), 0);
  EXPECT_NE(coloured.out().find("\x1b[2m10:20:30\x1b[0m \x1b[1;33mWARN \x1b[0m \x1b[2m[t]\x1b[0m painted"),
            std::string::npos)
      << coloured.out();

  // NO_COLOR, even empty, on a terminal; and a pipe even when colour is forced.
  testing::Env no_color = base;
  no_color["NO_COLOR"] = "";
  RunningTarnu plain({"log", "tail"}, no_color, true, project());
  ASSERT_TRUE(plain.wait_for_output("painted")) << plain.out();
  EXPECT_EQ(plain.interrupt(), 0);
  EXPECT_EQ(plain.out().find('\x1b'), std::string::npos) << plain.out();

  testing::Env forced = base;
  forced["CLICOLOR_FORCE"] = "1";
  RunningTarnu piped({"log", "tail"}, forced, false, project());
  ASSERT_TRUE(piped.wait_for_output("painted")) << piped.out();
  EXPECT_EQ(piped.interrupt(), 0);
  EXPECT_EQ(piped.out(), "10:20:30 WARN  [t] painted\n");
}

}  // namespace
}  // namespace cli
