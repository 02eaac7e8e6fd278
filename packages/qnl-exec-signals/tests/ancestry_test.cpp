#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <thread>

#include "qnl_exec_signals/ancestry_layer.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_platform_testing/machine_dir.hpp"
#include "support.hpp"

using namespace exec_test;

namespace {

// A made-up process table; every lookup is noted.
struct FakeTable {
  std::map<std::uint32_t, std::optional<std::uint32_t>> parent_of;
  std::shared_ptr<std::vector<std::uint32_t>> looked_up = std::make_shared<std::vector<std::uint32_t>>();
  ProcessLookup lookup() const {
    return [table = parent_of, seen = looked_up](std::uint32_t pid) -> std::optional<AncestorRecord> {
      seen->push_back(pid);
      auto it = table.find(pid);
      if (it == table.end()) return std::nullopt;
      AncestorRecord r;
      r.pid = pid;
      r.parent_pid = it->second;
      r.executable_path = "/bin/p" + std::to_string(pid);
      return r;
    };
  }
};

std::vector<std::uint32_t> pids_of(const std::vector<AncestorRecord>& chain) {
  std::vector<std::uint32_t> out;
  for (const auto& r : chain) out.push_back(r.pid);
  return out;
}

TEST(AncestorWalk, Table) {
  FakeTable t;
  // 100 -> 50 -> 40 -> 30 -> 20 -> 10 -> 1; 60 -> 61 (gone); 70 -> 0; 80 <-> 81 (reused ids); 90 without parent
  t.parent_of = {{100, 50}, {50, 40}, {40, 30}, {30, 20}, {20, 10}, {10, 1}, {1, 0}, {60, 61},
                 {70, 0},   {80, 81}, {81, 80}, {90, std::nullopt}};
  struct Case {
    std::uint32_t start;
    std::size_t max;
    std::vector<std::uint32_t> want;
    std::vector<std::uint32_t> looked_up;
  } cases[] = {
      {100, 0, {}, {}},                                       // no lookup at all
      {100, 5, {100, 50, 40, 30, 20}, {100, 50, 40, 30, 20}},  // cut at the maximum
      {100, 10, {100, 50, 40, 30, 20, 10}, {100, 50, 40, 30, 20, 10}},  // parent 1 ends it, 1 never read
      {70, 5, {70}, {70}},                                     // parent 0 likewise
      {60, 5, {60}, {60, 61}},                                 // a vanished parent ends the list
      {999, 5, {}, {999}},                                     // not running
      {80, 7, {80, 81, 80, 81, 80, 81, 80}, {80, 81, 80, 81, 80, 81, 80}},  // a loop ends at the maximum
      {90, 5, {90}, {90}},
  };
  for (const auto& c : cases) {
    t.looked_up->clear();
    EXPECT_EQ(pids_of(collect_ancestor_records(t.lookup(), c.start, c.max)), c.want) << c.start << "/" << c.max;
    EXPECT_EQ(*t.looked_up, c.looked_up) << c.start << "/" << c.max;
  }
}

TEST(AncestryLayerTest, StartAndDepthByEvent) {
  FakeTable t;
  t.parent_of = {{100, 50}, {50, 40}, {40, 30}, {30, 20}, {20, 10}, {10, 9}, {9, 1}};
  struct Case {
    const char* what;
    ExecEventKind kind;
    std::optional<std::uint32_t> parent;
    std::uint32_t depth;
    std::vector<std::uint32_t> want;
    bool chained;
  } cases[] = {
      {"post-exec: parents of the pid", ExecEventKind::post_exec_notify(100), std::nullopt, 5, {50, 40, 30, 20, 10}, true},
      {"pre-exec with pid", ExecEventKind::pre_exec_hook(30, std::chrono::seconds(1)), std::nullopt, 5, {20, 10, 9}, true},
      {"parent given wins", ExecEventKind::post_exec_notify(100), 30u, 5, {30, 20, 10, 9}, true},
      {"policy query with parent", ExecEventKind::policy_query(), 40u, 2, {40, 30}, true},
      {"depth 0", ExecEventKind::post_exec_notify(100), std::nullopt, 0, {}, true},
      {"policy query", ExecEventKind::policy_query(), std::nullopt, 5, {}, false},
      {"pre-exec without pid", ExecEventKind::pre_exec_hook(std::nullopt, std::chrono::seconds(1)), std::nullopt, 5, {}, false},
      {"pid not running", ExecEventKind::post_exec_notify(12345), std::nullopt, 5, {}, false},
      {"pid without parent", ExecEventKind::post_exec_notify(9), std::nullopt, 5, {1}, true},
  };
  for (const auto& c : cases) {
    if (std::string_view(c.what) == "pid without parent") t.parent_of[1] = std::nullopt;
    AncestryLayer layer(c.depth, t.lookup());
    auto in = input_for("/bin/x", c.kind);
    if (c.parent) in.parent = ParentProcess{*c.parent};
    ExecAnalysisContext ctx(in, kDefaultBinaryReadCap);
    ctx.ancestors = {AncestorEntry{{}, {}, 4242, false}};  // an earlier list is replaced
    auto r = run(layer.evaluate(in, ctx));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, LayerVerdict::Continue);
    std::vector<std::uint32_t> got;
    for (const auto& a : ctx.ancestors) got.push_back(a.pid);
    if (c.chained) {
      EXPECT_EQ(got, c.want) << c.what;
      EXPECT_TRUE(ctx.coverage.layers_ran.bits & ExecLayerSet::kChainedExec) << c.what;
    } else {
      EXPECT_EQ(got, std::vector<std::uint32_t>{4242}) << c.what;
      EXPECT_FALSE(ctx.coverage.layers_ran.bits & ExecLayerSet::kChainedExec) << c.what;
    }
    EXPECT_TRUE(ctx.signals.empty());
    EXPECT_EQ(ctx.decision, RecordedExecDecision::Allow);
  }
}

