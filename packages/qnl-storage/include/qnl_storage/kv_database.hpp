#pragma once
// The synchronous core of the key-value store: one SQLite connection on a file (or in memory)
// holding the table `kv` (key text, value bytes, version kept by the store). The asynchronous
// store (kv_store.hpp) runs exactly these operations on the connection's own thread; on its own
// this class serves single-threaded tools and tests.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_storage/kv_error.hpp"
#include "qnl_storage/sqlite.hpp"

namespace qnl_storage {

using qnl_error::Result;
using Bytes = std::vector<std::uint8_t>;

// The exact text that creates the table and its index (SQLite keeps the table's text as it is).
inline constexpr std::string_view kv_schema =
    "CREATE TABLE IF NOT EXISTS kv (\n"
    "  k   TEXT PRIMARY KEY,\n"
    "  v   BLOB NOT NULL,\n"
    "  ver INTEGER DEFAULT 0\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS kv_prefix ON kv(k);\n";

// The write: a new key gets version 1, an existing one its version plus one, in one statement.
inline constexpr std::string_view kv_put_sql =
    "INSERT INTO kv (k, v, ver)\n"
    "                     VALUES (?1, ?2, COALESCE((SELECT ver FROM kv WHERE k=?1), 0)+1)\n"
    "                     ON CONFLICT(k) DO UPDATE SET v=excluded.v, ver=kv.ver+1";

inline constexpr int kv_busy_timeout_ms = 5000;
inline constexpr std::size_t kv_default_list_limit = 1000;

struct VersionedValue {
  std::optional<std::uint64_t> version;  // filled by reads; writes ignore it
  Bytes value;
  friend bool operator==(const VersionedValue&, const VersionedValue&) = default;
};

struct ListOptions {
  std::optional<std::string> prefix;       // only keys beginning with it (exact, byte-wise)
  std::optional<std::string> start_after;  // only keys sorting strictly after it
  std::optional<std::size_t> limit;        // at most this many entries; absent: 1000
  bool keys_only = false;                  // entries without values
};

struct KvEntry {
  std::string key;
  std::optional<VersionedValue> value;  // absent with keys_only
  friend bool operator==(const KvEntry&, const KvEntry&) = default;
};

// The smallest text sorting after every text that begins with `prefix` (byte-wise): trailing
// 0xFF bytes dropped and the last remaining byte raised by one. None for an empty prefix or one
// made only of 0xFF bytes. The bound need not be valid UTF-8: SQLite compares text byte-wise.
std::optional<std::string> prefix_upper_bound(std::string_view prefix);

// The SELECT text and whether each optional parameter is bound, for `options`.
struct ListQuery {
  std::string sql;
  bool bind_prefix = false;
  bool bind_upper = false;
  bool bind_start_after = false;
  std::optional<std::string> upper;
};
ListQuery build_list_query(const ListOptions& options);

// "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8 byte sequence from
// index {i}" for the first bad sequence of `bytes`; none when it is valid UTF-8.
std::optional<std::string> utf8_error(std::span<const std::uint8_t> bytes);

class KvDatabase {
 public:
  // Opens `path` (":memory:" for a private in-memory database): busy timeout 5 s, then
  // journal_mode WAL, synchronous NORMAL and the schema. A new file is created with mode 0600.
  // Failures are `ConnectionError`s.
  static Result<KvDatabase> open(const std::string& path);

  KvDatabase(KvDatabase&&) noexcept = default;
  KvDatabase& operator=(KvDatabase&&) noexcept = default;

  Result<void> put(std::string_view key, std::span<const std::uint8_t> value);
  // `KvError::NotFound` only when no row has the key; SQLite failures are `ConnectionError`s;
  // a version that is negative or not an integer is `KvError::Backend`.
  Result<VersionedValue> get(std::string_view key);
  Result<void> remove(std::string_view key);
  Result<bool> exists(std::string_view key);

  // BEGIN IMMEDIATE (takes the write lock now, waiting up to the busy timeout).
  Result<void> begin();
  // COMMIT; when it fails the transaction is rolled back, so the connection never stays in it.
  Result<void> commit();
  Result<void> rollback();
  bool in_transaction() const { return db_.in_transaction(); }

  // Hands each matching entry, in ascending key order, to `sink`; `sink` returns false to stop
  // early. A failure part-way is returned after the entries already handed over.
  Result<void> list(const ListOptions& options, const std::function<bool(KvEntry&&)>& sink);

  sqlite::Database& database() { return db_; }

 private:
  explicit KvDatabase(sqlite::Database db) : db_(std::move(db)) {}
  Result<sqlite::Statement*> cached(sqlite::Statement& slot, std::string_view sql);

  sqlite::Database db_;
  sqlite::Statement put_, get_, delete_, exists_;
};

}  // namespace qnl_storage
