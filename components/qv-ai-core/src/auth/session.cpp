// Sessions, their store, the proof of a request made with a session, and the session key lease.

#include "qv_ai_core/session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <mutex>

#include "auth/session_key_lease.hpp"
#include "proxy_utils/log.hpp"

namespace qv_ai_core {
namespace {

constexpr const char* kTarget = "qv_ai_core::identity::auth::session_manager";

qv_ai_storage::StorageError poisoned() { return qv_ai_storage::StorageError::other("lock poisoned"); }

Task<void> delete_session_key(std::shared_ptr<const foundation::KeyProvider2> keys, std::string key_id) {
  auto op = keys->delete_key(key_id);
  auto deleted = co_await std::move(op);
  if (!deleted) TLOG_DEBUG(kTarget, "session key not deleted", proxy_utils::log::error(to_string(deleted.error())));
}

}  // namespace

SessionKeyLease::~SessionKeyLease() {
  auto reaper = reaper_.lock();
  if (!reaper) return;
  boost::asio::co_spawn(reaper->executor, delete_session_key(reaper->keys, key_id_), boost::asio::detached);
}

bool Session::is_expired_at(const qnl_wire::UtcTimestamp& now) const { return expires_at && *expires_at < now; }

bool Session::is_expired() const { return is_expired_at(qnl_wire::utc_now()); }

Task<qnl_error::Result<std::string>> build_session_dpop_proof(SessionHandle handle, std::string method,
                                                              qnl_net::Url url, std::optional<std::string> path_as_sent) {
  const Session& s = *handle.session;
  if (!s.public_key) co_return qnl_error::fail("session missing public key");
  DpopProofRequest request{std::nullopt, handle.signer, std::move(method), std::move(url),
                           *s.public_key, s.key_id, s.access_token, std::move(path_as_sent)};
  auto op = build_dpop_proof(std::move(request));
  auto proof = co_await std::move(op);
  if (!proof) co_return qnl_error::fail("failed to build DPoP proof: " + to_string(proof.error()));
  co_return std::move(*proof);
}

qv_ai_storage::StorageResult<SharedSession> SessionStore::insert(Session session) {
  std::unique_lock lock(mutex_);
  if (poisoned_) return std::unexpected(poisoned());
  try {
    auto shared = std::make_shared<const Session>(std::move(session));
    sessions_.insert_or_assign(shared->id, shared);
    return shared;
  } catch (...) {
    poisoned_ = true;
    return std::unexpected(poisoned());
  }
}

qv_ai_storage::StorageResult<bool> SessionStore::remove(std::string_view id) {
  SharedSession released;  // let go after the lock, so a session key lease never runs under it
  std::unique_lock lock(mutex_);
  if (poisoned_) return std::unexpected(poisoned());
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return false;
  released = std::move(it->second);
  sessions_.erase(it);
  lock.unlock();
  return true;
}

qv_ai_storage::StorageResult<std::vector<SharedSession>> SessionStore::list() const {
  std::shared_lock lock(mutex_);
  if (poisoned_) return std::unexpected(poisoned());
  try {
    std::vector<SharedSession> out;
    out.reserve(sessions_.size());
    for (const auto& [id, s] : sessions_) out.push_back(s);
    return out;
  } catch (...) {
    return std::unexpected(poisoned());
  }
}

}  // namespace qv_ai_core
