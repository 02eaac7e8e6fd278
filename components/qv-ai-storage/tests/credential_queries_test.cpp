// The statements over `credentials` and the conversion of rows.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "proxy_utils/log.hpp"
#include "proxy_utils/logging.hpp"
#include "qv_ai_storage/credential_queries.hpp"
#include "test_support.hpp"

namespace qv_ai_storage {
namespace {

using testing::sample_row;
using testing::TempDir;
using testing::uuid;

class CredentialQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_credential_db_blocking(dir_.path() / "local-proxy.db");
    ASSERT_TRUE(opened.has_value()) << to_string(opened.error());
    db_.emplace(std::move(*opened));
  }
  sqlite::Database& db() { return *db_; }
  std::string stored(const std::string& column, const qnl_wire::Uuid& id) {
    auto st = db().prepare("SELECT " + column + " FROM credentials WHERE id = ?1");
    EXPECT_TRUE(st && st->bind_text(1, qnl_wire::format_uuid(id)) && st->step().value_or(false));
    return std::string(st->column_text(0));
  }
  void insert(const CredentialRow& r) { ASSERT_TRUE(queries::insert_credential(db(), r).has_value()); }
  std::vector<bool> defaults(const std::string& url) {
    auto rows = queries::list_credentials_for_proxy(db(), url);
    EXPECT_TRUE(rows.has_value());
    std::vector<bool> out;
    for (const auto& r : *rows) out.push_back(r.is_default);
    return out;
  }

  TempDir dir_;
  std::optional<sqlite::Database> db_;
};

TEST_F(CredentialQueries, InsertedRowReadsBackEqual) {
  auto row = sample_row(1);
  row.environment = "ignored";
  auto returned = queries::insert_credential(db(), row);
  ASSERT_TRUE(returned.has_value()) << to_string(returned.error());
  row.environment.clear();
  EXPECT_EQ(*returned, row);
  auto got = queries::get_credential(db(), row.id);
  ASSERT_TRUE(got.has_value());
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, row);
  EXPECT_EQ(stored("id", row.id), "00000000-0000-4000-8000-000000000001");
  EXPECT_EQ(stored("status", row.id), "active");
  EXPECT_EQ(stored("enrolled_via", row.id), "token");
  EXPECT_EQ(stored("typeof(tenant_display_name)", row.id), "null");

  auto missing = queries::get_credential(db(), uuid("99999999-0000-4000-8000-000000000000"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  auto dup = queries::insert_credential(db(), row);
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().kind, StorageError::Kind::Other);
  EXPECT_EQ(to_string(dup.error()), "UNIQUE constraint failed: credentials.id");
}

