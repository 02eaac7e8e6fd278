#pragma once
// A thin RAII wrapper of the SQLite C API: one database connection, its prepared statements and
// SQLite's failures as values. A connection is used by one thread at a time (the stores give
// each connection a thread of its own), so connections are opened without SQLite's mutex.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace qnl_storage::sqlite {

// A failure reported by SQLite: its extended result code and its message.
struct SqliteError {
  int code = 0;
  std::string message;

  // The primary result code (the low byte of the extended one).
  int primary() const { return code & 0xff; }
  bool is_busy() const { return primary() == 5 /* SQLITE_BUSY */ || primary() == 6 /* LOCKED */; }
  friend bool operator==(const SqliteError&, const SqliteError&) = default;
};

// "(code: {code}) {message}"
std::string to_string(const SqliteError& e);

template <class T>
using SqlResult = std::expected<T, SqliteError>;

enum class ColumnType { Integer = 1, Float = 2, Text = 3, Blob = 4, Null = 5 };

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  bool valid() const { return stmt_ != nullptr; }

  // Parameters are numbered from 1. Texts and blobs are copied by SQLite.
  SqlResult<void> bind_text(int index, std::string_view text);
  SqlResult<void> bind_blob(int index, std::span<const std::uint8_t> bytes);
  SqlResult<void> bind_int64(int index, std::int64_t value);
  SqlResult<void> bind_null(int index);

  // Advances: true when a row is available, false when the statement is done.
  SqlResult<bool> step();
  // Runs to completion, ignoring rows.
  SqlResult<void> run();
  // Makes the statement ready to run again and clears its bindings.
  void reset();

  int column_count() const;
  std::string_view column_name(int index) const;
  // The index of the result column named `name`, or -1.
  int column_index(std::string_view name) const;
  ColumnType column_type(int index) const;
  std::int64_t column_int64(int index) const;
  // Valid until the next step, reset or conversion of the same column.
  std::string_view column_text(int index) const;
  std::span<const std::uint8_t> column_blob(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Database;
  explicit Statement(sqlite3_stmt* s) : stmt_(s) {}
  SqliteError error(int rc) const;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  // Opens read-write, creating the file when missing, accepting URI file names, without
  // SQLite's mutex. The path ":memory:" gives a private in-memory database.
  static SqlResult<Database> open(const std::string& path, bool private_cache = false);

  Database() = default;
  Database(Database&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  bool valid() const { return db_ != nullptr; }
  void close();

  SqlResult<void> busy_timeout(int milliseconds);
  // Runs every statement of `sql` in order; rows are ignored.
  SqlResult<void> exec(const std::string& sql);
  // Prepares the first statement of `sql`.
  SqlResult<Statement> prepare(std::string_view sql) const;

  // True between BEGIN and COMMIT/ROLLBACK.
  bool in_transaction() const;
  // Rows changed by the last INSERT, UPDATE or DELETE.
  std::int64_t changes() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  SqliteError error(int rc) const;
  sqlite3* db_ = nullptr;
};

// Runs `step` again while it fails with SQLite's busy or locked code, for up to `timeout`. For
// the few statements for which SQLite reports a lock at once instead of waiting for it (for
// example switching a new file to WAL while another process does the same).
template <class Step>
auto retry_busy(Step step, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    auto r = step();
    if (r || !r.error().is_busy() || std::chrono::steady_clock::now() >= deadline) return r;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(50)) pause *= 2;
  }
}

}  // namespace qnl_storage::sqlite
