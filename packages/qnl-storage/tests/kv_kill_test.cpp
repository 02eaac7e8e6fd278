// A writer process killed (SIGKILL) in the middle of a transaction loses nothing it committed and
// leaves no part of the open transaction.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <map>

#include "qnl_storage/kv_database.hpp"
#include "test_support.hpp"

namespace qnl_storage {
namespace {

constexpr int kPerTransaction = 40;

std::string key_of(int batch, int i) {
  char b[32];
  std::snprintf(b, sizeof b, "b%06d.%03d", batch, i);
  return b;
}

// The writer: transaction after transaction of 40 puts; after each commit it reports the batch
// number, and half-way through each transaction it reports -(batch+1).
[[noreturn]] void writer(const std::string& path, int report_fd) {
  auto db = KvDatabase::open(path);
  if (!db) ::_exit(2);
  std::vector<std::uint8_t> value(256, 0x5a);
  for (int batch = 0;; ++batch) {
    if (!db->begin()) ::_exit(3);
    for (int i = 0; i < kPerTransaction; ++i) {
      if (!db->put(key_of(batch, i), value)) ::_exit(4);
      if (i == kPerTransaction / 2) {
        int mid = -(batch + 1);
        if (::write(report_fd, &mid, sizeof mid) != sizeof mid) ::_exit(5);
      }
    }
    if (!db->commit()) ::_exit(6);
    if (::write(report_fd, &batch, sizeof batch) != sizeof batch) ::_exit(5);
  }
}

TEST(KvKill, SigkillMidTransactionKeepsCommittedAndDropsTheRest) {
  for (int kill_at_batch : {0, 7, 30}) {
    testing::TempDir dir;
    std::string path = dir.file("kill.sqlite");
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      writer(path, fds[1]);
    }
    ::close(fds[1]);
    int last_committed = -1;
    while (true) {
      int msg = 0;
      ASSERT_EQ(::read(fds[0], &msg, sizeof msg), static_cast<ssize_t>(sizeof msg)) << "writer ended early";
      if (msg >= 0) last_committed = msg;
      // Half-way through the transaction after `kill_at_batch` commits.
      if (msg == -(kill_at_batch + 1)) break;
    }
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The writer may have gone on a little before the signal landed: take its last reports.
    int msg = 0;
    while (::read(fds[0], &msg, sizeof msg) == static_cast<ssize_t>(sizeof msg)) {
      if (msg >= 0) last_committed = msg;
    }
    ::close(fds[0]);

    auto db = KvDatabase::open(path);
    ASSERT_TRUE(db.has_value());
    std::map<int, int> per_batch;
    ListOptions all;
    all.keys_only = true;
    all.limit = std::numeric_limits<std::int64_t>::max();
    ASSERT_TRUE(db->list(all, [&](KvEntry&& e) {
      per_batch[std::stoi(e.key.substr(1, 6))]++;
      return true;
    }));
    // Every reported commit is whole; nothing else is there but whole transactions.
    for (int b = 0; b <= last_committed; ++b) EXPECT_EQ(per_batch[b], kPerTransaction) << "batch " << b;
    for (const auto& [b, n] : per_batch) EXPECT_EQ(n, kPerTransaction) << "partial batch " << b;
    // At most one commit whose report the signal cut off.
    EXPECT_LE(static_cast<int>(per_batch.size()), last_committed + 2);
    auto check = db->database().prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.has_value());
    ASSERT_TRUE(check->step().value());
    EXPECT_EQ(check->column_text(0), "ok");
  }
}

// Several processes opening the same new file at the same moment (the key providers of the
// command line, the launcher and the local service share one file) all succeed.
TEST(KvProcesses, OpeningAFreshFileTogetherAllSucceed) {
  constexpr int rounds = 6, processes = 4;
  for (int round = 0; round < rounds; ++round) {
    testing::TempDir dir;
    std::string path = dir.file("storage.sqlite");
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        char c;
        while (::read(gate[0], &c, 1) > 0) {
        }
        auto db = KvDatabase::open(path);
        if (!db) {
          std::fprintf(stderr, "open failed: %s\n", db.error().message().c_str());
          ::_exit(1);
        }
        std::vector<std::uint8_t> v{static_cast<std::uint8_t>(p)};
        if (!db->put("k" + std::to_string(p), v) || !db->put("shared", v)) ::_exit(2);
        ::_exit(0);
      }
      pids.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : pids) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
    }
    auto db = KvDatabase::open(path);
    ASSERT_TRUE(db.has_value());
    for (int p = 0; p < processes; ++p) EXPECT_EQ(db->get("k" + std::to_string(p))->version, 1u);
    EXPECT_EQ(db->get("shared")->version, static_cast<std::uint64_t>(processes));
  }
}

}  // namespace
}  // namespace qnl_storage
