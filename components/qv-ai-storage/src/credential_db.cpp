#include "qv_ai_storage/credential_db.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "statement_log.hpp"

namespace qv_ai_storage {

namespace detail {

// A statement waiting for the connection: `run` gets the connection, or the failure to get one.
struct Job {
  std::chrono::steady_clock::time_point asked;
  std::move_only_function<void(std::expected<sqlite::Database*, CredentialDbError>)> run;
};

struct PoolState {
  std::filesystem::path path;
  PoolSettings settings;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool closed = false;

  // False when the pool is closed (the job is dropped, its caller sees the pool closed).
  bool push(Job job) {
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      jobs.push_back(std::move(job));
    }
    cv.notify_one();
    return true;
  }
  void close() {
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    cv.notify_one();
  }
};

}  // namespace detail

namespace {

using detail::Job;
using detail::PoolState;
using Clock = std::chrono::steady_clock;

// The connection thread: jobs in arrival order; the connection is opened on demand, closed
// when idle too long, and replaced when too old. Ends once the pool is closed and drained.
void serve(std::shared_ptr<PoolState> st, sqlite::Database first) {
  std::optional<sqlite::Database> conn(std::move(first));
  Clock::time_point opened = Clock::now(), last_used = opened;
  while (true) {
    Job job;
    {
      std::unique_lock lock(st->mutex);
      while (st->jobs.empty() && !st->closed) {
        if (conn) {
          if (st->cv.wait_until(lock, last_used + st->settings.idle_timeout) == std::cv_status::timeout &&
              st->jobs.empty() && Clock::now() - last_used >= st->settings.idle_timeout) {
            conn.reset();
          }
        } else {
          st->cv.wait(lock);
        }
      }
      if (st->jobs.empty()) break;  // closed and drained
      job = std::move(st->jobs.front());
      st->jobs.pop_front();
    }
    auto now = Clock::now();
    if (now - job.asked > st->settings.acquire_timeout) {
      job.run(std::unexpected(CredentialDbError::of(CredentialDbError::Kind::PoolTimeout)));
      continue;
    }
    if (conn && now - opened > st->settings.max_lifetime) conn.reset();
    if (!conn) {
      auto c = connect_credential_db(st->path);
      if (!c) {
        job.run(std::unexpected(std::move(c.error())));
        continue;
      }
      conn.emplace(std::move(*c));
      opened = now;
    }
    detail::log_acquire(Clock::now() - job.asked);
    job.run(&*conn);
    last_used = Clock::now();
  }
}

template <class T>
Task<StorageResult<T>> await_reply(qnl_runtime::OneshotReceiver<StorageResult<T>> rx) {
  auto r = co_await rx.recv();
  if (!r) co_return std::unexpected(storage_error_from_driver(CredentialDbError::of(CredentialDbError::Kind::WorkerGone)));
  co_return std::move(*r);
}

template <class T>
Task<StorageResult<T>> ready(StorageResult<T> r) {
  co_return r;
}

}  // namespace

CredentialDb::CredentialDb(std::shared_ptr<PoolState> pool)
    : pool_(pool), owner_(nullptr, [pool](void*) { pool->close(); }) {}

// Plain functions building a job (arguments copied now) and handing back the awaitable reply.
template <class T>
Task<StorageResult<T>> CredentialDb::submit(std::move_only_function<StorageResult<T>(sqlite::Database&)> fn) const {
  auto ch = qnl_runtime::oneshot<StorageResult<T>>();
  Job job{Clock::now(), [fn = std::move(fn), reply = std::move(ch.first)](std::expected<sqlite::Database*, CredentialDbError> db) mutable {
            if (!db) {
              reply.send(std::unexpected(storage_error_from_driver(db.error())));
              return;
            }
            reply.send(fn(**db));
          }};
  if (!pool_ || !pool_->push(std::move(job))) {
    return ready<T>(std::unexpected(storage_error_from_driver(CredentialDbError::of(CredentialDbError::Kind::PoolClosed))));
  }
  return await_reply<T>(std::move(ch.second));
}

Task<StorageResult<std::optional<CredentialRow>>> CredentialDb::get_credential(const qnl_wire::Uuid& id) const {
  return submit<std::optional<CredentialRow>>([id](sqlite::Database& db) { return queries::get_credential(db, id); });
}

Task<StorageResult<CredentialRow>> CredentialDb::insert_credential(CredentialRow credential) const {
  return submit<CredentialRow>(
      [c = std::move(credential)](sqlite::Database& db) { return queries::insert_credential(db, c); });
}

Task<StorageResult<bool>> CredentialDb::delete_credential(const qnl_wire::Uuid& id) const {
  return submit<bool>([id](sqlite::Database& db) { return queries::delete_credential(db, id); });
}

Task<StorageResult<std::vector<CredentialRow>>> CredentialDb::list_credentials() const {
  return submit<std::vector<CredentialRow>>([](sqlite::Database& db) { return queries::list_credentials(db); });
}

Task<StorageResult<void>> CredentialDb::set_default_credential(std::string_view cloud_proxy_url,
                                                               const qnl_wire::Uuid& id) const {
  return submit<void>([url = std::string(cloud_proxy_url), id](sqlite::Database& db) {
    return queries::set_default_credential(db, url, id);
  });
}

Task<StorageResult<std::vector<CredentialRow>>> CredentialDb::list_credentials_for_proxy(
    std::string_view cloud_proxy_url) const {
  return submit<std::vector<CredentialRow>>([url = std::string(cloud_proxy_url)](sqlite::Database& db) {
    return queries::list_credentials_for_proxy(db, url);
  });
}

Task<StorageResult<void>> CredentialDb::with_connection(
    std::move_only_function<StorageResult<void>(sqlite::Database&)> fn) const {
  return submit<void>(std::move(fn));
}

Task<std::expected<CredentialDb, CredentialDbError>> open_credential_db(std::filesystem::path path,
                                                                       PoolSettings settings) {
  auto st = std::make_shared<PoolState>();
  st->path = path;
  st->settings = settings;
  auto ch = qnl_runtime::oneshot<std::expected<void, CredentialDbError>>();
  std::thread([st, opened = std::move(ch.first)]() mutable {
    pthread_setname_np(pthread_self(), "credential-db");
    auto db = open_credential_db_blocking(st->path);
    if (!db) {
      st->close();
      opened.send(std::unexpected(std::move(db.error())));
      return;
    }
    // Nobody waiting for the handle any more: close at once (serve then ends).
    if (!opened.send(std::expected<void, CredentialDbError>{})) st->close();
    serve(st, std::move(*db));
  }).detach();
  auto r = co_await ch.second.recv();
  if (!r) co_return std::unexpected(CredentialDbError::of(CredentialDbError::Kind::WorkerGone));
  if (!*r) co_return std::unexpected(std::move(r->error()));
  co_return CredentialDb(st);
}

}  // namespace qv_ai_storage
