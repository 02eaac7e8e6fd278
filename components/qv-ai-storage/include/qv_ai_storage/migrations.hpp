#pragma once
// The schema migrations of `local-proxy.db`, embedded byte for byte (CR LF line ends) with the
// SHA-384 checksum of each text, and the runner that brings a database to the last version.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "qnl_storage/sqlite.hpp"
#include "qv_ai_storage/errors.hpp"

namespace qv_ai_storage {

struct SchemaMigration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
  std::array<std::uint8_t, 48> checksum;  // SHA-384 of `sql`
};

// Versions 1 to 4, in ascending order.
std::span<const SchemaMigration> embedded_migrations();

// Applies, in ascending order, every embedded migration the bookkeeping table does not record,
// each in its own BEGIN IMMEDIATE transaction together with its bookkeeping row. Inside that
// transaction the table is read again, so a migration another process applied meanwhile is not
// run twice. Recorded versions the program does not embed are ignored.
std::expected<void, MigrationError> run_migrations(qnl_storage::sqlite::Database& db);

}  // namespace qv_ai_storage
