#include "qnl_storage/kv_database.hpp"

#include <limits>

#include <fmt/core.h>

#include "qnl_storage/files.hpp"

namespace qnl_storage {

namespace {

std::unexpected<qnl_error::Error> sql_fail(sqlite::SqliteError e) { return std::unexpected(to_error(std::move(e))); }

bool is_memory_or_uri(const std::string& path) {
  return path.empty() || path == ":memory:" || path.starts_with("file:");
}

}  // namespace

std::optional<std::string> prefix_upper_bound(std::string_view prefix) {
  std::string bound(prefix);
  while (!bound.empty() && static_cast<unsigned char>(bound.back()) == 0xff) bound.pop_back();
  if (bound.empty()) return std::nullopt;
  bound.back() = static_cast<char>(static_cast<unsigned char>(bound.back()) + 1);
  return bound;
}

ListQuery build_list_query(const ListOptions& options) {
  ListQuery q;
  q.sql = "SELECT k";
  if (!options.keys_only) q.sql += ", v, ver";
  q.sql += " FROM kv WHERE 1=1";
  const std::string& prefix = options.prefix ? *options.prefix : std::string();
  if (!prefix.empty()) {
    q.upper = prefix_upper_bound(prefix);
    q.bind_prefix = true;
    if (q.upper) {
      q.sql += " AND k >= ? AND k < ?";
      q.bind_upper = true;
    } else {
      // Only 0xFF bytes: every key from the prefix on begins with it or sorts after all that
      // do; the rows read are checked against the prefix.
      q.sql += " AND k >= ?";
    }
  }
  if (options.start_after) {
    q.sql += " AND k > ?";
    q.bind_start_after = true;
  }
  q.sql += " ORDER BY k ASC LIMIT ?";
  return q;
}

Result<KvDatabase> KvDatabase::open(const std::string& path) {
  if (!is_memory_or_uri(path)) {
    if (auto ec = ensure_private_file(path)) {
      return std::unexpected(to_error(sqlite::SqliteError{14 /* SQLITE_CANTOPEN */, "unable to open database file: " + ec.message()}));
    }
  }
  auto db = sqlite::Database::open(path);
  if (!db) return sql_fail(std::move(db.error()));
  if (auto r = db->busy_timeout(kv_busy_timeout_ms); !r) return sql_fail(std::move(r.error()));
  // Several processes may open a new file at once; a few of these steps meet the others' locks
  // without SQLite's busy wait.
  const std::chrono::milliseconds patience(kv_busy_timeout_ms);
  for (const char* pragma : {"PRAGMA journal_mode='WAL'", "PRAGMA synchronous='NORMAL'"}) {
    auto r = sqlite::retry_busy([&]() -> sqlite::SqlResult<void> {
      auto st = db->prepare(pragma);
      if (!st) return std::unexpected(std::move(st.error()));
      return st->run();
    }, patience);
    if (!r) return sql_fail(std::move(r.error()));
  }
  if (auto r = sqlite::retry_busy([&] { return db->exec(std::string(kv_schema)); }, patience); !r) {
    return sql_fail(std::move(r.error()));
  }
  return KvDatabase(std::move(*db));
}

Result<sqlite::Statement*> KvDatabase::cached(sqlite::Statement& slot, std::string_view sql) {
  if (!slot.valid()) {
    auto st = db_.prepare(sql);
    if (!st) return sql_fail(std::move(st.error()));
    slot = std::move(*st);
  }
  return &slot;
}

Result<void> KvDatabase::put(std::string_view key, std::span<const std::uint8_t> value) {
  auto st = cached(put_, kv_put_sql);
  if (!st) return std::unexpected(std::move(st.error()));
  sqlite::Statement& s = **st;
  auto r = s.bind_text(1, key);
  if (r) r = s.bind_blob(2, value);
  if (r) r = s.run();
  s.reset();
  if (!r) return sql_fail(std::move(r.error()));
  return {};
}

Result<VersionedValue> KvDatabase::get(std::string_view key) {
  auto st = cached(get_, "SELECT v, ver FROM kv WHERE k=?1");
  if (!st) return std::unexpected(std::move(st.error()));
  sqlite::Statement& s = **st;
  struct Reset {
    sqlite::Statement& s;
    ~Reset() { s.reset(); }
  } reset{s};
  if (auto b = s.bind_text(1, key); !b) return sql_fail(std::move(b.error()));
  auto row = s.step();
  if (!row) return sql_fail(std::move(row.error()));
  if (!*row) return std::unexpected(to_error(KvError::not_found()));
  VersionedValue out;
  auto vt = s.column_type(0);
  if (vt != sqlite::ColumnType::Blob && vt != sqlite::ColumnType::Text) {
    return std::unexpected(to_error(KvError::backend("value in database is not a blob")));
  }
  auto bytes = s.column_blob(0);
  out.value.assign(bytes.begin(), bytes.end());
  if (s.column_type(1) != sqlite::ColumnType::Integer) {
    return std::unexpected(to_error(KvError::backend("version in database is not an integer")));
  }
  std::int64_t ver = s.column_int64(1);
  if (ver < 0) return std::unexpected(to_error(KvError::backend(fmt::format("negative version in database: {}", ver))));
  out.version = static_cast<std::uint64_t>(ver);
  return out;
}

Result<void> KvDatabase::remove(std::string_view key) {
  auto st = cached(delete_, "DELETE FROM kv WHERE k=?1");
  if (!st) return std::unexpected(std::move(st.error()));
  sqlite::Statement& s = **st;
  auto r = s.bind_text(1, key);
  if (r) r = s.run();
  s.reset();
  if (!r) return sql_fail(std::move(r.error()));
  return {};
}

Result<bool> KvDatabase::exists(std::string_view key) {
  auto st = cached(exists_, "SELECT 1 FROM kv WHERE k=?1");
  if (!st) return std::unexpected(std::move(st.error()));
  sqlite::Statement& s = **st;
  auto b = s.bind_text(1, key);
  if (!b) {
    s.reset();
    return sql_fail(std::move(b.error()));
  }
  auto r = s.step();
  s.reset();
  if (!r) return sql_fail(std::move(r.error()));
  return *r;
}

Result<void> KvDatabase::begin() {
  if (auto r = db_.exec("BEGIN IMMEDIATE"); !r) return sql_fail(std::move(r.error()));
  return {};
}

Result<void> KvDatabase::commit() {
  auto r = db_.exec("COMMIT");
  if (!r) {
    if (db_.in_transaction()) (void)db_.exec("ROLLBACK");
    return sql_fail(std::move(r.error()));
  }
  return {};
}

Result<void> KvDatabase::rollback() {
  auto r = db_.exec("ROLLBACK");
  if (!r) return sql_fail(std::move(r.error()));
  return {};
}

Result<void> KvDatabase::list(const ListOptions& options, const std::function<bool(KvEntry&&)>& sink) {
  ListQuery q = build_list_query(options);
  auto st = db_.prepare(q.sql);
  if (!st) return sql_fail(std::move(st.error()));
  sqlite::Statement& s = *st;
  int idx = 1;
  const std::string prefix = options.prefix.value_or(std::string());
  sqlite::SqlResult<void> b;
  if (q.bind_prefix) b = s.bind_text(idx++, prefix);
  if (b && q.bind_upper) b = s.bind_text(idx++, *q.upper);
  if (b && q.bind_start_after) b = s.bind_text(idx++, *options.start_after);
  // A limit beyond what SQLite can hold means no limit at all.
  std::size_t limit = options.limit.value_or(kv_default_list_limit);
  constexpr auto max_limit = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());
  if (b) b = s.bind_int64(idx++, static_cast<std::int64_t>(limit > max_limit ? max_limit : limit));
  if (!b) return sql_fail(std::move(b.error()));

