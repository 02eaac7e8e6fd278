#pragma once
// Identity sessions: one authenticated session per credential (an access token bound to an
// in-memory session key), the in-memory store of live sessions, and the DPoP proof of a request
// made with a session.
//
//   qv_ai_core::SessionHandle h{session, manager.signing_providers()};
//   auto proof = co_await qv_ai_core::build_session_dpop_proof(h, "POST", url);
//   // headers: "authorization: Bearer <h.session->access_token>", "dpop: <proof>"
//
// Sessions are immutable and shared. The session key is deleted from the session key provider
// when the last holder of its session lets go, never while a request still signs with it.

#include <atomic>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/public_key.hpp"
#include "qnl_wire/codecs.hpp"
#include "qv_ai_core/dpop.hpp"
#include "qv_ai_storage/credential_queries.hpp"

namespace qv_ai_core {

class SessionKeyLease;

// One session. Elsewhere in the service the same record is called the identity session, with
// `key` for `id`, `session_key_ref` for `key_id` and `jkt` for `thumbprint`.
struct Session {
  std::string id;  // the store's key: a copy of the access token
  qnl_wire::Uuid credential_id;
  std::string access_token;
  std::string key_id;  // of the session key at the session key provider
  std::optional<foundation::PublicKey> public_key;
  std::optional<std::string> thumbprint;  // RFC 7638 thumbprint of the session key's JWK
  qnl_wire::UtcTimestamp created_at;
  std::optional<qnl_wire::UtcTimestamp> expires_at;
  std::shared_ptr<const SessionKeyLease> key_lease;  // deletes the session key with the last holder

  // True when `expires_at` lies strictly before now (or before `now`); never without expiry.
  bool is_expired() const;
  bool is_expired_at(const qnl_wire::UtcTimestamp& now) const;
};
using SharedSession = std::shared_ptr<const Session>;

// What a request signed with a session needs.
struct SessionHandle {
  SharedSession session;
  SigningProviders signer;
};

// The DPoP proof of one request made with the session (with `ath` of its access token).
// Failures: "session missing public key", "failed to build DPoP proof: <DpopError>".
// `path_as_sent`: as in `DpopProofRequest`.
Task<qnl_error::Result<std::string>> build_session_dpop_proof(SessionHandle handle, std::string method,
                                                              qnl_net::Url url,
                                                              std::optional<std::string> path_as_sent = std::nullopt);

// The live sessions, keyed by session id, under a reader-writer lock. A write that fails half
// way leaves the store poisoned: every later operation fails with "lock poisoned".
class SessionStore {
 public:
  static std::shared_ptr<SessionStore> create() { return std::make_shared<SessionStore>(); }

  // Stores the session under its id (replacing one stored there) and returns the shared session.
  qv_ai_storage::StorageResult<SharedSession> insert(Session session);
  // True when a session was stored under `id`.
  qv_ai_storage::StorageResult<bool> remove(std::string_view id);
  // Every stored session, in no defined order.
  qv_ai_storage::StorageResult<std::vector<SharedSession>> list() const;

  // For tests: what a writer failing half way does.
  void poison_for_testing() { poisoned_ = true; }

 private:
  mutable std::shared_mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::unordered_map<std::string, SharedSession> sessions_;
};

}  // namespace qv_ai_core
