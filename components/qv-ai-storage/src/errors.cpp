#include "qv_ai_storage/errors.hpp"

#include <fmt/core.h>

namespace qv_ai_storage {

std::string to_string(const MigrationError& e) {
  switch (e.kind) {
    case MigrationError::Kind::Bookkeeping: return "while executing migrations: " + e.error;
    case MigrationError::Kind::Script: return fmt::format("while executing migration {}: {}", e.version, e.error);
    case MigrationError::Kind::Modified:
      return fmt::format("migration {} was previously applied but has been modified", e.version);
    case MigrationError::Kind::PartiallyApplied:
      return fmt::format("migration {} is partially applied; fix and remove row from `{}` table", e.version,
                         migrations_table);
  }
  return {};
}

std::string to_string(const CredentialDbError& e) {
  using K = CredentialDbError::Kind;
  switch (e.kind) {
    case K::Io: return "error communicating with database: " + e.detail;
    case K::Sqlite: return "error returned from database: " + qnl_storage::sqlite::to_string(e.sqlite);
    case K::PoolTimeout: return "pool timed out while waiting for an open connection";
    case K::PoolClosed: return "attempted to acquire a connection on a closed pool";
    case K::WorkerGone: return "attempted to communicate with a crashed background worker";
    case K::BeginFailed: return "got unexpected connection status after attempting to begin transaction";
    case K::NoRow: return "no rows returned by a query that expected to return at least one row";
    case K::NoColumn: return "no column found for name: " + e.detail;
    case K::ColumnDecode: return fmt::format("error occurred while decoding column \"{}\": {}", e.detail, e.column_error);
    case K::Decode: return "error occurred while decoding: " + e.detail;
    case K::Migration: return to_string(e.migration);
  }
  return {};
}

std::string to_string(const StorageError& e) {
  using K = StorageError::Kind;
  switch (e.kind) {
    case K::Serialization: return "serialization failed: " + e.message;
    case K::S3: return "s3 operation failed: " + e.message;
    case K::Redis: return "redis operation failed: " + e.message;
    case K::NotFound: return "resource not found";
    case K::UniqueViolation: return "unique constraint violated: " + e.message;
    case K::ForeignKeyViolation: return "foreign key constraint violated: " + e.message;
    case K::InvalidConfig: return "invalid storage configuration: " + e.message;
    case K::NotImplemented: return "not implemented: " + e.message;
    case K::Validation: return "validation failed: " + e.message;
    case K::Encryption: return "encryption operation failed: " + e.message;
    case K::Other: return e.message;
  }
  return {};
}

StorageError storage_error_from_driver(const CredentialDbError& e) {
  if (e.kind == CredentialDbError::Kind::Sqlite) {
    if (e.sqlite.code == 2067) return {StorageError::Kind::UniqueViolation, e.sqlite.message};
    if (e.sqlite.code == 787) return {StorageError::Kind::ForeignKeyViolation, e.sqlite.message};
    return StorageError::other(e.sqlite.message);
  }
  return StorageError::other(to_string(e));
}

}  // namespace qv_ai_storage
