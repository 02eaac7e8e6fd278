#include "qnl_storage/kv_store.hpp"

#include <pthread.h>

#include <atomic>
#include <deque>
#include <thread>

#include <fmt/core.h>

#include "qnl_platform/private_files.hpp"
#include "qnl_storage/files.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"

namespace qnl_storage {

namespace asio = boost::asio;
using qnl_error::Error;

namespace {

using detail::Request;
using detail::RequestSender;
using detail::Worker;

std::unexpected<Error> closed_failure() { return std::unexpected(to_error(ConnectionError::closed())); }
std::unexpected<Error> ended_failure() { return std::unexpected(to_error(ConnectionError::transaction_ended())); }

std::atomic<std::uint64_t> next_transaction_id{1};

// (No structured bindings in coroutines: g++ 12 destroys them twice.)
// Sends `fn` (Result<T>(Worker&)) to the connection thread and awaits its result.
template <class T, class F>
Task<Result<T>> call(RequestSender& tx, std::uint64_t txn, F fn) {
  auto reply = qnl_runtime::oneshot<Result<T>>();
  auto& reply_tx = reply.first;
  auto& reply_rx = reply.second;
  Request req{txn, [fn = std::move(fn), reply = std::move(reply_tx)](Worker& w) mutable { reply.send(fn(w)); }};
  if (!tx.try_send(req)) co_return closed_failure();
  auto r = co_await reply_rx.recv();
  if (!r) co_return closed_failure();
  co_return std::move(*r);
}

// Values may be secrets (`put_secret`): the request's copy is wiped once written.
Result<void> put_and_wipe(Worker& w, const std::string& key, Bytes& value) {
  auto r = w.db.put(key, value);
  foundation::secure_wipe(value.data(), value.size());
  return r;
}

template <class T>
Task<Result<T>> ready(Result<T> r) {
  co_return r;
}

// Sends from a plain thread, waiting for room: a bounded channel's send is awaitable, so it runs
// on a private io_context of the calling thread.
template <class T>
Task<void> send_one(qnl_runtime::Sender<T>* tx, T value, bool* ok) {
  *ok = co_await tx->send(std::move(value));
}

template <class T>
bool blocking_send(qnl_runtime::Sender<T>& tx, T value) {
  if (tx.try_send(value)) return true;
  if (tx.is_closed()) return false;
  asio::io_context ctx;
  auto guard = asio::make_work_guard(ctx);
  bool ok = false;
  asio::co_spawn(ctx, send_one(&tx, std::move(value), &ok), [&guard](std::exception_ptr) { guard.reset(); });
  ctx.run();
  return ok;
}

// The connection thread: serves requests in arrival order; while a transaction is open, only
// its own requests run and the others wait in `deferred`, in their order.
void serve(qnl_runtime::Receiver<Request> rx, Worker w) {
  std::deque<Request> deferred;
  while (!w.stop) {
    std::optional<Request> r;
    if (w.active == 0 && !deferred.empty()) {
      r.emplace(std::move(deferred.front()));
      deferred.pop_front();
    } else {
      r = rx.blocking_recv();
      if (!r) {
        // Every handle is gone (a transaction handle rolls back before it goes).
        if (w.active != 0) {
          (void)w.db.rollback();
          w.active = 0;
        }
        if (deferred.empty()) break;
        continue;
      }
    }
    if (w.active != 0 && r->txn != w.active) {
      deferred.push_back(std::move(*r));
      continue;
    }
    r->run(w);
  }
  if (w.active != 0 && w.db.in_transaction()) (void)w.db.rollback();
  // Dropping the queued requests releases their reply slots: their callers see the connection
  // closed.
}

class SqliteKvTransaction final : public KvTransaction {
 public:
  SqliteKvTransaction(RequestSender tx, std::uint64_t id) : tx_(std::move(tx)), id_(id) {}
  ~SqliteKvTransaction() override {
    if (finished_) return;
    // Abandoned: roll back so the connection does not stay inside the transaction.
    Request req{id_, [id = id_](Worker& w) {
                  if (w.active != id) return;
                  w.active = 0;
                  (void)w.db.rollback();
                }};
    (void)tx_.try_send(req);
  }