  while (true) {
    auto row = s.step();
    if (!row) return sql_fail(std::move(row.error()));
    if (!*row) return {};
    if (s.column_type(0) != sqlite::ColumnType::Text) {
      return std::unexpected(to_error(KvError::backend("key in database is not text")));
    }
    KvEntry e;
    e.key = std::string(s.column_text(0));
    if (!prefix.empty() && !e.key.starts_with(prefix)) return {};
    if (!options.keys_only) {
      auto vt = s.column_type(1);
      if (vt != sqlite::ColumnType::Blob && vt != sqlite::ColumnType::Text) {
        return std::unexpected(to_error(KvError::backend(fmt::format("value of key {} is not a blob", e.key))));
      }
      if (s.column_type(2) != sqlite::ColumnType::Integer) {
        return std::unexpected(to_error(KvError::backend(fmt::format("version of key {} is not an integer", e.key))));
      }
      std::int64_t ver = s.column_int64(2);
      if (ver < 0) {
        return std::unexpected(to_error(KvError::backend(fmt::format("negative version in database: {}", ver))));
      }
      auto bytes = s.column_blob(1);
      e.value = VersionedValue{static_cast<std::uint64_t>(ver), Bytes(bytes.begin(), bytes.end())};
    }
    if (!sink(std::move(e))) return {};
  }
}

// ---- UTF-8 ----

std::optional<std::string> utf8_error(std::span<const std::uint8_t> b) {
  std::size_t i = 0, n = b.size();
  while (i < n) {
    std::uint8_t c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t need;
    std::uint8_t lo = 0x80, hi = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) {
      need = 1;
    } else if (c >= 0xe0 && c <= 0xef) {
      need = 2;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      need = 3;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    // Count the valid continuation bytes of this sequence.
    std::size_t good = 0;
    for (std::size_t k = 1; k <= need; ++k) {
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      std::uint8_t d = b[i + k];
      std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xbf;
      if (d < l || d > h) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good + 1, i);
      ++good;
    }
    i += need + 1;
  }
  return std::nullopt;
}

}  // namespace qnl_storage
