// Writers that replace the whole pack set again and again, killed (SIGKILL) at random moments:
// every store they leave holds one set entirely, with every indexed pack's rows, and loads.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <thread>

#include "qnl_pack_store/pack_store.hpp"
#include "support.hpp"

using namespace qnl_pack_store;
using namespace pack_test;

namespace {

std::string bundle(const std::string& id) {
  return "[manifest]\nid = \"6f1c2a3e-0b7d-4c55-9a1e-2f3b4c5d6e7f\"\ntitle = \"" + id +
         "\"\nschema_version = \"1\"\nversion = \"1\"\n\n[[rule_sets]]\nid = \"paths\"\nkind = \"path_patterns\"\n"
         "source = \"\"\"\n[[path_pattern_rules]]\nid = \"" + id + "\"\nseverity = \"low\"\n"
         "condition = { PathIn = [\"**/" + id + "\"] }\n\"\"\"\n" + std::string(2000, '#') + "\n";
}

const std::vector<std::string> kSetA = {"a1", "a2"};
const std::vector<std::string> kSetB = {"b1", "b2", "b3"};

PackSetUpdate replace(const std::vector<std::string>& from, const std::vector<std::string>& to) {
  PackSetUpdate u;
  for (const auto& id : to) u.store.push_back({id, bundle(id), "1", "kill-test"});
  u.remove = from;
  return u;
}

qnl_runtime::Task<void> write_forever(std::string path, int report_fd) {
  auto open = open_pack_store(path);
  auto store = co_await std::move(open);
  if (!store) ::_exit(2);
  auto first = (*store)->apply_pack_set(replace({}, kSetA));
  if (!co_await std::move(first)) ::_exit(3);
  for (int n = 0;; ++n) {
    auto step = (*store)->apply_pack_set(n % 2 == 0 ? replace(kSetA, kSetB) : replace(kSetB, kSetA));
    if (!co_await std::move(step)) ::_exit(4);
    if (::write(report_fd, &n, sizeof n) != sizeof n) ::_exit(5);
  }
}

TEST(PackSetKill, EveryKilledWriterLeavesOneWholeSet) {
  constexpr int kWriters = 24;
  Files files;
  std::mt19937 random(std::random_device{}());
  struct Writer {
    pid_t pid;
    int fd;
    std::string path;
  };
  std::vector<Writer> writers;
  // Every writer is forked before this process starts a runtime of its own.
  for (int i = 0; i < kWriters; ++i) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string path = files.file("packs-" + std::to_string(i) + ".db");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      qnl_runtime::Runtime rt(1);
      rt.block_on(write_forever(path, fds[1]));
      ::_exit(6);
    }
    ::close(fds[1]);
    writers.push_back({pid, fds[0], path});
  }
  for (auto& w : writers) {
    // After a few whole updates, at a random moment inside a later one.
    const int updates = std::uniform_int_distribution<int>(1, 4)(random);
    for (int seen = 0; seen < updates; ++seen) {
      int n = 0;
      ASSERT_EQ(::read(w.fd, &n, sizeof n), static_cast<ssize_t>(sizeof n)) << "writer ended early";
    }
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
    ASSERT_EQ(::kill(w.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(w.pid, &status, 0), w.pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ::close(w.fd);
  }

  int saw_a = 0, saw_b = 0;
  for (const auto& w : writers) {
    auto kv = run(qnl_storage::open_kv_path(w.path));
    ASSERT_TRUE(kv);
    PackStore store(*kv);
    auto index = run(store.read_pack_index());
    ASSERT_TRUE(index) << index.error().report();
    ASSERT_TRUE(*index == kSetA || *index == kSetB) << w.path;
    (*index == kSetA ? saw_a : saw_b)++;
    std::set<std::string> want = {"pack:index"};
    for (const auto& id : *index) {
      want.insert("pack:" + id + ":bundle");
      want.insert("pack:" + id + ":meta");
    }
    std::set<std::string> keys;
    auto all = run((*kv)->list_all({}));
    ASSERT_TRUE(all);
    for (const auto& e : *all) keys.insert(e.key);
    EXPECT_EQ(keys, want) << w.path;
    auto loaded = run(store.load_and_compile_packs());
    ASSERT_TRUE(loaded) << loaded.error().report();
    EXPECT_EQ(loaded->path_pattern_sets.size(), index->size());
    run((*kv)->close());
  }
  std::cout << "stores left with set A: " << saw_a << ", with set B: " << saw_b << "\n";
}

}  // namespace
