#include "qnl_storage/kv_error.hpp"

#include <fmt/core.h>

namespace qnl_storage {

std::string to_string(const KvError& e) {
  switch (e.kind) {
    case KvError::Kind::NotFound: return "not found";
    case KvError::Kind::Conflict: return "conflict";
    case KvError::Kind::Serialization: return "serialization: " + e.text;
    case KvError::Kind::Backend: return "backend: " + e.text;
    case KvError::Kind::Io: return "io: " + e.io.message();
  }
  return {};
}


std::string debug_string(const KvError& e) {
  switch (e.kind) {
    case KvError::Kind::NotFound: return "NotFound";
    case KvError::Kind::Conflict: return "Conflict";
    case KvError::Kind::Serialization: return "Serialization(" + qnl_error::debug_quoted(e.text) + ")";
    case KvError::Kind::Backend: return "Backend(" + qnl_error::debug_quoted(e.text) + ")";
    case KvError::Kind::Io:
      return fmt::format("Io(Os {{ code: {}, message: {} }})", e.io.value(), qnl_error::debug_quoted(e.io.message()));
  }
  return {};
}

std::string to_string(const ConnectionError& e) {
  switch (e.kind) {
    case ConnectionError::Kind::Closed: return "storage connection closed";
    case ConnectionError::Kind::TransactionEnded: return "transaction is no longer open";
    case ConnectionError::Kind::Sqlite: return sqlite::to_string(e.sqlite);
  }
  return {};
}

bool is_not_found(const qnl_error::Error& e) {
  const KvError* k = e.find<KvError>();
  return k && k->kind == KvError::Kind::NotFound;
}

}  // namespace qnl_storage
