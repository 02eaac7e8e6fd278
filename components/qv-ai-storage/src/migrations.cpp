#include "qv_ai_storage/migrations.hpp"

#include <chrono>
#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "statement_log.hpp"

namespace qv_ai_storage {

namespace sqlite = qnl_storage::sqlite;

namespace {

constexpr std::string_view migration_1 =
    "CREATE TABLE IF NOT EXISTS credentials (\r\n"
    "    id TEXT PRIMARY KEY,\r\n"
    "    user_id TEXT NOT NULL,\r\n"
    "    tenant_id TEXT NOT NULL,\r\n"
    "    private_key_id TEXT NOT NULL,\r\n"
    "    status TEXT NOT NULL DEFAULT 'active',\r\n"
    "    enrolled_via TEXT NOT NULL,\r\n"
    "    enrolled_at TEXT NOT NULL\r\n"
    ");\r\n"
    "\r\n"
    "CREATE INDEX IF NOT EXISTS idx_credentials_status\r\n"
    "    ON credentials (status);\r\n"
    "\r\n"
    "CREATE INDEX IF NOT EXISTS idx_credentials_user_id\r\n"
    "    ON credentials (user_id);\r\n";

constexpr std::string_view migration_2 =
    "ALTER TABLE credentials\r\n"
    "    ADD COLUMN cloud_proxy_url TEXT NOT NULL DEFAULT '';\r\n"
    "\r\n"
    "CREATE INDEX IF NOT EXISTS idx_credentials_cloud_proxy_url\r\n"
    "    ON credentials (cloud_proxy_url);\r\n";

constexpr std::string_view migration_3 =
    "ALTER TABLE credentials ADD COLUMN email TEXT;\r\n"
    "ALTER TABLE credentials ADD COLUMN display_name TEXT;\r\n"
    "ALTER TABLE credentials ADD COLUMN tenant_display_name TEXT;\r\n"
    "ALTER TABLE credentials\r\n"
    "    ADD COLUMN is_default INTEGER NOT NULL DEFAULT 0;\r\n";

constexpr std::string_view migration_4 = "ALTER TABLE credentials ADD COLUMN device_id TEXT;\r\n";

constexpr SchemaMigration migrations[] = {
    {1, "create credentials", migration_1,
     {0xa4, 0x6b, 0x51, 0x07, 0x57, 0xf3, 0xd5, 0x09, 0x4b, 0xf4, 0x11, 0xf3, 0xa0, 0x66, 0x9f, 0x23,
      0x4a, 0x94, 0x2a, 0xde, 0x0f, 0x4f, 0x3d, 0x06, 0x56, 0x7f, 0x05, 0xbf, 0xd6, 0x9c, 0x8e, 0xb5,
      0x71, 0x7b, 0x9d, 0x82, 0x71, 0x91, 0xf6, 0x73, 0x32, 0x5a, 0xe5, 0xa7, 0xda, 0x06, 0x47, 0x5b}},
    {2, "add cloud proxy url", migration_2,
     {0x1d, 0x15, 0xe7, 0x8d, 0x3c, 0x75, 0xfc, 0xd0, 0xa6, 0xc3, 0x14, 0x40, 0xec, 0xeb, 0x36, 0x7a,
      0xec, 0x1d, 0x3d, 0xe7, 0x7e, 0xec, 0x6b, 0x07, 0x8b, 0x9d, 0xe7, 0x46, 0x1e, 0x03, 0x0e, 0xf7,
      0xf7, 0x58, 0x6e, 0xf8, 0x41, 0xab, 0x98, 0xc3, 0x14, 0x06, 0xc7, 0xe6, 0x48, 0xc0, 0xc9, 0xe6}},
    {3, "add multi credential fields", migration_3,
     {0x94, 0xfa, 0x60, 0xf7, 0x12, 0x8e, 0xfe, 0xc3, 0x3c, 0x2e, 0xdb, 0xec, 0xe5, 0x1f, 0x11, 0xc7,
      0x48, 0x9c, 0x68, 0x11, 0x7f, 0x69, 0xe4, 0xa1, 0xd5, 0xa2, 0x19, 0xa2, 0x44, 0xf2, 0xcf, 0xbe,
      0x03, 0xeb, 0x6e, 0x41, 0x3a, 0x22, 0x4a, 0x09, 0x82, 0xe3, 0xab, 0x91, 0xfb, 0x1d, 0xe1, 0x4d}},
    {4, "add device id", migration_4,
     {0xb7, 0x1d, 0x25, 0xcc, 0x30, 0xf9, 0x63, 0xd1, 0x94, 0xd5, 0x96, 0x64, 0x5b, 0x39, 0x27, 0xe0,
      0x53, 0x5a, 0xf2, 0x0a, 0x53, 0x81, 0xf9, 0x07, 0x00, 0xb3, 0xe3, 0x44, 0x0d, 0xab, 0xe6, 0x42,
      0x0a, 0xa1, 0x29, 0x55, 0x76, 0x15, 0x37, 0x7c, 0x82, 0xcc, 0x75, 0xf2, 0x83, 0x7d, 0x50, 0xc0}},
};

std::string driver_text(sqlite::SqliteError e) { return to_string(CredentialDbError::from(std::move(e))); }

std::unexpected<MigrationError> bookkeeping(sqlite::SqliteError e) {
  return std::unexpected(MigrationError{MigrationError::Kind::Bookkeeping, 0, driver_text(std::move(e))});
}

bool same_checksum(std::span<const std::uint8_t> stored, const std::array<std::uint8_t, 48>& embedded) {
  return stored.size() == embedded.size() && std::equal(stored.begin(), stored.end(), embedded.begin());
}

// Ends an open transaction, ignoring the outcome (used on the way out of a failure).
void rollback(sqlite::Database& db) {
  if (db.in_transaction()) (void)db.exec("ROLLBACK");
}

// The checksum recorded for `version`, if any.
sqlite::SqlResult<std::optional<std::vector<std::uint8_t>>> recorded(sqlite::Database& db, std::int64_t version) {
  auto st = db.prepare(fmt::format("SELECT checksum FROM {} WHERE version = ?1", migrations_table));
  if (!st) return std::unexpected(std::move(st.error()));
  if (auto b = st->bind_int64(1, version); !b) return std::unexpected(std::move(b.error()));
  auto row = st->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::vector<std::uint8_t>>();
  auto blob = st->column_blob(0);
  return std::optional<std::vector<std::uint8_t>>(std::vector<std::uint8_t>(blob.begin(), blob.end()));
}

std::expected<void, MigrationError> apply(sqlite::Database& db, const SchemaMigration& m) {
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return bookkeeping(std::move(r.error()));
  // Another process may have applied it between our first look and our write lock.
  auto again = recorded(db, m.version);
  if (!again) {
    rollback(db);
    return bookkeeping(std::move(again.error()));
  }
  if (*again) {
    rollback(db);
    if (!same_checksum(**again, m.checksum)) {
      return std::unexpected(MigrationError{MigrationError::Kind::Modified, m.version, {}});
    }
    return {};
  }
  auto start = std::chrono::steady_clock::now();
  detail::StatementTimer script_timer(m.sql);
  if (auto r = db.exec(std::string(m.sql)); !r) {
    rollback(db);
    return std::unexpected(MigrationError{MigrationError::Kind::Script, m.version, driver_text(std::move(r.error()))});
  }
  auto ins = db.prepare(fmt::format(
      "INSERT INTO {} ( version, description, success, checksum, execution_time )\nVALUES ( ?1, ?2, TRUE, ?3, -1 )",
      migrations_table));
  sqlite::SqlResult<void> done;
  if (!ins) {
    done = std::unexpected(std::move(ins.error()));
  } else {
    done = ins->bind_int64(1, m.version);
    if (done) done = ins->bind_text(2, m.description);
    if (done) done = ins->bind_blob(3, m.checksum);
    if (done) done = ins->run();
  }
  if (done) script_timer.done(0, 0);
  if (done) done = db.exec("COMMIT");
  if (!done) {
    rollback(db);
    return bookkeeping(std::move(done.error()));
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
  auto upd = db.prepare(fmt::format("UPDATE {}\nSET execution_time = ?1\nWHERE version = ?2", migrations_table));
  if (!upd) return bookkeeping(std::move(upd.error()));
  sqlite::SqlResult<void> u = upd->bind_int64(1, static_cast<std::int64_t>(elapsed));
  if (u) u = upd->bind_int64(2, m.version);
  if (u) u = upd->run();
  if (!u) return bookkeeping(std::move(u.error()));
  return {};
}

}  // namespace

std::span<const SchemaMigration> embedded_migrations() { return migrations; }

std::expected<void, MigrationError> run_migrations(sqlite::Database& db) {
  const std::string create = fmt::format(
      "CREATE TABLE IF NOT EXISTS {} (\n"
      "    version BIGINT PRIMARY KEY,\n"
      "    description TEXT NOT NULL,\n"
      "    installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
      "    success BOOLEAN NOT NULL,\n"
      "    checksum BLOB NOT NULL,\n"
      "    execution_time BIGINT NOT NULL\n"
      ");",
      migrations_table);
  // Under the write lock, so that two processes creating it at once wait for each other.
  if (auto r = db.exec("BEGIN IMMEDIATE"); !r) return bookkeeping(std::move(r.error()));
  auto made = db.exec(create);
  if (made) made = db.exec("COMMIT");
  if (!made) {
    rollback(db);
    return bookkeeping(std::move(made.error()));
  }

  {
    auto dirty = db.prepare(fmt::format("SELECT version FROM {} WHERE success = false ORDER BY version LIMIT 1", migrations_table));
    if (!dirty) return bookkeeping(std::move(dirty.error()));
    auto row = dirty->step();
    if (!row) return bookkeeping(std::move(row.error()));
    if (*row) return std::unexpected(MigrationError{MigrationError::Kind::PartiallyApplied, dirty->column_int64(0), {}});
  }

  std::map<std::int64_t, std::vector<std::uint8_t>> applied;
  {
    auto list = db.prepare(fmt::format("SELECT version, checksum FROM {} ORDER BY version", migrations_table));
    if (!list) return bookkeeping(std::move(list.error()));
    while (true) {
      auto row = list->step();
      if (!row) return bookkeeping(std::move(row.error()));
      if (!*row) break;
      auto blob = list->column_blob(1);
      applied[list->column_int64(0)] = std::vector<std::uint8_t>(blob.begin(), blob.end());
    }
  }

  for (const auto& m : embedded_migrations()) {
    if (auto it = applied.find(m.version); it != applied.end()) {
      if (!same_checksum(it->second, m.checksum)) {
        return std::unexpected(MigrationError{MigrationError::Kind::Modified, m.version, {}});
      }
      continue;
    }
    if (auto r = apply(db, m); !r) return r;
  }
  return {};
}

}  // namespace qv_ai_storage
