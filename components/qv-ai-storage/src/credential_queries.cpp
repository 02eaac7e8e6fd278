#include "qv_ai_storage/credential_queries.hpp"

#include "qnl_platform/private_files.hpp"
#include "qnl_storage/files.hpp"
#include "qnl_storage/kv_database.hpp"
#include "qv_ai_storage/migrations.hpp"
#include "statement_log.hpp"

namespace qv_ai_storage {

namespace {

constexpr std::string_view select_columns = R"(
            SELECT id,
                   user_id,
                   tenant_id,
                   private_key_id,
                   status,
                   enrolled_via,
                   enrolled_at,
                   cloud_proxy_url,
                   email,
                   display_name,
                   tenant_display_name,
                   is_default,
                   device_id
            FROM credentials)";

const std::string get_sql = std::string(select_columns) + R"(
            WHERE id = ?
            )";
const std::string list_sql = std::string(select_columns) + R"(
            ORDER BY enrolled_at DESC
            )";
const std::string list_for_proxy_sql = std::string(select_columns) + R"(
            WHERE cloud_proxy_url = ?
            ORDER BY enrolled_at DESC
            )";
constexpr std::string_view delete_sql = R"(
            DELETE FROM credentials
            WHERE id = ?
            )";
constexpr std::string_view insert_sql = R"(
            INSERT INTO credentials (
                id,
                user_id,
                tenant_id,
                private_key_id,
                status,
                enrolled_via,
                enrolled_at,
                cloud_proxy_url,
                email,
                display_name,
                tenant_display_name,
                is_default,
                device_id
            )
            VALUES (
                ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?
            )
            RETURNING id,
                      user_id,
                      tenant_id,
                      private_key_id,
                      status,
                      enrolled_via,
                      enrolled_at,
                      cloud_proxy_url,
                      email,
                      display_name,
                      tenant_display_name,
                      is_default,
                      device_id
            )";
constexpr std::string_view clear_default_sql = R"(
            UPDATE credentials
            SET is_default = 0
            WHERE cloud_proxy_url = ?
            )";
constexpr std::string_view set_default_sql = R"(
            UPDATE credentials
            SET is_default = 1
            WHERE id = ?
            AND cloud_proxy_url = ?
            )";

std::unexpected<StorageError> driver(CredentialDbError e) { return std::unexpected(storage_error_from_driver(e)); }
std::unexpected<StorageError> driver(sqlite::SqliteError e) { return driver(CredentialDbError::from(std::move(e))); }

std::string_view type_name(sqlite::ColumnType t) {
  switch (t) {
    case sqlite::ColumnType::Integer: return "INTEGER";
    case sqlite::ColumnType::Float: return "REAL";
    case sqlite::ColumnType::Text: return "TEXT";
    case sqlite::ColumnType::Blob: return "BLOB";
    case sqlite::ColumnType::Null: return "NULL";
  }
  return "?";
}

// Reads the column `name` with `read(index)`, which may fail with a decoding text.
template <class T, class Read>
std::expected<T, CredentialDbError> column(const sqlite::Statement& row, std::string_view name, Read read) {
  int index = row.column_index(name);
  if (index < 0) return std::unexpected(CredentialDbError::no_column(std::string(name)));
  std::expected<T, std::string> v = read(index);
  if (!v) return std::unexpected(CredentialDbError::column_decode(std::string(name), std::move(v.error())));
  return std::move(*v);
}

auto text_reader(const sqlite::Statement& row) {
  return [&row](int i) -> std::expected<std::string, std::string> {
    auto t = row.column_type(i);
    if (t == sqlite::ColumnType::Null) return std::unexpected(std::string("unexpected null; try decoding as an optional"));
    if (t != sqlite::ColumnType::Text) {
      return std::unexpected("mismatched types; expected TEXT, found " + std::string(type_name(t)));
    }
    return std::string(row.column_text(i));
  };
}

auto optional_text_reader(const sqlite::Statement& row) {
  return [&row](int i) -> std::expected<std::optional<std::string>, std::string> {
    auto t = row.column_type(i);
    if (t == sqlite::ColumnType::Null) return std::optional<std::string>();
    if (t != sqlite::ColumnType::Text) {
      return std::unexpected("mismatched types; expected TEXT, found " + std::string(type_name(t)));
    }
    return std::optional<std::string>(std::string(row.column_text(i)));
  };
}