// A recorded Windows machine: the snapshot gives the parent, the opened process its image and
// command line; a process that cannot be opened still has its pid and parent.
TEST(AncestorWalk, RecordedMachine) {
  qnl_platform_testing::MachineDir dir;
  dir.write("processes.toml", R"(
current_pid = 900
[[process]]
pid = 900
parent_pid = 600
name = "git.exe"
image_path = 'C:\Program Files\Git\git.exe'
command_line = ["git", "status"]
[[process]]
pid = 600
parent_pid = 4
name = "claude.exe"
[[process]]
pid = 4
name = "System"
)");
  auto machine = dir.load();
  ASSERT_TRUE(machine) << machine.error();
  auto lookup = machine_process_lookup(*machine);
  auto chain = collect_ancestor_records(lookup, 900, 5);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], (AncestorRecord{std::filesystem::path("C:\\Program Files\\Git\\git.exe"),
                                      std::vector<std::string>{"git", "status"}, 600u, 900u}));
  EXPECT_EQ(chain[1], (AncestorRecord{std::nullopt, std::nullopt, 4u, 600u}));
  EXPECT_EQ(chain[2], (AncestorRecord{std::nullopt, std::nullopt, std::nullopt, 4u}));
  EXPECT_FALSE(lookup(5));
}

// On the Linux host: a chain of real processes, each record as /proc shows it.
TEST(AncestorWalk, RealProcessChain) {
  if (!std::filesystem::exists("/proc/self/stat")) GTEST_SKIP() << "no /proc";
  TempDir dir;
  const auto pid_file = dir.path() / "pid";
  // bash (its $0 an argument that is not UTF-8) -> bash -> sleep; the inner shell writes the
  // sleeper's pid.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::string inner = "sleep 30 & echo \\$! > '" + pid_file.string() + "'; wait";
    std::string outer = "bash -c \"" + inner + "\"; true";
    ::execl("/bin/bash", "bash", "-c", outer.c_str(), "n\xff" "x", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  struct Reap {
    pid_t pid;
    ~Reap() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reap{child};
  std::string sleeper;
  for (int i = 0; i < 200 && sleeper.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream(pid_file) >> sleeper;
  }
  ASSERT_FALSE(sleeper.empty());
  const auto sleep_pid = static_cast<std::uint32_t>(std::stoul(sleeper));
  // The pid is written by the forked shell, which may not have become `sleep` yet.
  for (int i = 0; i < 200; ++i) {
    std::string comm;
    std::ifstream("/proc/" + sleeper + "/comm") >> comm;
    if (comm == "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  auto lookup = machine_process_lookup(qnl_platform::linux_host());
  auto chain = collect_ancestor_records(lookup, sleep_pid, 3);
  ::kill(static_cast<pid_t>(sleep_pid), SIGKILL);

  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0].pid, sleep_pid);
  EXPECT_EQ(chain[0].command_line, (std::vector<std::string>{"sleep", "30"}));
  ASSERT_TRUE(chain[0].executable_path);
  EXPECT_EQ(chain[0].executable_path->filename(), "sleep");
  EXPECT_EQ(chain[0].parent_pid, chain[1].pid);
  ASSERT_TRUE(chain[1].command_line);
  EXPECT_EQ(chain[1].command_line->at(0), "bash");
  EXPECT_EQ(chain[1].parent_pid, static_cast<std::uint32_t>(child));
  EXPECT_EQ(chain[2].pid, static_cast<std::uint32_t>(child));
  ASSERT_TRUE(chain[2].command_line);
  ASSERT_EQ(chain[2].command_line->size(), 4u);
  EXPECT_EQ(chain[2].command_line->at(3), "n\xEF\xBF\xBDx");  // U+FFFD in place of the bad byte
  EXPECT_EQ(chain[2].parent_pid, static_cast<std::uint32_t>(::getpid()));

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_FALSE(lookup(static_cast<std::uint32_t>(child)));  // gone now
}

}  // namespace
