// The synchronous core of the key-value store on real SQLite files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <limits>

#include "qnl_storage/kv_database.hpp"
#include "test_support.hpp"

namespace qnl_storage {
namespace {

using testing::bytes;
using testing::TempDir;

std::string run_sqlite3(const std::string& args) {
  std::string out;
  FILE* p = ::popen(("sqlite3 " + args + " 2>&1").c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf;
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

std::string fmt_key(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "key%05d", i);
  return b;
}

std::vector<std::string> keys_of(KvDatabase& db, const ListOptions& opts) {
  std::vector<std::string> out;
  auto r = db.list(opts, [&](KvEntry&& e) {
    out.push_back(e.key);
    return true;
  });
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().report());
  return out;
}

TEST(KvDatabase, SchemaTextIsExactAndVisibleToTheSqliteTool) {
  TempDir dir;
  std::string path = dir.file("storage.sqlite");
  { ASSERT_TRUE(KvDatabase::open(path).has_value()); }
  EXPECT_EQ(kv_schema.size(), 151u);
  EXPECT_EQ(run_sqlite3("'" + path + "' .schema"),
            "CREATE TABLE kv (\n"
            "  k   TEXT PRIMARY KEY,\n"
            "  v   BLOB NOT NULL,\n"
            "  ver INTEGER DEFAULT 0\n"
            ");\n"
            "CREATE INDEX kv_prefix ON kv(k);\n");
  EXPECT_EQ(run_sqlite3("'" + path + "' 'PRAGMA journal_mode'"), "wal\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KvDatabase, VersionsStartAtOneRiseByOneAndRestartAfterDelete) {
  auto db = KvDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->put("k", bytes("a")));
  EXPECT_EQ(db->get("k").value(), (VersionedValue{1, bytes("a")}));
  ASSERT_TRUE(db->put("k", bytes("b")));
  EXPECT_EQ(db->get("k").value(), (VersionedValue{2, bytes("b")}));
  ASSERT_TRUE(db->remove("k"));
  EXPECT_FALSE(db->exists("k").value());
  ASSERT_TRUE(db->put("k", bytes("c")));
  EXPECT_EQ(db->get("k").value(), (VersionedValue{1, bytes("c")}));
  // Empty values are stored as empty blobs, not NULL.
  ASSERT_TRUE(db->put("empty", {}));
  EXPECT_EQ(db->get("empty").value(), (VersionedValue{1, {}}));
}

TEST(KvDatabase, MissingKeyIsNotFoundAndDeleteOfItSucceeds) {
  auto db = KvDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value());
  auto r = db->get("never");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(is_not_found(r.error()));
  EXPECT_EQ(r.error().message(), "not found");
  EXPECT_FALSE(db->exists("never").value());
  EXPECT_TRUE(db->remove("never").has_value());
}

TEST(KvDatabase, BadRowsWrittenByOthersAreBackendFailures) {
  auto db = KvDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->database().exec("INSERT INTO kv (k, v, ver) VALUES ('neg', x'00', -1), ('null', x'00', NULL)"));
  auto neg = db->get("neg");
  ASSERT_FALSE(neg.has_value());
  EXPECT_FALSE(is_not_found(neg.error()));
  EXPECT_EQ(neg.error().message(), "backend: negative version in database: -1");
  EXPECT_TRUE(db->exists("neg").value());
  auto null = db->get("null");
  ASSERT_FALSE(null.has_value());
  EXPECT_FALSE(is_not_found(null.error()));
}

TEST(KvDatabase, SqliteFailureOfAReadIsAFailureOfItsOwnNotNotFound) {
  TempDir dir;
  std::string path = dir.file("broken.sqlite");
  auto a = KvDatabase::open(path);
  auto b = KvDatabase::open(path);
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->put("k", bytes("v")));
  EXPECT_TRUE(b->get("k").has_value());
  // Another program removes the table under the open store.
  ASSERT_TRUE(a->database().exec("DROP TABLE kv"));
  auto r = b->get("k");
  ASSERT_FALSE(r.has_value());
  EXPECT_FALSE(is_not_found(r.error()));
  const auto* ce = r.error().find<ConnectionError>();
  ASSERT_NE(ce, nullptr);
  EXPECT_EQ(ce->kind, ConnectionError::Kind::Sqlite);
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("no such table: kv"));
  EXPECT_FALSE(b->exists("k").has_value());
}

