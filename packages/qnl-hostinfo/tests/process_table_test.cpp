// The process table and its questions against real processes of the Linux host: sleepers spawned
// by the test (and killed by their pids at the end), the test program itself and its parents.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "qnl_hostinfo/process_table.hpp"
#include "qnl_hostinfo/security_env.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qnl_wire/record.hpp"

extern char** environ;

namespace {

using namespace qnl_hostinfo;
using qnl_runtime_testing::await;

// A child started with an exact environment; killed and reaped with the object.
class Child {
 public:
  Child(std::vector<std::string> argv, std::vector<std::string> env) {
    std::vector<char*> a, e;
    for (auto& s : argv) a.push_back(s.data());
    a.push_back(nullptr);
    for (auto& s : env) e.push_back(s.data());
    e.push_back(nullptr);
    if (::posix_spawn(&pid_, a[0], nullptr, nullptr, a.data(), e.data()) != 0) {
      pid_ = 0;
      return;
    }
    // Until the child runs its program (before, it still holds this program's environment).
    auto exe = "/proc/" + std::to_string(pid_) + "/exe";
    for (int i = 0; i < 500; ++i) {
      std::error_code ec;
      // The new program's environment is in place a moment after its executable.
      std::ifstream environ_file("/proc/" + std::to_string(pid_) + "/environ");
      bool environ_set = env.empty() || environ_file.peek() != std::char_traits<char>::eof();
      if (std::filesystem::read_symlink(exe, ec) == std::filesystem::canonical(argv[0], ec) && environ_set) break;
      ::usleep(10'000);
    }
  }
  ~Child() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_ = 0;
};

ProcessCollector collector() { return ProcessCollector(qnl_platform::linux_host(), software_stream_digests()); }

std::uint32_t parent_of(std::uint32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string state;
  std::uint32_t ppid = 0;
  rest >> state >> ppid;
  return ppid;
}

TEST(ProcessTable, SleepersByNamePatterns) {
  std::vector<std::unique_ptr<Child>> sleepers;
  for (int i = 0; i < 3; ++i) sleepers.push_back(std::make_unique<Child>(std::vector<std::string>{"/bin/sleep", "300"},
                                                                          std::vector<std::string>{}));
  auto pc = collector();
  auto by = await(pc.processes_by_names({"SLEEP", "no-such-name", "SLEEP"}, std::nullopt, {}));
  ASSERT_EQ(by.size(), 2u);
  EXPECT_TRUE(by["no-such-name"].empty());
  std::set<std::uint32_t> found;
  for (const auto& p : by["SLEEP"]) found.insert(p.pid);
  for (const auto& s : sleepers) EXPECT_TRUE(found.count(s->pid())) << s->pid();
  // The pattern given twice lists each process twice.
  EXPECT_EQ(by["SLEEP"].size(), 2 * found.size());
  for (const auto& p : by["SLEEP"]) {
    if (p.pid != sleepers[0]->pid()) continue;
    EXPECT_EQ(p.args, (std::vector<std::string>{"/bin/sleep", "300"}));
    EXPECT_EQ(p.parent_pid, static_cast<std::uint32_t>(::getpid()));
    EXPECT_TRUE(p.start_time.has_value());
    EXPECT_FALSE(p.binary_hash);  // no enrichment asked
  }
  auto one = await(pc.processes_by_name("SlEeP", std::nullopt, {}));
  EXPECT_GE(one.size(), 3u);
  EXPECT_EQ(await(pc.processes_by_names({}, std::nullopt, {})).size(), 0u);

  // One digest per executable, the same on every record.
  auto hashed = await(pc.build_process_infos({*seed_of(*pc.table().find(sleepers[0]->pid())),
                                              *seed_of(*pc.table().find(sleepers[1]->pid()))},
                                             ProcessCollectOptions{.compute_hash = true}));
  ASSERT_EQ(hashed.size(), 2u);
  ASSERT_TRUE(hashed[0].binary_hash);
  EXPECT_EQ(hashed[0].binary_hash, hashed[1].binary_hash);
  EXPECT_EQ(hashed[0].binary_hash->size(), 64u);

  // An exited process stays in the table.
  std::uint32_t gone = sleepers[2]->pid();
  sleepers[2]->stop();
  auto still = await(pc.process_by_pid(gone, {}));
  ASSERT_TRUE(still);
  EXPECT_EQ(still->pid, gone);
  EXPECT_EQ(await(pc.process_by_pid(0xFFFFFFF0u, {})), std::nullopt);
  EXPECT_TRUE(await(pc.all_processes(0, {})).empty());
}

TEST(ProcessTable, ItselfAndItsAncestry) {
  auto pc = collector();
  auto me = await(pc.current_process_info({}));
  ASSERT_TRUE(me) << me.error().message();
  EXPECT_EQ(me->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(me->executable_path, std::filesystem::read_symlink("/proc/self/exe"));

  Child sleeper({"/bin/sleep", "300"}, {});
  auto chain = await(pc.process_ancestry(sleeper.pid(), {}));
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain[0].pid, sleeper.pid());
  EXPECT_EQ(chain[1].pid, static_cast<std::uint32_t>(::getpid()));
  for (std::size_t i = 1; i < chain.size(); ++i) EXPECT_EQ(chain[i].pid, parent_of(chain[i - 1].pid));
  for (const auto& p : chain) EXPECT_NE(p.pid, 1u);
  EXPECT_TRUE(await(pc.process_ancestry(0xFFFFFFF0u, {})).empty());
}

TEST(SecurityEnvironment, ForeignProcessRedactedAndSorted) {
  Child child({"/bin/sleep", "300"},
              {"TOKENIZERS_PARALLELISM=1", "MY_TOKENIZERS_PARALLELISM=1", "GITHUB_TOKEN=x", "db_connstr=abc", "PATH=/bin"});
  auto vars = collect_security_env_vars(*qnl_platform::linux_host(), pe::EnvScope(std::in_place_index<2>, pe::EnvScopeProcess{child.pid()}));
  ASSERT_TRUE(vars) << vars.error().message();
  EXPECT_EQ(qnl_wire::to_json(vars->variables),
            R"([{"name":"GITHUB_TOKEN","is_redacted":true},{"name":"MY_TOKENIZERS_PARALLELISM","is_redacted":true},)"
            R"({"name":"PATH","value":"/bin","is_redacted":false},{"name":"TOKENIZERS_PARALLELISM","value":"1","is_redacted":false},)"
            R"({"name":"db_connstr","is_redacted":true}])");
  auto missing = collect_security_env_vars(*qnl_platform::linux_host(),
                                           pe::EnvScope(std::in_place_index<2>, pe::EnvScopeProcess{0xFFFFFFF0u}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Permission denied accessing process 4294967280");
}

TEST(SecurityEnvironment, NamesAndBlocks) {
  for (const char* n : {"GITHUB_TOKEN", "my_secret", "Db_ConnStr", "AWS_ACCESS_KEY_ID", "x_password_y", "APIKEY",
                        "MY_TOKENIZERS_PARALLELISM", "CONNECTION_STRING_X"})
    EXPECT_TRUE(is_sensitive_env_name(n)) << n;
  for (const char* n : {"PATH", "tokenizers_parallelism", "TOKENIZERS_PARALLELISM", "HOME", "USER"})
    EXPECT_FALSE(is_sensitive_env_name(n)) << n;
  using namespace std::literals;
  auto pairs = parse_environment_block(u"A=1\0=C:=C:\\x\0NOEQ\0B=x=y\0C=\0\0D=after"sv);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"A", "1"}));
  EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"B", "x=y"}));
  EXPECT_EQ(pairs[2], (std::pair<std::string, std::string>{"C", ""}));
  EXPECT_EQ(parse_environment_block(std::u16string(u"Z=unterminated")).back().second, "unterminated");
}

}  // namespace