TEST_F(CredentialQueries, EnrolledAtTextForms) {
  struct Case {
    std::uint32_t nanos;
    const char* text;
  };
  const Case cases[] = {
      {0, "2026-01-02T03:04:05+00:00"},
      {250'000'000, "2026-01-02T03:04:05.250+00:00"},
      {1'000, "2026-01-02T03:04:05.000001+00:00"},
      {1, "2026-01-02T03:04:05.000000001+00:00"},
  };
  int n = 10;
  for (const auto& c : cases) {
    auto row = sample_row(n++);
    row.enrolled_at = qnl_wire::from_civil(2026, 1, 2, 3, 4, 5, c.nanos);
    insert(row);
    EXPECT_EQ(stored("enrolled_at", row.id), c.text);
    EXPECT_EQ(queries::get_credential(db(), row.id).value()->enrolled_at, row.enrolled_at);
  }
  // SQLite's own forms read back too.
  struct Parsed {
    const char* text;
    qnl_wire::UtcTimestamp at;
  };
  const Parsed parsed[] = {
      {"2025-06-07 08:09", qnl_wire::from_civil(2025, 6, 7, 8, 9, 0, 0)},
      {"2025-06-07 08:09:10", qnl_wire::from_civil(2025, 6, 7, 8, 9, 10, 0)},
      {"2025-06-07T08:09:10.5Z", qnl_wire::from_civil(2025, 6, 7, 8, 9, 10, 500'000'000)},
      {"2025-06-07T10:09:10+02:00", qnl_wire::from_civil(2025, 6, 7, 8, 9, 10, 0)},
  };
  for (const auto& p : parsed) EXPECT_EQ(parse_enrolled_at(p.text).value(), p.at) << p.text;
  for (const char* bad : {"", "2025-13-01 00:00", "2025-02-30 00:00", "yesterday", "2025-06-07 08:09:10 junk"}) {
    EXPECT_FALSE(parse_enrolled_at(bad).has_value()) << bad;
  }
}

TEST_F(CredentialQueries, ListsAreNewestFirstAndUrlsMatchExactly) {
  insert(sample_row(1, "https://a.example"));
  insert(sample_row(3, "https://a.example"));
  insert(sample_row(2, "https://b.example"));
  auto all = queries::list_credentials(db());
  ASSERT_TRUE(all.has_value());
  std::vector<std::string> ids;
  for (const auto& r : *all) ids.push_back(qnl_wire::format_uuid(r.id).substr(24));
  EXPECT_EQ(ids, (std::vector<std::string>{"000000000003", "000000000002", "000000000001"}));
  EXPECT_EQ(queries::list_credentials_for_proxy(db(), "https://a.example")->size(), 2u);
  EXPECT_TRUE(queries::list_credentials_for_proxy(db(), "https://a.example/")->empty());
  EXPECT_TRUE(queries::list_credentials_for_proxy(db(), "https://A.example")->empty());
}

TEST_F(CredentialQueries, DefaultMovesWithinOneUrl) {
  const std::string url = "https://a.example";
  auto r1 = sample_row(1, url), r2 = sample_row(2, url), r3 = sample_row(3, url), other = sample_row(4, "https://b.example");
  r1.is_default = true;
  other.is_default = true;
  for (const auto& r : {r1, r2, r3, other}) insert(r);

  ASSERT_TRUE(queries::set_default_credential(db(), url, r2.id).has_value());
  EXPECT_EQ(defaults(url), (std::vector<bool>{false, true, false}));  // newest first: r3, r2, r1
  EXPECT_EQ(defaults("https://b.example"), std::vector<bool>{true});

  // The row that already is the default stays the only one.
  ASSERT_TRUE(queries::set_default_credential(db(), url, r2.id).has_value());
  EXPECT_EQ(defaults(url), (std::vector<bool>{false, true, false}));

  // An id of another URL: NotFound, and the previous default is still marked.
  auto wrong = queries::set_default_credential(db(), url, other.id);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, StorageError::Kind::NotFound);
  EXPECT_EQ(to_string(wrong.error()), "resource not found");
  EXPECT_EQ(defaults(url), (std::vector<bool>{false, true, false}));
  EXPECT_FALSE(db().in_transaction());

  // Deleting the default promotes nobody.
  EXPECT_TRUE(queries::delete_credential(db(), r2.id).value());
  EXPECT_FALSE(queries::delete_credential(db(), r2.id).value());
  EXPECT_EQ(defaults(url), (std::vector<bool>{false, false}));
}

TEST_F(CredentialQueries, RowsThatDoNotConvertFailTheReadAndBothLists) {
  struct Case {
    const char* name;
    const char* column;
    const char* value;  // SQL literal
    std::string error;
  };
  const Case cases[] = {
      {"capitalised status", "status", "'Active'", "Matching variant not found"},
      {"unknown enrolled_via", "enrolled_via", "'password'", "Matching variant not found"},
      {"capitalised enrolled_via", "enrolled_via", "'Oauth'", "Matching variant not found"},
      {"enrolled_via with a trailing blank", "enrolled_via", "'oauth '", "Matching variant not found"},
      {"empty device id", "device_id", "''", ""},
      {"bad key id", "private_key_id", "'no-scheme'", "missing scheme (expected <scheme>://)"},
      {"empty opaque key id", "private_key_id", "'tpm://'", "empty opaque part after scheme"},
      {"null is_default type", "is_default", "'yes'",
       "error occurred while decoding column \"is_default\": mismatched types; expected INTEGER, found TEXT"},
  };
  for (const auto& c : cases) {
    auto row = sample_row(1);
    ASSERT_TRUE(db().exec("DELETE FROM credentials"));
    insert(row);
    ASSERT_TRUE(db().exec(std::string("UPDATE credentials SET ") + c.column + " = " + c.value));
    auto got = queries::get_credential(db(), row.id);
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().kind, StorageError::Kind::Other) << c.name;
    if (!c.error.empty()) {
      EXPECT_EQ(to_string(got.error()), c.error) << c.name;
    }
    EXPECT_FALSE(queries::list_credentials(db()).has_value()) << c.name;
    EXPECT_FALSE(queries::list_credentials_for_proxy(db(), row.cloud_proxy_url).has_value()) << c.name;
  }
}

