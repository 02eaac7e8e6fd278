// The asynchronous store: connection thread, default operations, transactions and listings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "qnl_runtime/runtime.hpp"
#include "qnl_storage/kv_store.hpp"
#include "test_support.hpp"

namespace qnl_storage {
namespace {

using qnl_runtime::Task;
using testing::bytes;
using testing::TempDir;

class KvStoreTest : public ::testing::Test {
 protected:
  template <class T>
  T await(Task<T> t) {
    return rt_.block_on(std::move(t));
  }
  std::shared_ptr<SqliteKvStore> open_memory() {
    auto s = await(open_kv_path(":memory:"));
    EXPECT_TRUE(s.has_value());
    return s ? *s : nullptr;
  }
  std::vector<Result<KvEntry>> drain(KvStream& stream) {
    return await([](KvStream* s) -> Task<std::vector<Result<KvEntry>>> {
      std::vector<Result<KvEntry>> out;
      while (auto item = co_await s->next()) out.push_back(std::move(*item));
      co_return out;
    }(&stream));
  }

  qnl_runtime::Runtime rt_{2};
};

TEST_F(KvStoreTest, OpensWithFoldersAndPrivateModes) {
  TempDir dir;
  auto path = dir.path() / "a" / "b" / "store.db";
  auto store = await(open_kv_storage(path));
  ASSERT_TRUE(store.has_value()) << store.error().report();
  ASSERT_TRUE(await((*store)->put_string("k", "v")));
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((path.string() + "-wal").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(KvStoreTest, OpenFailuresCarryTheirTexts) {
  TempDir dir;
  { std::ofstream(dir.file("plain")) << "x"; }
  auto blocked = await(open_kv_storage(dir.path() / "plain" / "sub" / "s.db"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message(), "failed to create parent directory: " + dir.file("plain") + "/sub");

  { std::ofstream(dir.file("junk.db")) << std::string(2048, 'j'); }
  auto junk = await(open_kv_storage(dir.path() / "junk.db"));
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().message(), "failed to open storage at: " + dir.file("junk.db"));
  EXPECT_THAT(junk.error().alternate(), ::testing::HasSubstr("file is not a database"));
}

TEST_F(KvStoreTest, DefaultFileLivesInTheDataDirectoryAndIsShared) {
  TempDir dir;
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  auto first = await(open_kv_storage(std::nullopt));
  auto second = await(open_kv_storage(std::nullopt));
  if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(await((*first)->put_string("shared", "yes")));
  EXPECT_EQ(await((*second)->get_string("shared")).value(), "yes");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "qv-trust" / "storage.sqlite"));
}

TEST_F(KvStoreTest, InMemoryStoresAreSeparate) {
  auto a = open_memory();
  auto b = open_memory();
  ASSERT_TRUE(await(a->put_string("k", "v")));
  EXPECT_TRUE(await(a->exists("k")).value());
  EXPECT_FALSE(await(b->exists("k")).value());
}

TEST_F(KvStoreTest, VersionsAndTheGivenVersionIsIgnored) {
  auto s = open_memory();
  ASSERT_TRUE(await(s->put("k", VersionedValue{99, bytes("a")})));
  EXPECT_EQ(await(s->get("k"))->version, 1u);
  ASSERT_TRUE(await(s->put("k", VersionedValue{std::nullopt, bytes("b")})));
  EXPECT_EQ(await(s->get("k"))->version, 2u);
  ASSERT_TRUE(await(s->remove("k")));
  ASSERT_TRUE(await(s->put_bytes("k", bytes("c"))));
  EXPECT_EQ(await(s->get("k")).value(), (VersionedValue{1, bytes("c")}));
}

TEST_F(KvStoreTest, MissingKeyVersusClosedConnection) {
  auto s = open_memory();
  auto missing = await(s->get_bytes("nope"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(is_not_found(missing.error()));
  EXPECT_TRUE(await(s->remove("nope")).has_value());

  await(s->close());
  auto get = await(s->get("nope"));
  ASSERT_FALSE(get.has_value());
  EXPECT_FALSE(is_not_found(get.error()));
  EXPECT_EQ(get.error().message(), "storage connection closed");
  auto put = await(s->put_string("k", "v"));
  ASSERT_FALSE(put.has_value());
  EXPECT_FALSE(is_not_found(put.error()));
  EXPECT_FALSE(await(s->exists("k")).has_value());
  auto listed = s->list({});
  auto items = drain(listed);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].has_value());
}

TEST_F(KvStoreTest, TextBytesSecretsAndJson) {
  auto s = open_memory();
  ASSERT_TRUE(await(s->put_string("e", "\xC3\xA9")));
  EXPECT_EQ(await(s->get_bytes("e")).value(), (Bytes{0xC3, 0xA9}));

  struct Case {
    Bytes value;
    const char* error;
  };
  const Case bad[] = {
      {{0xFF}, "backend: utf8: invalid utf-8 sequence of 1 bytes from index 0"},
      {{'a', 0xC3}, "backend: utf8: incomplete utf-8 byte sequence from index 1"},
      {{'a', 'b', 0xE2, 0x82, 0x41}, "backend: utf8: invalid utf-8 sequence of 2 bytes from index 2"},
      {{0xED, 0xA0, 0x80}, "backend: utf8: invalid utf-8 sequence of 1 bytes from index 0"},
  };
  for (const auto& c : bad) {
    ASSERT_TRUE(await(s->put_bytes("bad", c.value)));
    auto r = await(s->get_string("bad"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_NE(r.error().find<KvError>(), nullptr);
  }

  ASSERT_TRUE(await(s->put_secret_string("pw", SecretString("hunter2"))));
  EXPECT_EQ(await(s->get_secret_string("pw"))->expose(), "hunter2");
  std::uint8_t raw[] = {1, 2, 3};
  ASSERT_TRUE(await(s->put_secret("key", foundation::SecretBytes(std::span<const std::uint8_t>(raw)))));
  EXPECT_EQ(await(s->get_secret("key"))->size(), 3u);
  EXPECT_EQ(to_string(SecretString("x")), "***SECRET***");

  qnl_wire::JsonValue obj = qnl_wire::JsonValue::object();
  obj.insert("b", 1);
  obj.insert("a", qnl_wire::JsonValue::array());
  ASSERT_TRUE(await(s->put_json("j", obj)));
  EXPECT_EQ(await(s->get_string("j")).value(), R"({"b":1,"a":[]})");
  EXPECT_EQ(await(s->get_json("j")).value(), obj);
  for (const char* ok : {"{} ", "{}\t", "{}\n", "{}\r\n"}) {
    ASSERT_TRUE(await(s->put_string("j", ok)));
    EXPECT_TRUE(await(s->get_json("j")).has_value()) << ok;
  }
  ASSERT_TRUE(await(s->put_string("j", "{}x")));
  auto bad_json = await(s->get_json("j"));
  ASSERT_FALSE(bad_json.has_value());
  ASSERT_NE(bad_json.error().find<KvError>(), nullptr);
  EXPECT_EQ(bad_json.error().find<KvError>()->kind, KvError::Kind::Serialization);
}

TEST_F(KvStoreTest, BatchPutsThenDeletes) {
  auto s = open_memory();
  KvBatch batch;
  batch.puts = {{"k1", VersionedValue{std::nullopt, bytes("1")}}, {"k2", VersionedValue{std::nullopt, bytes("2")}}};
  batch.deletes = {"k1"};
  ASSERT_TRUE(await(s->apply_batch(std::move(batch))));
  EXPECT_FALSE(await(s->exists("k1")).value());
  EXPECT_TRUE(await(s->exists("k2")).value());
}

TEST_F(KvStoreTest, TransactionCommitAndRollback) {
  auto s = open_memory();
  {
    auto t = await(s->begin());
    ASSERT_TRUE(t.has_value());
    ASSERT_TRUE(await((*t)->put("gone", VersionedValue{std::nullopt, bytes("x")})));
    EXPECT_TRUE(await((*t)->exists("gone")).value());
    ASSERT_TRUE(await((*t)->rollback()));
    // The handle is spent.
    EXPECT_FALSE(await((*t)->put("late", VersionedValue{std::nullopt, bytes("x")})).has_value());
  }
  EXPECT_FALSE(await(s->exists("gone")).value());
  {
    auto t = await(s->begin());
    ASSERT_TRUE(t.has_value());
    ASSERT_TRUE(await((*t)->put("kept", VersionedValue{std::nullopt, bytes("x")})));
    ASSERT_TRUE(await((*t)->commit()));
  }
  EXPECT_EQ(await(s->get("kept"))->version, 1u);
}

TEST_F(KvStoreTest, AbandonedTransactionRollsBackAndFreesTheConnection) {
  auto s = open_memory();
  {
    auto t = await(s->begin());
    ASSERT_TRUE(t.has_value());
    ASSERT_TRUE(await((*t)->put("half", VersionedValue{std::nullopt, bytes("x")})));
  }  // released without commit
  EXPECT_FALSE(await(s->exists("half")).value());
  auto again = await(s->begin());
  ASSERT_TRUE(again.has_value()) << again.error().report();
  ASSERT_TRUE(await((*again)->commit()));
}

TEST_F(KvStoreTest, OtherHoldersWaitUntilTheTransactionEnds) {
  auto s = open_memory();
  auto t = await(s->begin());
  ASSERT_TRUE(t.has_value());
  // Another task writes through the store while the transaction is open.
  auto [done_tx, done_rx] = qnl_runtime::oneshot<bool>();
  rt_.spawn([](std::shared_ptr<SqliteKvStore> s, qnl_runtime::OneshotSender<bool> done) -> Task<void> {
    auto r = co_await s->put_string("outside", "o");
    done.send(r.has_value());
  }(s, std::move(done_tx)));
  ASSERT_TRUE(await((*t)->put("inside", VersionedValue{std::nullopt, bytes("i")})));
  // The outside write has not joined the transaction: rolling back leaves it to run after.
  EXPECT_FALSE(await((*t)->exists("outside")).value());
  ASSERT_TRUE(await((*t)->rollback()));
  EXPECT_TRUE(done_rx.blocking_recv().value_or(false));
  EXPECT_TRUE(await(s->exists("outside")).value());
  EXPECT_FALSE(await(s->exists("inside")).value());
}

TEST_F(KvStoreTest, ListingStreamsPagesAndReportsFailures) {
  auto s = open_memory();
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(await(s->put_string("p." + std::to_string(100 + i), "v")));
  ASSERT_TRUE(await(s->put_string("q", "v")));

  ListOptions opts;
  opts.prefix = "p.";
  auto stream = s->list(opts);
  auto items = drain(stream);
  ASSERT_EQ(items.size(), 25u);
  EXPECT_EQ(items.front()->key, "p.100");
  EXPECT_EQ(items.front()->value->version, 1u);

  // Paging with a small limit visits every key exactly once.
  ListOptions paged;
  paged.prefix = "p.";
  paged.limit = 2;
  paged.keys_only = true;
  auto all = await(s->list_all(paged));
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 25u);
  for (std::size_t i = 0; i < all->size(); ++i) EXPECT_EQ((*all)[i].key, "p." + std::to_string(100 + i));

  // Releasing a stream early leaves the store usable.
  {
    auto early = s->list({});
    auto first = await(early.next());
    ASSERT_TRUE(first && first->has_value());
  }
  EXPECT_TRUE(await(s->put_string("after", "v")).has_value());

  // A row another program wrote with a NULL version ends the listing with an error item.
  TempDir dir;
  auto s1 = await(open_kv_path(dir.file("x.db")));
  ASSERT_TRUE(s1.has_value());
  ASSERT_TRUE(await((*s1)->put_string("a", "1")));
  {
    auto raw = KvDatabase::open(dir.file("x.db"));
    ASSERT_TRUE(raw.has_value());
    ASSERT_TRUE(raw->database().exec("INSERT INTO kv (k, v, ver) VALUES ('b', x'00', NULL)"));
  }
  auto broken = (*s1)->list({});
  auto got = drain(broken);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]->key, "a");
  EXPECT_FALSE(got[1].has_value());
  EXPECT_FALSE(await((*s1)->list_all({})).has_value());
}

TEST_F(KvStoreTest, ConcurrentCallersAreServedInOrder) {
  auto s = open_memory();
  constexpr int tasks = 8, per_task = 50;
  auto [done_tx, done_rx] = qnl_runtime::unbounded<int>();
  for (int t = 0; t < tasks; ++t) {
    rt_.spawn([](std::shared_ptr<SqliteKvStore> s, qnl_runtime::Sender<int> done) -> Task<void> {
      int ok = 0;
      for (int i = 0; i < per_task; ++i) ok += (co_await s->put_string("counter", "x")).has_value() ? 1 : 0;
      int copy = ok;
      done.try_send(copy);
    }(s, done_tx));
  }
  { auto drop = std::move(done_tx); }
  int total = 0;
  while (auto n = done_rx.blocking_recv()) total += *n;
  EXPECT_EQ(total, tasks * per_task);
  EXPECT_EQ(await(s->get("counter"))->version, static_cast<std::uint64_t>(tasks * per_task));
}

}  // namespace
}  // namespace qnl_storage