// Binds `params` (text, or NULL for an absent one) in order and collects every row's columns.
StorageResult<std::vector<CredentialColumns>> fetch(sqlite::Database& db, std::string_view sql,
                                                    std::initializer_list<std::optional<std::string_view>> params) {
  detail::StatementTimer timer(sql);
  auto st = db.prepare(sql);
  if (!st) return driver(std::move(st.error()));
  int i = 1;
  for (const auto& p : params) {
    auto b = p ? st->bind_text(i, *p) : st->bind_null(i);
    if (!b) return driver(std::move(b.error()));
    ++i;
  }
  std::vector<CredentialColumns> rows;
  while (true) {
    auto r = st->step();
    if (!r) return driver(std::move(r.error()));
    if (!*r) break;
    auto cols = credential_row_columns(*st);
    if (!cols) return driver(std::move(cols.error()));
    rows.push_back(std::move(*cols));
  }
  timer.done(0, rows.size());
  return rows;
}

StorageResult<std::vector<CredentialRow>> map_all(std::vector<CredentialColumns> rows) {
  std::vector<CredentialRow> out;
  out.reserve(rows.size());
  for (auto& c : rows) {
    auto m = map_credential_row(std::move(c));
    if (!m) return std::unexpected(std::move(m.error()));
    out.push_back(std::move(*m));
  }
  return out;
}

std::unexpected<StorageError> other(std::string m) { return std::unexpected(StorageError::other(std::move(m))); }

}  // namespace

std::expected<sqlite::Database, CredentialDbError> connect_credential_db(const std::filesystem::path& path) {
  const std::string& name = path.native();
  if (name.find('\0') != std::string::npos) {
    return std::unexpected(CredentialDbError::io("filename passed to SQLite must not contain nul bytes"));
  }
  if (qnl_storage::utf8_error(std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size()))) {
    return std::unexpected(CredentialDbError::io("filename passed to SQLite must be valid UTF-8"));
  }
  if (!name.starts_with("file:") && name != ":memory:") {
    if (auto ec = qnl_storage::ensure_private_file(path)) return std::unexpected(CredentialDbError::io(ec.message()));
  }
  auto db = sqlite::Database::open(name, /*private_cache=*/true);
  if (!db) return std::unexpected(CredentialDbError::from(std::move(db.error())));
  if (auto r = db->busy_timeout(credential_db_busy_timeout_ms); !r) {
    return std::unexpected(CredentialDbError::from(std::move(r.error())));
  }
  // Several processes may open a new file at once: switching it to WAL can meet their locks
  // without SQLite's busy wait.
  auto pragmas = qnl_storage::sqlite::retry_busy([&] { return db->exec(std::string(credential_db_pragmas)); },
                                                 std::chrono::milliseconds(credential_db_busy_timeout_ms));
  if (auto& r = pragmas; !r) {
    return std::unexpected(CredentialDbError::from(std::move(r.error())));
  }
  return std::move(*db);
}

std::expected<sqlite::Database, CredentialDbError> open_credential_db_blocking(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    if (auto ec = qnl_platform::create_private_dirs(parent)) return std::unexpected(CredentialDbError::io(ec.message()));
  }
  auto db = connect_credential_db(path);
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto m = run_migrations(*db); !m) return std::unexpected(CredentialDbError::from(std::move(m.error())));
  return std::move(*db);
}

