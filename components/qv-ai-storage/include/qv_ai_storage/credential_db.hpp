#pragma once
// The asynchronous handle on `local-proxy.db`: a pool of at most one connection, owned by a
// thread of its own that runs the statements one at a time in the order they were asked for.
// Copies of a handle share the pool; the connection and its thread end with the last copy.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "qnl_runtime/sync.hpp"
#include "qv_ai_storage/credential_queries.hpp"

namespace qv_ai_storage {

using qnl_runtime::Task;

struct PoolSettings {
  // A statement not started within this time after it was asked for fails with `PoolTimeout`
  // (and is not run).
  std::chrono::steady_clock::duration acquire_timeout = std::chrono::seconds(30);
  // A connection unused this long is closed; the next statement opens a new one.
  std::chrono::steady_clock::duration idle_timeout = std::chrono::minutes(10);
  // A connection this old is replaced instead of being reused.
  std::chrono::steady_clock::duration max_lifetime = std::chrono::minutes(30);
};

namespace detail {
struct PoolState;
}

class CredentialDb {
 public:
  // A closed handle: every statement fails with `PoolClosed`.
  CredentialDb() = default;
  explicit CredentialDb(std::shared_ptr<detail::PoolState> pool);

  Task<StorageResult<std::optional<CredentialRow>>> get_credential(const qnl_wire::Uuid& id) const;
  Task<StorageResult<CredentialRow>> insert_credential(CredentialRow credential) const;
  Task<StorageResult<bool>> delete_credential(const qnl_wire::Uuid& id) const;
  Task<StorageResult<std::vector<CredentialRow>>> list_credentials() const;
  Task<StorageResult<void>> set_default_credential(std::string_view cloud_proxy_url, const qnl_wire::Uuid& id) const;
  Task<StorageResult<std::vector<CredentialRow>>> list_credentials_for_proxy(std::string_view cloud_proxy_url) const;

  // Runs `fn` on the pool's connection (diagnostics and tests).
  Task<StorageResult<void>> with_connection(std::move_only_function<StorageResult<void>(sqlite::Database&)> fn) const;

 private:
  template <class T>
  Task<StorageResult<T>> submit(std::move_only_function<StorageResult<T>(sqlite::Database&)> fn) const;
  std::shared_ptr<detail::PoolState> pool_;
  std::shared_ptr<void> owner_;  // the last copy closes the pool
};

// Creates the parent folders (0700), opens the file (0600 when new), applies the migrations
// and returns the handle; the open's own failure is returned unchanged.
Task<std::expected<CredentialDb, CredentialDbError>> open_credential_db(std::filesystem::path path,
                                                                       PoolSettings settings = {});

}  // namespace qv_ai_storage