TEST_F(CredentialQueries, UpperCaseIdReadsButIsNotFoundById) {
  auto row = sample_row(1);
  row.id = uuid("ABCDEF00-0000-4000-8000-000000000001");
  insert(row);
  ASSERT_TRUE(db().exec("UPDATE credentials SET id = upper(id)"));
  auto all = queries::list_credentials(db());
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().id, row.id);
  EXPECT_FALSE(queries::get_credential(db(), row.id).value().has_value());
  EXPECT_FALSE(queries::delete_credential(db(), row.id).value());
  // A NULL device id reads as absent.
  ASSERT_TRUE(db().exec("UPDATE credentials SET device_id = NULL"));
  EXPECT_FALSE(queries::list_credentials(db())->front().device_id.has_value());
}

// Captures the events that pass the filter.
class CaptureSink : public proxy_utils::log::Sink {
 public:
  void write(const proxy_utils::log::Event& e) override {
    std::lock_guard lock(mutex);
    events.push_back(e);
  }
  std::mutex mutex;
  std::vector<proxy_utils::log::Event> events;
};

std::string text_field(const proxy_utils::log::Event& e, std::string_view name) {
  for (const auto& f : e.fields) {
    if (f.name == name) {
      if (const auto* s = std::get_if<std::string>(&f.value)) return *s;
    }
  }
  return {};
}

TEST_F(CredentialQueries, StatementsAreLoggedAtDebugLevel) {
  auto sink = std::make_shared<CaptureSink>();
  proxy_utils::LogSinks sinks;
  sinks.sinks.push_back(sink);
  ASSERT_TRUE(proxy_utils::install_logging(std::move(sinks), "qv_ai_storage=debug").has_value());
  insert(sample_row(1));
  std::lock_guard lock(sink->mutex);
  ASSERT_FALSE(sink->events.empty());
  const auto& e = sink->events.back();
  EXPECT_EQ(e.level, proxy_utils::log::Level::Debug);
  EXPECT_EQ(e.target, "qv_ai_storage::db");
  EXPECT_THAT(text_field(e, "db.statement"), ::testing::StartsWith("INSERT INTO credentials ( id, user_id,"));
}

TEST(StorageErrors, TextsAndDriverConversion) {
  using K = StorageError::Kind;
  EXPECT_EQ(to_string(StorageError{K::UniqueViolation, "m"}), "unique constraint violated: m");
  EXPECT_EQ(to_string(StorageError{K::Serialization, "m"}), "serialization failed: m");
  EXPECT_EQ(to_string(StorageError{K::Other, "just this"}), "just this");
  auto sq = [](int code) { return CredentialDbError::from(sqlite::SqliteError{code, "msg"}); };
  EXPECT_EQ(storage_error_from_driver(sq(2067)), (StorageError{K::UniqueViolation, "msg"}));
  EXPECT_EQ(storage_error_from_driver(sq(787)), (StorageError{K::ForeignKeyViolation, "msg"}));
  EXPECT_EQ(storage_error_from_driver(sq(1555)), (StorageError{K::Other, "msg"}));
  EXPECT_EQ(storage_error_from_driver(CredentialDbError::of(CredentialDbError::Kind::PoolTimeout)),
            (StorageError{K::Other, "pool timed out while waiting for an open connection"}));
  EXPECT_EQ(to_string(CredentialDbError::no_column("x")), "no column found for name: x");
}

}  // namespace
}  // namespace qv_ai_storage
