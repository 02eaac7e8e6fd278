// A child sharing the terminal: its environment and folder as given, the signals it starts with,
// the end seen through its pidfd, the shell's exit-code convention, and kill on release.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "qnl_platform/terminal_process.hpp"
#include "qnl_platform_testing/temp_dir.hpp"

namespace {

using qnl_platform::ProcessSpec;
using qnl_platform::TerminalProcess;

// Waits for the pidfd (the child's end) and reaps: the shell-convention code.
int finish(TerminalProcess& child) {
  qnl_platform::OwnedFd ended = child.take_pidfd();
  pollfd p{ended.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 60000), 1);
  auto status = child.reap();
  EXPECT_TRUE(status.has_value());
  return status ? status->shell_code() : -1;
}

TEST(TerminalProcess, EnvironmentFolderSignalsAndExitCodes) {
  qnl_platform_testing::TempDir dir("terminal-process");
  // SIGINT ignored and SIGTERM blocked here: the child still starts with both at their defaults.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ::sigaction(SIGINT, &ignore, &old);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  const std::string out = dir.file("out");
  ProcessSpec spec{"sh",
                   {"-c", "pwd > " + out + "; echo \"$ONLY\" >> " + out +
                              "; grep -E '^(SigIgn|SigBlk)' /proc/self/status >> " + out + "; exit 44"},
                   {"ONLY=yes", "PATH=/usr/bin:/bin"},
                   dir.path()};
  auto child = TerminalProcess::start(spec);
  ::sigaction(SIGINT, &old, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(finish(*child), 44);
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  std::string pwd, only, ign, blk;
  std::getline(text, pwd);
  std::getline(text, only);
  std::getline(text, ign);
  std::getline(text, blk);
  EXPECT_EQ(pwd, std::filesystem::canonical(dir.path()).string());
  EXPECT_EQ(only, "yes");
  // Bit 2 (SIGINT) not ignored, bit 15 (SIGTERM) not blocked.
  const auto mask = [](const std::string& line) { return std::stoull(line.substr(line.find(':') + 1), nullptr, 16); };
  EXPECT_EQ(mask(ign) & (1ull << (SIGINT - 1)), 0u) << ign;
  EXPECT_EQ(mask(blk) & (1ull << (SIGTERM - 1)), 0u) << blk;

  auto killed = TerminalProcess::start({"sh", {"-c", "kill -9 $$"}, {}, {}});
  ASSERT_TRUE(killed.has_value());
  EXPECT_EQ(finish(*killed), 128 + SIGKILL);

  auto missing = TerminalProcess::start({"no-such-program-here", {}, {"PATH=/usr/bin:/bin"}, {}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

TEST(TerminalProcess, ReleasingARunningChildKillsIt) {
  pid_t pid;
  {
    auto child = TerminalProcess::start({"sleep", {"60"}, {"PATH=/usr/bin:/bin"}, {}});
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