  Task<Result<void>> put(std::string_view key, VersionedValue value) override {
    if (finished_) return ready<void>(ended_failure());
    return call<void>(tx_, id_, [id = id_, k = std::string(key), v = std::move(value.value)](Worker& w) mutable -> Result<void> {
      if (w.active != id) {
        foundation::secure_wipe(v.data(), v.size());
        return ended_failure();
      }
      return put_and_wipe(w, k, v);
    });
  }
  Task<Result<VersionedValue>> get(std::string_view key) override {
    if (finished_) return ready<VersionedValue>(ended_failure());
    return call<VersionedValue>(tx_, id_, [id = id_, k = std::string(key)](Worker& w) -> Result<VersionedValue> {
      if (w.active != id) return ended_failure();
      return w.db.get(k);
    });
  }
  Task<Result<void>> remove(std::string_view key) override {
    if (finished_) return ready<void>(ended_failure());
    return call<void>(tx_, id_, [id = id_, k = std::string(key)](Worker& w) -> Result<void> {
      if (w.active != id) return ended_failure();
      return w.db.remove(k);
    });
  }
  Task<Result<bool>> exists(std::string_view key) override {
    if (finished_) return ready<bool>(ended_failure());
    return call<bool>(tx_, id_, [id = id_, k = std::string(key)](Worker& w) -> Result<bool> {
      if (w.active != id) return ended_failure();
      return w.db.exists(k);
    });
  }
  Task<Result<void>> commit() override { return finish(true); }
  Task<Result<void>> rollback() override { return finish(false); }

 private:
  Task<Result<void>> finish(bool commit) {
    if (finished_) return ready<void>(ended_failure());
    finished_ = true;
    return call<void>(tx_, id_, [id = id_, commit](Worker& w) -> Result<void> {
      if (w.active != id) return ended_failure();
      w.active = 0;
      return commit ? w.db.commit() : w.db.rollback();
    });
  }