std::expected<CredentialColumns, CredentialDbError> credential_row_columns(const sqlite::Statement& row) {
  CredentialColumns c;
  auto text = text_reader(row);
  auto opt = optional_text_reader(row);
  std::string* texts[] = {&c.id, &c.user_id, &c.tenant_id, &c.private_key_id, &c.status, &c.enrolled_via};
  const char* text_names[] = {"id", "user_id", "tenant_id", "private_key_id", "status", "enrolled_via"};
  for (std::size_t i = 0; i < 6; ++i) {
    auto v = column<std::string>(row, text_names[i], text);
    if (!v) return std::unexpected(std::move(v.error()));
    *texts[i] = std::move(*v);
  }
  auto at = column<qnl_wire::UtcTimestamp>(row, "enrolled_at", [&](int i) -> std::expected<qnl_wire::UtcTimestamp, std::string> {
    auto t = text(i);
    if (!t) return std::unexpected(std::move(t.error()));
    return parse_enrolled_at(*t);
  });
  if (!at) return std::unexpected(std::move(at.error()));
  c.enrolled_at = *at;
  auto url = column<std::string>(row, "cloud_proxy_url", text);
  if (!url) return std::unexpected(std::move(url.error()));
  c.cloud_proxy_url = std::move(*url);
  std::optional<std::string>* opts[] = {&c.email, &c.display_name, &c.tenant_display_name};
  const char* opt_names[] = {"email", "display_name", "tenant_display_name"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto v = column<std::optional<std::string>>(row, opt_names[i], opt);
    if (!v) return std::unexpected(std::move(v.error()));
    *opts[i] = std::move(*v);
  }
  auto def = column<bool>(row, "is_default", [&](int i) -> std::expected<bool, std::string> {
    auto t = row.column_type(i);
    if (t != sqlite::ColumnType::Integer) {
      return std::unexpected("mismatched types; expected INTEGER, found " + std::string(type_name(t)));
    }
    return row.column_int64(i) != 0;
  });
  if (!def) return std::unexpected(std::move(def.error()));
  c.is_default = *def;
  auto dev = column<std::optional<std::string>>(row, "device_id", opt);
  if (!dev) return std::unexpected(std::move(dev.error()));
  c.device_id = std::move(*dev);
  return c;
}

StorageResult<CredentialRow> map_credential_row(CredentialColumns c) {
  CredentialRow row;
  for (auto [text, out] : {std::pair{&c.id, &row.id}, {&c.user_id, &row.user_id}, {&c.tenant_id, &row.tenant_id}}) {
    auto u = qnl_wire::parse_uuid(*text);
    if (!u) return other(std::move(u.error()));
    *out = *u;
  }
  if (c.device_id) {
    auto u = qnl_wire::parse_uuid(*c.device_id);
    if (!u) return other(std::move(u.error()));
    row.device_id = *u;
  }
  auto status = credential_status_from_str(c.status);
  if (!status) return other("Matching variant not found");
  row.status = *status;
  auto kind = credential_kind_from_str(c.enrolled_via);
  if (!kind) return other("Matching variant not found");
  row.enrolled_via = *kind;
  auto key = parse_key_id(std::move(c.private_key_id));
  if (!key) return other(std::move(key.error()));
  row.private_key_id = std::move(*key);
  row.enrolled_at = c.enrolled_at;
  row.cloud_proxy_url = std::move(c.cloud_proxy_url);
  row.email = std::move(c.email);
  row.display_name = std::move(c.display_name);
  row.tenant_display_name = std::move(c.tenant_display_name);
  row.is_default = c.is_default;
  return row;
}

