#pragma once
// The failures of the credential database: the connection layer's `CredentialDbError` (with the
// migration runner's `MigrationError`) and the statements' `StorageError`.

#include <cstdint>
#include <string>

#include "qnl_storage/sqlite.hpp"

namespace qv_ai_storage {

// The name of the migration runner's bookkeeping table.
inline constexpr const char* migrations_table = "_migrations";

struct MigrationError {
  enum class Kind { Bookkeeping, Script, Modified, PartiallyApplied };
  Kind kind = Kind::Bookkeeping;
  std::int64_t version = 0;  // Script, Modified, PartiallyApplied
  std::string error;         // Bookkeeping, Script: the underlying failure's text
  friend bool operator==(const MigrationError&, const MigrationError&) = default;
};

// "while executing migrations: {error}", "while executing migration {version}: {error}",
// "migration {version} was previously applied but has been modified",
// "migration {version} is partially applied; fix and remove row from `{table}` table".
std::string to_string(const MigrationError& e);

struct CredentialDbError {
  enum class Kind {
    Io,
    Sqlite,
    PoolTimeout,
    PoolClosed,
    WorkerGone,
    BeginFailed,
    NoRow,
    NoColumn,
    ColumnDecode,
    Decode,
    Migration,
  };
  Kind kind = Kind::Io;
  std::string detail;  // Io: the error; NoColumn: the name; ColumnDecode: the column; Decode: the error
  std::string column_error;  // ColumnDecode: the error
  qnl_storage::sqlite::SqliteError sqlite;
  MigrationError migration;

  static CredentialDbError io(std::string e) { return {Kind::Io, std::move(e), {}, {}, {}}; }
  static CredentialDbError from(qnl_storage::sqlite::SqliteError e) { return {Kind::Sqlite, {}, {}, std::move(e), {}}; }
  static CredentialDbError of(Kind k) { return {k, {}, {}, {}, {}}; }
  static CredentialDbError no_column(std::string name) { return {Kind::NoColumn, std::move(name), {}, {}, {}}; }
  static CredentialDbError column_decode(std::string column, std::string error) {
    return {Kind::ColumnDecode, std::move(column), std::move(error), {}, {}};
  }
  static CredentialDbError from(MigrationError e) { return {Kind::Migration, {}, {}, {}, std::move(e)}; }
  friend bool operator==(const CredentialDbError&, const CredentialDbError&) = default;
};

// "error communicating with database: {error}", "error returned from database: (code: {code})
// {message}", "pool timed out while waiting for an open connection", ... (one text per kind).
std::string to_string(const CredentialDbError& e);

struct StorageError {
  enum class Kind {
    Serialization,
    S3,
    Redis,
    NotFound,
    UniqueViolation,
    ForeignKeyViolation,
    InvalidConfig,
    NotImplemented,
    Validation,
    Encryption,
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;

  static StorageError not_found() { return {Kind::NotFound, {}}; }
  static StorageError other(std::string m) { return {Kind::Other, std::move(m)}; }
  friend bool operator==(const StorageError&, const StorageError&) = default;
};

// "serialization failed: {0}", "s3 operation failed: {0}", "redis operation failed: {0}",
// "resource not found", "unique constraint violated: {0}", "foreign key constraint violated: {0}",
// "invalid storage configuration: {0}", "not implemented: {0}", "validation failed: {0}",
// "encryption operation failed: {0}", or the message alone for `Other`.
std::string to_string(const StorageError& e);

// SQLite's unique-constraint (2067) and foreign-key (787) codes become their own kinds carrying
// SQLite's message; other SQLite failures `Other` with SQLite's message; everything else `Other`
// with the driver error's text.
StorageError storage_error_from_driver(const CredentialDbError& e);

}  // namespace qv_ai_storage