  RequestSender tx_;
  std::uint64_t id_;
  bool finished_ = false;
};

}  // namespace

// ---- SqliteKvStore ----

// These are plain functions handing a request to `call`: the key is copied before they return.
Task<Result<void>> SqliteKvStore::put(std::string_view key, VersionedValue value) {
  return call<void>(tx_, 0, [k = std::string(key), v = std::move(value.value)](Worker& w) mutable { return put_and_wipe(w, k, v); });
}

Task<Result<VersionedValue>> SqliteKvStore::get(std::string_view key) {
  return call<VersionedValue>(tx_, 0, [k = std::string(key)](Worker& w) { return w.db.get(k); });
}

Task<Result<void>> SqliteKvStore::remove(std::string_view key) {
  return call<void>(tx_, 0, [k = std::string(key)](Worker& w) { return w.db.remove(k); });
}

Task<Result<bool>> SqliteKvStore::exists(std::string_view key) {
  return call<bool>(tx_, 0, [k = std::string(key)](Worker& w) { return w.db.exists(k); });
}

KvStream SqliteKvStore::list(ListOptions options) {
  if (!options.limit) options.limit = kv_default_list_limit;
  auto [entries_tx, entries_rx] = qnl_runtime::bounded<Result<KvEntry>>(8);
  Request req{0, [opts = std::move(options), out = std::move(entries_tx)](Worker& w) mutable {
                auto sink = std::move(out);
                auto r = w.db.list(opts, [&](KvEntry&& e) { return blocking_send(sink, Result<KvEntry>(std::move(e))); });
                if (!r) blocking_send(sink, Result<KvEntry>(std::unexpected(std::move(r.error()))));
              }};
  if (!tx_.try_send(req)) {
    // The connection is gone: the stream carries that failure. `req` still holds the sender.
    auto [closed_tx, closed_rx] = qnl_runtime::bounded<Result<KvEntry>>(1);
    Result<KvEntry> item = closed_failure();
    closed_tx.try_send(item);
    return KvStream(std::move(closed_rx));
  }
  return KvStream(std::move(entries_rx));
}

Task<Result<std::unique_ptr<KvTransaction>>> SqliteKvStore::begin() {
  using Reply = Result<std::unique_ptr<KvTransaction>>;
  auto reply = qnl_runtime::oneshot<Reply>();
  auto& reply_tx = reply.first;
  auto& reply_rx = reply.second;
  std::uint64_t id = next_transaction_id.fetch_add(1);
  // The handle is made on the connection thread as soon as the transaction is open, so a reply
  // nobody takes still ends it (the handle's release rolls back).
  Request req{0, [id, tx = tx_, reply = std::move(reply_tx)](Worker& w) mutable {
                auto r = w.db.begin();
                if (!r) {
                  reply.send(std::unexpected(std::move(r.error())));
                  return;
                }
                w.active = id;
                reply.send(Reply(std::make_unique<SqliteKvTransaction>(std::move(tx), id)));
              }};
  if (!tx_.try_send(req)) co_return closed_failure();
  auto r = co_await reply_rx.recv();
  if (!r) co_return closed_failure();
  co_return std::move(*r);
}

Task<void> SqliteKvStore::close() {
  auto stop = call<void>(tx_, 0, [](Worker& w) -> Result<void> {
    w.stop = true;
    return {};
  });
  (void)co_await std::move(stop);
}

// ---- default operations ----

Task<Result<void>> KeyValueStore::apply_batch(KvBatch batch) {
  for (auto& entry : batch.puts) {
    auto step = put(entry.first, std::move(entry.second));
    if (auto r = co_await std::move(step); !r) co_return r;
  }
  for (auto& key : batch.deletes) {
    auto step = remove(key);
    if (auto r = co_await std::move(step); !r) co_return r;
  }
  co_return Result<void>{};
}

Task<Result<void>> KeyValueStore::put_bytes(std::string_view key, Bytes value) {
  return put(key, VersionedValue{std::nullopt, std::move(value)});
}

Task<Result<Bytes>> KeyValueStore::get_bytes(std::string_view key) {
  auto r = co_await get(key);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return std::move(r->value);
}

Task<Result<void>> KeyValueStore::put_string(std::string_view key, std::string_view value) {
  return put(key, VersionedValue{std::nullopt, Bytes(value.begin(), value.end())});
}

Task<Result<std::string>> KeyValueStore::get_string(std::string_view key) {
  auto r = co_await get(key);
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto bad = utf8_error(r->value)) co_return std::unexpected(to_error(KvError::backend("utf8: " + *bad)));
  std::string out(r->value.begin(), r->value.end());
  foundation::secure_wipe(r->value.data(), r->value.size());
  co_return out;
}

Task<Result<void>> KeyValueStore::put_secret(std::string_view key, foundation::SecretBytes secret) {
  auto view = secret.view();
  auto step = put(key, VersionedValue{std::nullopt, Bytes(view.begin(), view.end())});
  auto r = co_await std::move(step);
  foundation::SecretBytes gone = std::move(secret);
  co_return r;
}

Task<Result<foundation::SecretBytes>> KeyValueStore::get_secret(std::string_view key) {
  auto r = co_await get_bytes(key);
  if (!r) co_return std::unexpected(std::move(r.error()));
  foundation::SecretBytes out{std::span<const std::uint8_t>(*r)};
  foundation::secure_wipe(r->data(), r->size());
  co_return out;
}

Task<Result<void>> KeyValueStore::put_secret_string(std::string_view key, const SecretString& secret) {
  return put_string(key, secret.expose());
}

