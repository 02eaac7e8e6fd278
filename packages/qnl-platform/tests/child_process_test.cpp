#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <unistd.h>

#include "qnl_platform/child_process.hpp"

namespace {

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(ChildProcess, RunsAShellCommandWithItsOutputOnPipes) {
  // The text is one argument of sh: quotes and semicolons are the shell's.
  auto child = qnl_platform::ChildProcess::shell("printf 'out \"%s\"' x; printf err >&2; read v; exit 3");
  ASSERT_TRUE(child.has_value());
  auto out = child->take_stdout();
  auto err = child->take_stderr();
  EXPECT_EQ(read_all(out.get()), "out \"x\"");
  EXPECT_EQ(read_all(err.get()), "err");
  auto status = child->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->exit_code(), 3);  // stdin was /dev/null: `read` did not wait

  auto killed = qnl_platform::ChildProcess::shell("kill -9 $$");
  ASSERT_TRUE(killed.has_value());
  auto ended = killed->wait();
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ(ended->signal, SIGKILL);
  EXPECT_EQ(ended->exit_code(), 1);

  EXPECT_FALSE(qnl_platform::ChildProcess::spawn("/nonexistent/program", {}).has_value());
}

TEST(ChildProcess, ReleasingARunningChildKillsIt) {
  pid_t pid;
  {
    auto child = qnl_platform::ChildProcess::shell("sleep 60");
    ASSERT_TRUE(child.has_value());
    pid = child->pid();
    EXPECT_EQ(::kill(pid, 0), 0);
  }
  // Killed and reaped: the id no longer names a process of ours.
  EXPECT_EQ(::kill(pid, 0), -1);
}

}  // namespace
