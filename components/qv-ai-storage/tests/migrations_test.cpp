// The embedded migrations and the runner, on real files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "qv_ai_storage/credential_queries.hpp"
#include "qv_ai_storage/migrations.hpp"
#include "test_support.hpp"

namespace qv_ai_storage {
namespace {

using testing::TempDir;

struct BookRow {
  std::int64_t version;
  std::string description;
  std::int64_t success;
  std::vector<std::uint8_t> checksum;
  std::int64_t execution_time;
  std::string installed_on;
  friend bool operator==(const BookRow&, const BookRow&) = default;
};

std::vector<BookRow> bookkeeping(sqlite::Database& db) {
  auto st = db.prepare(std::string("SELECT version, description, success, checksum, execution_time, installed_on FROM ") +
                       migrations_table + " ORDER BY version");
  EXPECT_TRUE(st.has_value());
  std::vector<BookRow> out;
  while (st->step().value_or(false)) {
    auto blob = st->column_blob(3);
    out.push_back({st->column_int64(0), std::string(st->column_text(1)), st->column_int64(2),
                   {blob.begin(), blob.end()}, st->column_int64(4), std::string(st->column_text(5))});
  }
  return out;
}

std::vector<std::string> strings(sqlite::Database& db, const std::string& sql, int col = 0) {
  auto st = db.prepare(sql);
  EXPECT_TRUE(st.has_value()) << sql;
  std::vector<std::string> out;
  while (st && st->step().value_or(false)) out.emplace_back(st->column_text(col));
  return out;
}

// Applies the embedded migrations up to `version` by hand, recording them as the runner does.
void migrate_to(sqlite::Database& db, std::int64_t version) {
  ASSERT_TRUE(db.exec(std::string("CREATE TABLE ") + migrations_table +
                      " (version BIGINT PRIMARY KEY, description TEXT NOT NULL, installed_on TIMESTAMP NOT NULL "
                      "DEFAULT CURRENT_TIMESTAMP, success BOOLEAN NOT NULL, checksum BLOB NOT NULL, execution_time "
                      "BIGINT NOT NULL)"));
  for (const auto& m : embedded_migrations()) {
    if (m.version > version) break;
    ASSERT_TRUE(db.exec(std::string(m.sql)));
    auto st = db.prepare(std::string("INSERT INTO ") + migrations_table + " VALUES (?1, ?2, CURRENT_TIMESTAMP, 1, ?3, 7)");
    ASSERT_TRUE(st && st->bind_int64(1, m.version) && st->bind_text(2, m.description) && st->bind_blob(3, m.checksum) &&
                st->run());
  }
}

TEST(Migrations, EmbeddedTextsAndChecksums) {
  const std::size_t sizes[] = {441, 184, 245, 52};
  const char* descriptions[] = {"create credentials", "add cloud proxy url", "add multi credential fields", "add device id"};
  auto all = embedded_migrations();
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto& m = all[i];
    EXPECT_EQ(m.version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(m.description, descriptions[i]);
    EXPECT_EQ(m.sql.size(), sizes[i]);
    EXPECT_EQ(m.sql.find('\t'), std::string_view::npos);
    // Every line ends in CR LF, and there is no other line end.
    for (std::size_t p = 0; p < m.sql.size(); ++p) {
      if (m.sql[p] == '\n') {
        EXPECT_TRUE(p > 0 && m.sql[p - 1] == '\r');
      }
      if (m.sql[p] == '\r') {
        EXPECT_TRUE(p + 1 < m.sql.size() && m.sql[p + 1] == '\n');
      }
    }
    EXPECT_TRUE(m.sql.ends_with("\r\n"));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(m.sql.data(), m.sql.size(), digest, &len, EVP_sha384(), nullptr), 1);
    ASSERT_EQ(len, 48u);
    EXPECT_TRUE(std::equal(digest, digest + 48, m.checksum.begin())) << "version " << m.version;
  }
}

TEST(Migrations, FreshOpenBuildsTheSchemaAndRecordsEachMigrationOnce) {
  TempDir dir;
  auto path = dir.path() / "state" / "profile" / "local-proxy.db";
  {
    auto db = open_credential_db_blocking(path);
    ASSERT_TRUE(db.has_value()) << to_string(db.error());
    auto rows = bookkeeping(*db);
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& m = embedded_migrations()[i];
      EXPECT_EQ(rows[i].version, m.version);
      EXPECT_EQ(rows[i].description, m.description);
      EXPECT_EQ(rows[i].success, 1);
      EXPECT_EQ(rows[i].checksum, std::vector<std::uint8_t>(m.checksum.begin(), m.checksum.end()));
      EXPECT_GE(rows[i].execution_time, 0);
      EXPECT_THAT(rows[i].installed_on, ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"));
    }
    EXPECT_EQ(strings(*db, "PRAGMA table_info(credentials)", 1),
              (std::vector<std::string>{"id", "user_id", "tenant_id", "private_key_id", "status", "enrolled_via",
                                        "enrolled_at", "cloud_proxy_url", "email", "display_name",
                                        "tenant_display_name", "is_default", "device_id"}));
    EXPECT_EQ(strings(*db, "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='credentials' AND sql IS NOT NULL ORDER BY name"),
              (std::vector<std::string>{"idx_credentials_cloud_proxy_url", "idx_credentials_status", "idx_credentials_user_id"}));
    EXPECT_EQ(strings(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(strings(*db, "PRAGMA foreign_keys"), std::vector<std::string>{"1"});
  }
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "state").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Opening again applies nothing and changes no bookkeeping row.
  auto first = [&] {
    auto db = sqlite::Database::open(path.string());
    return bookkeeping(*db);
  }();
  auto again = open_credential_db_blocking(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(bookkeeping(*again), first);
}

TEST(Migrations, OlderFileIsBroughtUpAndKeepsItsRows) {
  TempDir dir;
  auto path = dir.path() / "local-proxy.db";
  {
    auto db = sqlite::Database::open(path.string());
    ASSERT_TRUE(db.has_value());
    migrate_to(*db, 2);
    ASSERT_TRUE(db->exec("INSERT INTO credentials (id, user_id, tenant_id, private_key_id, enrolled_via, enrolled_at, cloud_proxy_url) "
                         "VALUES ('00000000-0000-4000-8000-000000000001', '11111111-2222-4333-8444-555555555555', "
                         "'66666666-7777-4888-9999-aaaaaaaaaaaa', 'tpm://k', 'oauth', '2025-01-01T00:00:00+00:00', 'u')"));
  }
  auto db = open_credential_db_blocking(path);
  ASSERT_TRUE(db.has_value()) << to_string(db.error());
  EXPECT_EQ(bookkeeping(*db).size(), 4u);
  auto rows = queries::list_credentials(*db);
  ASSERT_TRUE(rows.has_value()) << to_string(rows.error());
  ASSERT_EQ(rows->size(), 1u);
  const auto& r = rows->front();
  EXPECT_FALSE(r.email || r.display_name || r.tenant_display_name || r.device_id);
  EXPECT_FALSE(r.is_default);
  EXPECT_EQ(r.status, CredentialStatus::Active);
}

TEST(Migrations, BookkeepingStatesThatStopTheOpen) {
  struct Case {
    const char* name;
    std::function<void(sqlite::Database&)> prepare;
    std::string error;
    std::size_t rows_after;  // bookkeeping rows left behind
  };
  const std::string table = migrations_table;
  const Case cases[] = {
      {"modified text",
       [&](sqlite::Database& db) {
         migrate_to(db, 1);
         // Version 3 recorded with the checksum of its text with LF line ends.
         ASSERT_TRUE(db.exec("INSERT INTO " + table + " VALUES (3, 'add multi credential fields', CURRENT_TIMESTAMP, 1, x'00', 1)"));
       },
       "migration 3 was previously applied but has been modified", 3},
      {"partially applied",
       [&](sqlite::Database& db) {
         migrate_to(db, 1);
         ASSERT_TRUE(db.exec("UPDATE " + table + " SET success = 0 WHERE version = 1"));
       },
       "migration 1 is partially applied; fix and remove row from `" + table + "` table", 1},
      {"script fails",
       [&](sqlite::Database& db) {
         migrate_to(db, 1);
         ASSERT_TRUE(db.exec("ALTER TABLE credentials ADD COLUMN cloud_proxy_url TEXT NOT NULL DEFAULT ''"));
       },
       "while executing migration 2: error returned from database: (code: 1) duplicate column name: cloud_proxy_url", 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto path = dir.path() / "local-proxy.db";
    {
      auto db = sqlite::Database::open(path.string());
      ASSERT_TRUE(db.has_value());
      c.prepare(*db);
    }
    auto opened = open_credential_db_blocking(path);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().kind, CredentialDbError::Kind::Migration) << c.name;
    EXPECT_EQ(to_string(opened.error()), c.error) << c.name;
    auto db = sqlite::Database::open(path.string());
    EXPECT_EQ(bookkeeping(*db).size(), c.rows_after) << c.name;
  }
  // In the modified case version 2 was applied before version 3 stopped the run.
}

TEST(Migrations, UnknownRecordedVersionIsIgnored) {
  TempDir dir;
  auto path = dir.path() / "local-proxy.db";
  {
    auto db = open_credential_db_blocking(path);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->exec(std::string("INSERT INTO ") + migrations_table + " VALUES (99, 'future', CURRENT_TIMESTAMP, 1, x'00', 1)"));
  }
  auto db = open_credential_db_blocking(path);
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(bookkeeping(*db).size(), 5u);
}

TEST(Migrations, PathFailuresAndBareNames) {
  TempDir dir;
  { std::ofstream(dir.path() / "plain") << "x"; }
  auto blocked = open_credential_db_blocking(dir.path() / "plain" / "local-proxy.db");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, CredentialDbError::Kind::Io);
  EXPECT_THAT(to_string(blocked.error()), ::testing::StartsWith("error communicating with database: "));

  std::string bad_utf8 = (dir.path() / "bad\xff.db").string();
  auto bad = open_credential_db_blocking(bad_utf8);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(to_string(bad.error()), "error communicating with database: filename passed to SQLite must be valid UTF-8");

  { std::ofstream(dir.path() / "junk.db") << std::string(4096, 'j'); }
  auto junk = open_credential_db_blocking(dir.path() / "junk.db");
  ASSERT_FALSE(junk.has_value());
  EXPECT_EQ(junk.error().kind, CredentialDbError::Kind::Sqlite);
  EXPECT_EQ(to_string(junk.error()), "error returned from database: (code: 26) file is not a database");

  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto bare = open_credential_db_blocking("bare.db");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "bare.db"));
}

// Several processes open the same new file at the same moment: all succeed, each migration is
// recorded once.
TEST(Migrations, ProcessesOpeningAFreshFileTogetherAllSucceed) {
  constexpr int rounds = 8, processes = 4;
  for (int round = 0; round < rounds; ++round) {
    TempDir dir;
    auto path = dir.path() / "fresh" / "local-proxy.db";
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> pids;
    for (int p = 0; p < processes; ++p) {
      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        char c;
        // Wait for the gate to open (the parent closes its end).
        while (::read(gate[0], &c, 1) > 0) {
        }
        auto db = open_credential_db_blocking(path);
        if (!db) {
          std::fprintf(stderr, "child failed: %s\n", to_string(db.error()).c_str());
          ::_exit(1);
        }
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
    auto db = sqlite::Database::open(path.string());
    ASSERT_TRUE(db.has_value());
    auto rows = bookkeeping(*db);
    ASSERT_EQ(rows.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rows[i].version, static_cast<std::int64_t>(i + 1));
  }
}

}  // namespace
}  // namespace qv_ai_storage
