#pragma once
// The failures of the key-value store: its own kind `KvError`, and the failures of the
// connection beneath it (`ConnectionError`). Both travel inside `qnl_error::Error`; holders test
// them with `is_not_found` and `find<...>()`, never by message text.

#include <optional>
#include <string>
#include <system_error>

#include "qnl_error/error.hpp"
#include "qnl_storage/sqlite.hpp"

namespace qnl_storage {

struct KvError {
  enum class Kind { NotFound, Conflict, Serialization, Backend, Io };
  Kind kind = Kind::NotFound;
  std::string text;    // Serialization, Backend
  std::error_code io;  // Io

  static KvError not_found() { return {Kind::NotFound, {}, {}}; }
  static KvError conflict() { return {Kind::Conflict, {}, {}}; }
  static KvError serialization(std::string t) { return {Kind::Serialization, std::move(t), {}}; }
  static KvError backend(std::string t) { return {Kind::Backend, std::move(t), {}}; }
  static KvError io_error(std::error_code ec) { return {Kind::Io, {}, ec}; }

  // The I/O error beneath an `Io` failure; none for the other kinds.
  std::optional<std::error_code> cause() const {
    if (kind == Kind::Io) return io;
    return std::nullopt;
  }
  friend bool operator==(const KvError&, const KvError&) = default;
};

// "not found", "conflict", "serialization: {text}", "backend: {text}", "io: {error}".
std::string to_string(const KvError& e);
// `NotFound`, `Conflict`, `Serialization("...")`, `Backend("...")`, `Io(...)`.
std::string debug_string(const KvError& e);

// The connection's own failures: its thread has ended, a transaction handle was used after its
// transaction ended, or SQLite reported an error.
struct ConnectionError {
  enum class Kind { Closed, TransactionEnded, Sqlite };
  Kind kind = Kind::Closed;
  sqlite::SqliteError sqlite;

  static ConnectionError closed() { return {Kind::Closed, {}}; }
  static ConnectionError transaction_ended() { return {Kind::TransactionEnded, {}}; }
  static ConnectionError from(sqlite::SqliteError e) { return {Kind::Sqlite, std::move(e)}; }
  friend bool operator==(const ConnectionError&, const ConnectionError&) = default;
};

// "storage connection closed", "transaction is no longer open", or SQLite's "(code: N) message".
std::string to_string(const ConnectionError& e);

// True when `e` wraps a `KvError` of kind `NotFound`.
bool is_not_found(const qnl_error::Error& e);

inline qnl_error::Error to_error(KvError e) { return qnl_error::Error::from(std::move(e)); }
inline qnl_error::Error to_error(ConnectionError e) { return qnl_error::Error::from(std::move(e)); }
inline qnl_error::Error to_error(sqlite::SqliteError e) { return to_error(ConnectionError::from(std::move(e))); }

}  // namespace qnl_storage
