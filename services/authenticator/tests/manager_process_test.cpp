// The operating-system side of process control: the detached child and its log, the liveness
// test, the terminate, and the checks that a process is ours.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "authenticator/manager/process.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "scoped_env.hpp"

namespace authenticator::manager {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p).rdbuf();
  return s.str();
}

// Waits until `file` holds `lines` line ends (the child has written its output).
bool wait_lines(const fs::path& file, std::size_t lines) {
  for (int i = 0; i < 500; ++i) {
    const std::string text = read_file(file);
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A child running `sleep 60`, returned once /proc shows it running that program: until its exec
// is complete, /proc shows a copy of this test program or an empty command line.
pid_t start_sleep() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("sleep", "sleep", "60", nullptr);
    ::_exit(127);
  }
  const fs::path cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
  for (int i = 0; i < 1000 && !read_file(cmdline).starts_with(std::string("sleep\0", 6)); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return pid;
}

void end(pid_t pid) {
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

TEST(SpawnAuthenticator, StartsADetachedChildWithThePlansEnvironmentAndAppendsToItsLog) {
  qnl_platform_testing::TempDir dir("spawn");
  const fs::path log = dir.path() / "authenticator.log";
  authenticator::testing::ScopedEnv env({{"TARNU_PROFILE", "inherited"}, {"L5_KEPT", "kept"}});
  SpawnPlan plan;
  plan.program = "/bin/sh";
  // Its session, its input, its variables and the descriptors it holds besides 0, 1 and 2.
  plan.args = {"-c",
               "echo sid=$(cut -d' ' -f6 /proc/$$/stat) pid=$$; readlink /proc/$$/fd/0; "
               "echo $TARNU_PROFILE $L5_KEPT $L5_NEW; ls /proc/$$/fd | tr '\\n' ' '; echo; echo err >&2"};
  plan.env = {{"TARNU_PROFILE", "planned"}, {"L5_NEW", "new"}};
  auto pid = spawn_authenticator(plan, log);
  ASSERT_TRUE(pid) << pid.error().alternate();
  ASSERT_TRUE(wait_lines(log, 5)) << read_file(log);
  std::istringstream lines(read_file(log));
  std::string session, input, vars, fds, err;
  std::getline(lines, session);
  std::getline(lines, input);
  std::getline(lines, vars);
  std::getline(lines, fds);
  std::getline(lines, err);
  EXPECT_EQ(session, "sid=" + std::to_string(*pid) + " pid=" + std::to_string(*pid));
  EXPECT_EQ(input, "/dev/null");
  EXPECT_EQ(vars, "planned kept new");
  EXPECT_EQ(fds, "0 1 2 ");
  EXPECT_EQ(err, "err");
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A second start appends; a child that ended is reaped by the liveness test, not left a zombie.
  for (int i = 0; i < 500 && process_exists(*pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(process_exists(*pid));
  plan.args = {"-c", "echo second"};
  ASSERT_TRUE(spawn_authenticator(plan, log));
  ASSERT_TRUE(wait_lines(log, 6));
  EXPECT_TRUE(read_file(log).starts_with(session + "\n"));
  EXPECT_TRUE(read_file(log).ends_with("second\n"));
}

TEST(SpawnAuthenticator, FailuresNameTheirStep) {
  qnl_platform_testing::TempDir dir("spawn");
  SpawnPlan plan;
  plan.program = "/bin/true";
  const fs::path no_folder = dir.path() / "missing" / "authenticator.log";
  auto no_log = spawn_authenticator(plan, no_folder);
  ASSERT_FALSE(no_log);
  EXPECT_EQ(no_log.error().message(), "failed to open proxy log " + no_folder.string());
  EXPECT_EQ(no_log.error().cause_count(), 1u);

  plan.program = dir.path() / "no-such-program";
  auto no_program = spawn_authenticator(plan, dir.path() / "authenticator.log");
  ASSERT_FALSE(no_program);
  EXPECT_EQ(no_program.error().message(), "failed to spawn authenticator");
  EXPECT_NE(no_program.error().alternate().find("No such file or directory"), std::string::npos);
}

TEST(ProcessControl, LivenessAndTerminate) {
  const pid_t sleeper = start_sleep();
  EXPECT_TRUE(process_exists(static_cast<std::uint32_t>(sleeper)));
  EXPECT_FALSE(process_exists(0));
  EXPECT_FALSE(process_exists(0xFFFFFFFFu));
  // A process of another user exists too (pid 1 is root's; as root it is anyone's).
  EXPECT_TRUE(process_exists(1));

  // Ids that name no single other process are refused; a gone process is no failure.
  for (std::uint32_t pid : {0u, 1u, static_cast<std::uint32_t>(::getpid()), 0x80000000u}) {
    EXPECT_FALSE(terminate_authenticator_process(pid)) << pid;
  }
  ASSERT_TRUE(terminate_authenticator_process(static_cast<std::uint32_t>(sleeper)));
  int status = 0;
  ASSERT_EQ(::waitpid(sleeper, &status, 0), sleeper);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_FALSE(process_exists(static_cast<std::uint32_t>(sleeper)));
  EXPECT_TRUE(terminate_authenticator_process(static_cast<std::uint32_t>(sleeper)));

  // A zombie that is not ours to reap: an ended child of a child.
  const pid_t parent = ::fork();
  if (parent == 0) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::sleep(30);
    ::_exit(0);
  }
  std::this_thread::sleep_for(300ms);
  bool saw_zombie = false;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file(e.path() / "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state == "Z") {
      saw_zombie = true;
      EXPECT_FALSE(process_exists(static_cast<std::uint32_t>(std::stoul(name))));
    }
  }
  EXPECT_TRUE(saw_zombie);
  end(parent);
}

TEST(ProcessIdentity, OnlyAServiceStartedByThisProgramAtTheRecordedTimeIsOurs) {
  const fs::path own = "/opt/tarnu/bin/tarnu";
  const std::vector<std::string> service{"tarnu", "authenticator", "start", "--foreground", "--host", "127.0.0.1"};
  struct Row {
    ProcessIdentity process;
    std::uint64_t recorded;
    bool ours;
  };
  const Row rows[] = {
      {{"/opt/tarnu/bin/tarnu", service, 1000}, 1000, true},
      {{"/home/u/other/tarnu", service, 999}, 1000, true},
      {{"/opt/tarnu/bin/tarnu", service, 1001}, 1000, true},   // rounding of the two clocks
      {{"/opt/tarnu/bin/tarnu", service, 1002}, 1000, false},  // started after the record: a reused id
      {{"/usr/bin/sleep", service, 900}, 1000, false},
      {{"/opt/tarnu/bin/tarnu", {"tarnu", "authenticator", "start"}, 900}, 1000, false},
      {{"/opt/tarnu/bin/tarnu", {"tarnu", "launch", "claude"}, 900}, 1000, false},
      {{"/opt/tarnu/bin/tarnu", service, std::nullopt}, 1000, false},
      {{"", service, 900}, 1000, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_service_identity(row.process, own, row.recorded), row.ours)
        << row.process.exe << " " << row.process.cmdline.size() << " " << row.process.started_at.value_or(0);
  }

  // A live process as /proc shows it: a sleep is never a service, whatever the record says.
  const pid_t sleeper = start_sleep();
  auto seen = read_process_identity(static_cast<std::uint32_t>(sleeper));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->cmdline, (std::vector<std::string>{"sleep", "60"}));
  EXPECT_EQ(seen->exe.filename(), "sleep");
  ASSERT_TRUE(seen->started_at);
  const auto now = static_cast<std::uint64_t>(::time(nullptr));
  EXPECT_LE(*seen->started_at, now + 1);
  EXPECT_GE(*seen->started_at + 5, now);
  EXPECT_FALSE(is_service_process(static_cast<std::uint32_t>(sleeper), now + 100));
  end(sleeper);
  EXPECT_FALSE(read_process_identity(static_cast<std::uint32_t>(sleeper)));
}

// A /proc of its own: the two TCP tables and the descriptors of two processes.
class ListenOwnerTest : public ::testing::Test {
 protected:
  qnl_platform_testing::TempDir dir{"proc"};
  void SetUp() override {
    fs::create_directories(dir.path() / "net");
    const char* header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // 127.0.0.1:3334 listening (inode 100), a connection on it (101), 0.0.0.0:4000 listening
    // (200), 127.0.0.1:5000 only connected (300).
    std::ofstream(dir.path() / "net" / "tcp")
        << header
        << "   0: 0100007F:0D06 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 100 1\n"
        << "   1: 0100007F:0D06 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 101 1\n"
        << "   2: 00000000:0FA0 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 200 1\n"
        << "   3: 0100007F:1388 0100007F:9C41 01 00000000:00000000 00:00000000 00000000     0        0 300 1\n";
    // [::]:6000 listening (400), [::1]:7000 listening (500).
    std::ofstream(dir.path() / "net" / "tcp6")
        << header
        << "   0: 00000000000000000000000000000000:1770 00000000000000000000000000000000:0000 0A "
           "00000000:00000000 00:00000000 00000000     0        0 400 1\n"
        << "   1: 00000000000000000000000001000000:1B58 00000000000000000000000000000000:0000 0A "
           "00000000:00000000 00:00000000 00000000     0        0 500 1\n";
    process(10, {"socket:[100]", "socket:[200]", "socket:[400]", "socket:[500]"});
    process(20, {"/dev/null", "socket:[101]", "socket:[300]", "pipe:[100]"});
  }
  void process(int pid, const std::vector<std::string>& links) {
    const fs::path fd = dir.path() / std::to_string(pid) / "fd";
    fs::create_directories(fd);
    for (std::size_t i = 0; i < links.size(); ++i) fs::create_symlink(links[i], fd / std::to_string(i));
  }
  static qnl_net::SocketAddr addr(const char* text) { return *qnl_net::parse_socket_addr(text); }
};

TEST_F(ListenOwnerTest, TheListenerOfTheTargetIsFoundAndOnlyItsOwnerOwnsIt) {
  const std::pair<const char*, std::vector<std::uint64_t>> rows[] = {
      {"127.0.0.1:3334", {100}},
      {"0.0.0.0:3334", {100}},       // asked at 127.0.0.1
      {"127.0.0.2:3334", {}},
      {"127.0.0.1:4000", {200}},     // the unspecified listener takes it
      {"127.0.0.1:5000", {}},        // connected, not listening
      {"127.0.0.1:6000", {400}},     // a dual-stack listener takes IPv4 too
      {"[::1]:6000", {400}},
      {"[::1]:7000", {500}},
      {"[::]:7000", {500}},
      {"127.0.0.1:7000", {}},
  };
  for (const auto& [target, inodes] : rows) {
    EXPECT_EQ(listening_socket_inodes(addr(target), dir.path()), inodes) << target;
  }
  EXPECT_TRUE(owns_listening_socket(10, addr("127.0.0.1:3334"), dir.path()));
  EXPECT_TRUE(owns_listening_socket(10, addr("127.0.0.1:6000"), dir.path()));
  // The other process holds a connection of the port, a socket of another port, a pipe with
  // the listener's number: none of them is the listener.
  EXPECT_FALSE(owns_listening_socket(20, addr("127.0.0.1:3334"), dir.path()));
  EXPECT_FALSE(owns_listening_socket(20, addr("127.0.0.1:5000"), dir.path()));
  EXPECT_FALSE(owns_listening_socket(30, addr("127.0.0.1:3334"), dir.path()));
  EXPECT_FALSE(owns_listening_socket(0, addr("127.0.0.1:3334"), dir.path()));
}

}  // namespace
}  // namespace authenticator::manager
