#pragma once
// The synchronous core of the credential database: opening a connection on `local-proxy.db`
// and the statements over the table `credentials`. The asynchronous handle (credential_db.hpp)
// runs exactly these on its connection thread.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qnl_storage/sqlite.hpp"
#include "qv_ai_storage/credential_row.hpp"
#include "qv_ai_storage/errors.hpp"

namespace qv_ai_storage {

namespace sqlite = qnl_storage::sqlite;

template <class T>
using StorageResult = std::expected<T, StorageError>;

inline constexpr int credential_db_busy_timeout_ms = 5000;
inline constexpr std::string_view credential_db_pragmas =
    "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; ";

// Opens one connection: the file (created 0600 when missing, private cache, URI names
// accepted), the busy timeout and the pragma batch. No folders, no migrations.
std::expected<sqlite::Database, CredentialDbError> connect_credential_db(const std::filesystem::path& path);

// The whole open on the calling thread: the parent folders (0700), a connection, migrations.
std::expected<sqlite::Database, CredentialDbError> open_credential_db_blocking(const std::filesystem::path& path);

// The raw values of one result row, read by column name.
struct CredentialColumns {
  std::string id, user_id, tenant_id, private_key_id, status, enrolled_via;
  qnl_wire::UtcTimestamp enrolled_at;
  std::string cloud_proxy_url;
  std::optional<std::string> email, display_name, tenant_display_name;
  bool is_default = false;
  std::optional<std::string> device_id;
};

std::expected<CredentialColumns, CredentialDbError> credential_row_columns(const sqlite::Statement& row);
StorageResult<CredentialRow> map_credential_row(CredentialColumns columns);

namespace queries {
StorageResult<std::optional<CredentialRow>> get_credential(sqlite::Database& db, const qnl_wire::Uuid& id);
StorageResult<CredentialRow> insert_credential(sqlite::Database& db, const CredentialRow& credential);
StorageResult<bool> delete_credential(sqlite::Database& db, const qnl_wire::Uuid& id);
StorageResult<std::vector<CredentialRow>> list_credentials(sqlite::Database& db);
// One transaction: clears the URL's defaults and marks `id`; `NotFound` (nothing changed) when no
// row has both that id and that URL.
StorageResult<void> set_default_credential(sqlite::Database& db, std::string_view cloud_proxy_url,
                                           const qnl_wire::Uuid& id);
StorageResult<std::vector<CredentialRow>> list_credentials_for_proxy(sqlite::Database& db,
                                                                     std::string_view cloud_proxy_url);
}  // namespace queries

}  // namespace qv_ai_storage