Task<Result<SecretString>> KeyValueStore::get_secret_string(std::string_view key) {
  auto r = co_await get_string(key);
  if (!r) co_return std::unexpected(std::move(r.error()));
  co_return SecretString(std::move(*r));
}

Task<Result<void>> KeyValueStore::put_json(std::string_view key, const qnl_wire::JsonValue& value) {
  return put_string(key, qnl_wire::to_json_text(value));
}

Task<Result<qnl_wire::JsonValue>> KeyValueStore::get_json(std::string_view key) {
  auto r = co_await get(key);
  if (!r) co_return std::unexpected(std::move(r.error()));
  std::string_view text(reinterpret_cast<const char*>(r->value.data()), r->value.size());
  auto v = qnl_wire::parse_json(text);
  if (!v) co_return std::unexpected(to_error(KvError::serialization(v.error().text())));
  co_return std::move(*v);
}

Task<Result<std::vector<KvEntry>>> KeyValueStore::list_all(ListOptions options) {
  std::size_t page = options.limit.value_or(kv_default_list_limit);
  if (page == 0) page = kv_default_list_limit;
  options.limit = page;
  std::vector<KvEntry> out;
  while (true) {
    KvStream stream = list(options);
    std::size_t got = 0;
    while (true) {
      auto next = stream.next();
      auto item = co_await std::move(next);
      if (!item) break;
      if (!*item) co_return std::unexpected(std::move(item->error()));
      out.push_back(std::move(**item));
      ++got;
    }
    if (got < page) co_return out;
    options.start_after = out.back().key;
  }
}

// ---- opening ----

Task<Result<std::shared_ptr<SqliteKvStore>>> open_kv_path(std::string path) {
  auto requests = qnl_runtime::unbounded<Request>();
  auto& req_tx = requests.first;
  auto& req_rx = requests.second;
  auto opened_ch = qnl_runtime::oneshot<Result<void>>();
  auto& opened_tx = opened_ch.first;
  auto& opened_rx = opened_ch.second;
  std::thread([path, rx = std::move(req_rx), opened = std::move(opened_tx)]() mutable {
    pthread_setname_np(pthread_self(), "kv-connection");
    auto db = KvDatabase::open(path);
    if (!db) {
      opened.send(std::unexpected(std::move(db.error())));
      return;
    }
    opened.send(Result<void>{});
    serve(std::move(rx), Worker{std::move(*db)});
  }).detach();
  auto r = co_await opened_rx.recv();
  if (!r) co_return closed_failure();
  if (!*r) co_return std::unexpected(std::move(r->error()));
  co_return std::make_shared<SqliteKvStore>(std::move(req_tx));
}

Task<Result<std::shared_ptr<SqliteKvStore>>> open_kv_storage(std::optional<std::filesystem::path> path) {
  std::filesystem::path store_path;
  if (path) {
    std::filesystem::path parent = path->parent_path();
    if (!parent.empty()) {
      auto mk = qnl_runtime::spawn_blocking([parent] { return qnl_platform::create_private_dirs(parent); });
      auto ec = co_await std::move(mk);
      if (ec) co_return std::unexpected(Error(ec.message()).context("failed to create parent directory: " + parent.string()));
    }
    store_path = *path;
  } else {
    auto dir = default_data_dir();
    if (!dir) co_return qnl_error::fail("unable to determine data directory");
    auto mk = qnl_runtime::spawn_blocking([d = *dir] { return qnl_platform::create_private_dirs(d); });
    auto ec = co_await std::move(mk);
    if (ec) co_return std::unexpected(Error(ec.message()).context("failed to create data directory: " + dir->string()));
    store_path = *dir / "storage.sqlite";
  }
  auto opening = open_kv_path(store_path.string());
  auto store = co_await std::move(opening);
  if (!store) co_return std::unexpected(std::move(store.error()).context("failed to open storage at: " + store_path.string()));
  co_return std::move(*store);
}

}  // namespace qnl_storage