TEST(KvDatabase, FileThatIsNotADatabaseFailsAndStaysUnchanged) {
  TempDir dir;
  std::string path = dir.file("junk.sqlite");
  std::string junk(4096, 'x');
  { std::ofstream(path, std::ios::binary) << junk; }
  auto r = KvDatabase::open(path);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("file is not a database"));
  std::ifstream in(path, std::ios::binary);
  std::string back((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(back, junk);
}

TEST(KvDatabase, LinksInPlaceOfTheFileAreRefused) {
  TempDir dir;
  // A dangling link: no database appears where it points.
  std::string dangling = dir.file("kv.sqlite");
  ASSERT_EQ(::symlink(dir.file("elsewhere.sqlite").c_str(), dangling.c_str()), 0);
  auto r = KvDatabase::open(dangling);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(), ::testing::HasSubstr("is a symbolic link"));
  struct stat st {};
  EXPECT_NE(::lstat(dir.file("elsewhere.sqlite").c_str(), &st), 0);
  // A link to a database: refused too (SQLite does not follow it either).
  { ASSERT_TRUE(KvDatabase::open(dir.file("real.sqlite")).has_value()); }
  std::string linked = dir.file("linked.sqlite");
  ASSERT_EQ(::symlink(dir.file("real.sqlite").c_str(), linked.c_str()), 0);
  EXPECT_FALSE(KvDatabase::open(linked).has_value());
}

TEST(KvDatabase, ReopeningKeepsRowsAndVersions) {
  TempDir dir;
  std::string path = dir.file("keep.sqlite");
  {
    auto db = KvDatabase::open(path);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->put("a", bytes("1")));
    ASSERT_TRUE(db->put("a", bytes("2")));
  }
  auto db = KvDatabase::open(path);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->get("a").value(), (VersionedValue{2, bytes("2")}));
}

TEST(KvDatabase, TransactionsCommitRollBackAndAFailedCommitLeavesNoTransaction) {
  auto db = KvDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->begin());
  ASSERT_TRUE(db->put("gone", bytes("x")));
  ASSERT_TRUE(db->rollback());
  EXPECT_FALSE(db->exists("gone").value());
  ASSERT_TRUE(db->begin());
  ASSERT_TRUE(db->put("kept", bytes("x")));
  ASSERT_TRUE(db->commit());
  EXPECT_EQ(db->get("kept")->version, 1u);
  EXPECT_FALSE(db->in_transaction());
  // COMMIT without a transaction fails and leaves the connection usable.
  EXPECT_FALSE(db->commit().has_value());
  EXPECT_FALSE(db->in_transaction());
  ASSERT_TRUE(db->begin());
  EXPECT_FALSE(db->begin().has_value());
  ASSERT_TRUE(db->rollback());
}

TEST(KvListing, PrefixUpperBound) {
  struct Case {
    std::string prefix;
    std::optional<std::string> bound;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"a", "b"},
      {"kp.tpm.keys.", "kp.tpm.keys/"},
      {"\xC3\xA9", "\xC3\xAA"},       // é -> ê
      {"\xC3\xBF", "\xC3\xC0"},       // ÿ: the byte-wise bound, not valid UTF-8 but exact
      {"a\x7F", "a\x80"},
      {"a\xFF\xFF", "b"},
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(prefix_upper_bound(c.prefix), c.bound) << c.prefix;
}

TEST(KvListing, StatementTexts) {
  ListOptions o;
  o.prefix = "kp.tpm.keys.";
  o.keys_only = true;
  EXPECT_EQ(build_list_query(o).sql, "SELECT k FROM kv WHERE 1=1 AND k >= ? AND k < ? ORDER BY k ASC LIMIT ?");
  ListOptions all;
  all.start_after = "k2";
  EXPECT_EQ(build_list_query(all).sql, "SELECT k, v, ver FROM kv WHERE 1=1 AND k > ? ORDER BY k ASC LIMIT ?");
  ListOptions empty_prefix;
  empty_prefix.prefix = "";
  EXPECT_EQ(build_list_query(empty_prefix).sql, "SELECT k, v, ver FROM kv WHERE 1=1 ORDER BY k ASC LIMIT ?");
}