namespace queries {

StorageResult<std::optional<CredentialRow>> get_credential(sqlite::Database& db, const qnl_wire::Uuid& id) {
  const std::string key = qnl_wire::format_uuid(id);
  auto rows = fetch(db, get_sql, {key});
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::optional<CredentialRow>();
  auto m = map_credential_row(std::move(rows->front()));
  if (!m) return std::unexpected(std::move(m.error()));
  return std::optional<CredentialRow>(std::move(*m));
}

StorageResult<CredentialRow> insert_credential(sqlite::Database& db, const CredentialRow& c) {
  detail::StatementTimer timer(insert_sql);
  auto st = db.prepare(insert_sql);
  if (!st) return driver(std::move(st.error()));
  sqlite::Statement& s = *st;
  const std::string id = qnl_wire::format_uuid(c.id), user = qnl_wire::format_uuid(c.user_id),
                    tenant = qnl_wire::format_uuid(c.tenant_id), at = format_enrolled_at(c.enrolled_at);
  const std::optional<std::string> device = c.device_id ? std::optional(qnl_wire::format_uuid(*c.device_id)) : std::nullopt;
  auto text_or_null = [&](int i, const std::optional<std::string>& v) { return v ? s.bind_text(i, *v) : s.bind_null(i); };
  sqlite::SqlResult<void> b = s.bind_text(1, id);
  if (b) b = s.bind_text(2, user);
  if (b) b = s.bind_text(3, tenant);
  if (b) b = s.bind_text(4, c.private_key_id);
  if (b) b = s.bind_text(5, to_string(c.status));
  if (b) b = s.bind_text(6, to_string(c.enrolled_via));
  if (b) b = s.bind_text(7, at);
  if (b) b = s.bind_text(8, c.cloud_proxy_url);
  if (b) b = text_or_null(9, c.email);
  if (b) b = text_or_null(10, c.display_name);
  if (b) b = text_or_null(11, c.tenant_display_name);
  if (b) b = s.bind_int64(12, c.is_default ? 1 : 0);
  if (b) b = text_or_null(13, device);
  if (!b) return driver(std::move(b.error()));
  auto r = s.step();
  if (!r) return driver(std::move(r.error()));
  if (!*r) return driver(CredentialDbError::of(CredentialDbError::Kind::NoRow));
  auto cols = credential_row_columns(s);
  if (!cols) return driver(std::move(cols.error()));
  // Finish the statement so the insert is complete before the row is handed back.
  if (auto done = s.run(); !done) return driver(std::move(done.error()));
  timer.done(1, 1);
  return map_credential_row(std::move(*cols));
}

StorageResult<bool> delete_credential(sqlite::Database& db, const qnl_wire::Uuid& id) {
  detail::StatementTimer timer(delete_sql);
  auto st = db.prepare(delete_sql);
  if (!st) return driver(std::move(st.error()));
  const std::string key = qnl_wire::format_uuid(id);
  auto r = st->bind_text(1, key);
  if (r) r = st->run();
  if (!r) return driver(std::move(r.error()));
  auto changed = db.changes();
  timer.done(static_cast<std::uint64_t>(changed), 0);
  return changed > 0;
}

StorageResult<std::vector<CredentialRow>> list_credentials(sqlite::Database& db) {
  auto rows = fetch(db, list_sql, {});
  if (!rows) return std::unexpected(std::move(rows.error()));
  return map_all(std::move(*rows));
}

StorageResult<std::vector<CredentialRow>> list_credentials_for_proxy(sqlite::Database& db, std::string_view url) {
  auto rows = fetch(db, list_for_proxy_sql, {url});
  if (!rows) return std::unexpected(std::move(rows.error()));
  return map_all(std::move(*rows));
}

StorageResult<void> set_default_credential(sqlite::Database& db, std::string_view url, const qnl_wire::Uuid& id) {
  const std::string key = qnl_wire::format_uuid(id);
  auto fail = [&](sqlite::SqliteError e) {
    if (db.in_transaction()) (void)db.exec("ROLLBACK");
    return driver(std::move(e));
  };
  if (auto r = db.exec("BEGIN"); !r) return fail(std::move(r.error()));
  if (!db.in_transaction()) return driver(CredentialDbError::of(CredentialDbError::Kind::BeginFailed));
  detail::StatementTimer clear_timer(clear_default_sql);
  auto clear = db.prepare(clear_default_sql);
  if (!clear) return fail(std::move(clear.error()));
  auto c = clear->bind_text(1, url);
  if (c) c = clear->run();
  if (!c) return fail(std::move(c.error()));
  clear_timer.done(static_cast<std::uint64_t>(db.changes()), 0);
  detail::StatementTimer set_timer(set_default_sql);
  auto set = db.prepare(set_default_sql);
  if (!set) return fail(std::move(set.error()));
  auto s = set->bind_text(1, key);
  if (s) s = set->bind_text(2, url);
  if (s) s = set->run();
  if (!s) return fail(std::move(s.error()));
  set_timer.done(static_cast<std::uint64_t>(db.changes()), 0);
  if (db.changes() == 0) {
    if (auto r = db.exec("ROLLBACK"); !r) return fail(std::move(r.error()));
    return std::unexpected(StorageError::not_found());
  }
  if (auto r = db.exec("COMMIT"); !r) return fail(std::move(r.error()));
  return {};
}

}  // namespace queries

}  // namespace qv_ai_storage
