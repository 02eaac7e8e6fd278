// Interrupts typed in the terminal reach the agent, not the launcher: a SIGINT sent to the whole
// process group ends the stand-in (default action) while the launcher side lives on, reports 130
// and removes crush's folder. SIGTERM sent to the launcher alone ends the agent: 1.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "launcher/temp_dir.hpp"
#include "qnl_wire/json_reader.hpp"
#include "stand_in.hpp"

extern char** environ;
namespace fs = std::filesystem;

namespace {

struct Probe {
  pid_t pid = -1;
  std::string folder;
};

class AgentInterruptTest : public StandInAgentTest {
 protected:
  // Starts the probe as the leader of a process group of its own, as a shell starts a job.
  Probe start() {
    int out[2];
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::string exe = AGENT_RUN_PROBE, rec = record_.string();
    char* argv[] = {exe.data(), rec.data(), nullptr};
    Probe p;
    EXPECT_EQ(::posix_spawn(&p.pid, exe.c_str(), &fa, &attr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') p.folder += c;
    ::close(out[0]);
    return p;
  }
  static int exit_code(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

};

TEST_F(AgentInterruptTest, InterruptToTheGroupEndsTheAgentAndTheLauncherCleansUp) {
  Probe p = start();
  ASSERT_FALSE(p.folder.empty());
  ASSERT_TRUE(wait_for_record());
  EXPECT_TRUE(fs::exists(fs::path(p.folder) / "crush.json"));
  ASSERT_EQ(::kill(-p.pid, SIGINT), 0);
  EXPECT_EQ(exit_code(p.pid), 130);
  EXPECT_FALSE(fs::exists(p.folder));
}

TEST_F(AgentInterruptTest, TerminateToTheLauncherKillsTheAgent) {
  Probe p = start();
  ASSERT_TRUE(wait_for_record());
  std::ifstream in(record_);
  std::stringstream ss;
  ss << in.rdbuf();
  const auto agent = static_cast<pid_t>(qnl_wire::parse_json(ss.str())->find("pid")->as_u64());
  ASSERT_EQ(::kill(p.pid, SIGTERM), 0);
  EXPECT_EQ(exit_code(p.pid), 1);
  EXPECT_FALSE(fs::exists(p.folder));
  EXPECT_NE(::kill(agent, 0), 0);
}

}  // namespace