TEST(KvListing, SelectsExactlyAndInByteOrder) {
  auto db = KvDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value());
  for (const char* k : {"a", "ab", "b", "A", "a%", "a_c", "abc", "k1", "k2", "k3", "\xC3\xA9z", "\xC3\xBF" "1",
                        "\xC3\xBF", "\xC3\xBF\xC2\x80"}) {
    ASSERT_TRUE(db->put(k, bytes(k)));
  }
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    ListOptions opts;
    V expected;
  };
  auto opts = [](std::optional<std::string> prefix, std::optional<std::string> after, std::optional<std::size_t> limit) {
    ListOptions o;
    o.prefix = std::move(prefix);
    o.start_after = std::move(after);
    o.limit = limit;
    return o;
  };
  const Case cases[] = {
      {"prefix a is case-sensitive", opts("a", {}, {}), V{"a", "a%", "a_c", "ab", "abc"}},
      {"wild cards are plain characters", opts("a%", {}, {}), V{"a%"}},
      {"underscore too", opts("a_", {}, {}), V{"a_c"}},
      {"start_after alone", opts({}, "k2", {}), V{"k3", "\xC3\xA9z", "\xC3\xBF", "\xC3\xBF" "1", "\xC3\xBF\xC2\x80"}},
      {"start_after with prefix", opts("k", "k1", {}), V{"k2", "k3"}},
      {"limit 0", opts({}, {}, 0), V{}},
      {"limit 1", opts({}, {}, 1), V{"A"}},
      {"prefix ending in y-diaeresis", opts("\xC3\xBF", {}, {}), V{"\xC3\xBF", "\xC3\xBF" "1", "\xC3\xBF\xC2\x80"}},
      {"huge limit", opts("k", {}, std::numeric_limits<std::size_t>::max()), V{"k1", "k2", "k3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(keys_of(*db, c.opts), c.expected) << c.name;
  EXPECT_EQ(keys_of(*db, ListOptions{}), keys_of(*db, opts("", {}, {})));
}

TEST(KvListing, EntriesCarryValuesUnlessKeysOnly) {
  auto db = KvDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->put("x", bytes("1")));
  ASSERT_TRUE(db->put("x", bytes("2")));
  std::vector<KvEntry> full, bare;
  ListOptions keys_only;
  keys_only.keys_only = true;
  ASSERT_TRUE(db->list({}, [&](KvEntry&& e) { full.push_back(std::move(e)); return true; }));
  ASSERT_TRUE(db->list(keys_only, [&](KvEntry&& e) { bare.push_back(std::move(e)); return true; }));
  EXPECT_EQ(full, (std::vector<KvEntry>{{"x", VersionedValue{2, bytes("2")}}}));
  EXPECT_EQ(bare, (std::vector<KvEntry>{{"x", std::nullopt}}));
}

TEST(KvListing, DefaultLimitIs1000) {
  auto db = KvDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->begin());
  for (int i = 0; i < 1005; ++i) ASSERT_TRUE(db->put(fmt_key(i), bytes("v")));
  ASSERT_TRUE(db->commit());
  EXPECT_EQ(keys_of(*db, ListOptions{}).size(), 1000u);
}

TEST(KvListing, RowWithNullVersionFailsTheListingAfterTheEarlierEntries) {
  auto db = KvDatabase::open(":memory:");
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->put("a", bytes("1")));
  ASSERT_TRUE(db->database().exec("INSERT INTO kv (k, v, ver) VALUES ('b', x'00', NULL)"));
  ASSERT_TRUE(db->put("c", bytes("1")));
  std::vector<std::string> seen;
  auto r = db->list({}, [&](KvEntry&& e) { seen.push_back(e.key); return true; });
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
  ListOptions keys_only;
  keys_only.keys_only = true;
  EXPECT_EQ(keys_of(*db, keys_only), (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
}  // namespace qnl_storage
