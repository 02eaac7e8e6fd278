#pragma once
// The asynchronous key-value store. Every open store owns one connection thread (outside the
// runtime) holding a `KvDatabase`; each operation is a request on the thread's channel with a
// oneshot reply that the caller awaits. Requests run one at a time in arrival order.
//
// Transactions are isolated: while one is open, the connection thread serves only the requests
// of its handle; requests sent through the store meanwhile wait until it ends. A transaction
// handle released without `commit` or `rollback` rolls back. So a holder of a transaction must
// not await another operation of the same store through the store itself before ending it.
//
// A listing occupies the connection thread until its entries have been taken (at most 8 wait
// unread): drain or release a stream before awaiting another operation of the same store.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/secret_bytes.hpp"
#include "qnl_runtime/sync.hpp"
#include "qnl_storage/kv_database.hpp"
#include "qnl_storage/secret_string.hpp"
#include "qnl_wire/value.hpp"

namespace qnl_storage {

using qnl_runtime::Task;

// The entries of one listing, in ascending key order. A listing that fails ends with one error
// item; a stream that simply ends has delivered every matching entry (up to the limit).
class KvStream {
 public:
  explicit KvStream(qnl_runtime::Receiver<Result<KvEntry>> rx) : rx_(std::move(rx)) {}
  KvStream(KvStream&&) noexcept = default;
  KvStream& operator=(KvStream&&) noexcept = default;

  Task<std::optional<Result<KvEntry>>> next() { return rx_.recv(); }
  // The same for a plain thread; never call it on a runtime thread.
  std::optional<Result<KvEntry>> blocking_next() { return rx_.blocking_recv(); }

 private:
  qnl_runtime::Receiver<Result<KvEntry>> rx_;
};

struct KvBatch {
  std::vector<std::pair<std::string, VersionedValue>> puts;  // written first, in order
  std::vector<std::string> deletes;                           // then deleted, in order
};

class KvTransaction {
 public:
  virtual ~KvTransaction() = default;
  virtual Task<Result<void>> put(std::string_view key, VersionedValue value) = 0;
  virtual Task<Result<VersionedValue>> get(std::string_view key) = 0;
  virtual Task<Result<void>> remove(std::string_view key) = 0;
  virtual Task<Result<bool>> exists(std::string_view key) = 0;
  // Both end the transaction whatever their outcome; the handle can do nothing afterwards.
  // A failed COMMIT leaves the transaction rolled back.
  virtual Task<Result<void>> commit() = 0;
  virtual Task<Result<void>> rollback() = 0;
};

class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;

  // Writes the bytes; the version becomes 1 for a new key, else one more (`value.version` is
  // ignored).
  virtual Task<Result<void>> put(std::string_view key, VersionedValue value) = 0;
  // `KvError::NotFound` only when no row has the key.
  virtual Task<Result<VersionedValue>> get(std::string_view key) = 0;
  // Deleting a missing key succeeds.
  virtual Task<Result<void>> remove(std::string_view key) = 0;
  virtual Task<Result<bool>> exists(std::string_view key) = 0;
  // The puts, then the deletes, one after another without a transaction; the first failure
  // ends the batch (earlier writes stay).
  Task<Result<void>> apply_batch(KvBatch batch);
  // Returns at once; the entries follow through the stream. An absent limit means 1000.
  virtual KvStream list(ListOptions options) = 0;
  virtual Task<Result<std::unique_ptr<KvTransaction>>> begin() = 0;

  Task<Result<void>> put_bytes(std::string_view key, Bytes value);
  Task<Result<Bytes>> get_bytes(std::string_view key);
  Task<Result<void>> put_string(std::string_view key, std::string_view value);
  // `KvError::Backend` "utf8: ..." for a value that is not UTF-8.
  Task<Result<std::string>> get_string(std::string_view key);
  // The secret's buffer is wiped when the put has completed, whatever its outcome.
  Task<Result<void>> put_secret(std::string_view key, foundation::SecretBytes secret);
  Task<Result<foundation::SecretBytes>> get_secret(std::string_view key);
  Task<Result<void>> put_secret_string(std::string_view key, const SecretString& secret);
  Task<Result<SecretString>> get_secret_string(std::string_view key);
  // Compact JSON text; a value that is not one JSON document is `KvError::Serialization`.
  Task<Result<void>> put_json(std::string_view key, const qnl_wire::JsonValue& value);
  Task<Result<qnl_wire::JsonValue>> get_json(std::string_view key);

  // Every entry matching `options`, read in pages of `options.limit` (default 1000) entries,
  // each page starting after the last key of the one before.
  Task<Result<std::vector<KvEntry>>> list_all(ListOptions options);
};

namespace detail {
// The state of a connection thread.
struct Worker {
  KvDatabase db;
  std::uint64_t active = 0;  // the open transaction, 0 for none
  bool stop = false;
};
struct Request {
  std::uint64_t txn = 0;  // the transaction the request belongs to; 0 for none
  std::move_only_function<void(Worker&)> run;
};
using RequestSender = qnl_runtime::Sender<Request>;
}  // namespace detail

// The SQLite store. Copies of the handle share one connection thread, which ends (closing the
// database) once the last store and transaction handle is gone, or at `close`.
class SqliteKvStore final : public KeyValueStore {
 public:
  explicit SqliteKvStore(detail::RequestSender tx) : tx_(std::move(tx)) {}

  Task<Result<void>> put(std::string_view key, VersionedValue value) override;
  Task<Result<VersionedValue>> get(std::string_view key) override;
  Task<Result<void>> remove(std::string_view key) override;
  Task<Result<bool>> exists(std::string_view key) override;
  KvStream list(ListOptions options) override;
  Task<Result<std::unique_ptr<KvTransaction>>> begin() override;

  // Ends the connection after the requests already queued; later operations fail with
  // `ConnectionError::Closed`.
  Task<void> close();

 private:
  detail::RequestSender tx_;
};

// Opens the store at `path` (":memory:" for an in-memory one), creating its parent folders
// (0700); without a path, "storage.sqlite" in the per-user data directory. Failures: "failed to
// create parent directory: {dir}", "unable to determine data directory", "failed to create data
// directory: {dir}", "failed to open storage at: {path}" (with the cause beneath).
Task<Result<std::shared_ptr<SqliteKvStore>>> open_kv_storage(std::optional<std::filesystem::path> path);
// Opens the database at `path` as it is: no folders, no context on failure.
Task<Result<std::shared_ptr<SqliteKvStore>>> open_kv_path(std::string path);

}  // namespace qnl_storage
