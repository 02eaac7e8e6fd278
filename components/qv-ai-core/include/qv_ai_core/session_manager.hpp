#pragma once
// The session manager: one live session per credential, created on demand.
//
//   auto manager = std::make_shared<qv_ai_core::SessionManager>(qv_ai_core::SessionManager::Parts{
//       auth_client, base_url_text, credential_db, qv_ai_core::SessionStore::create(),
//       credential_keys, session_keys});
//   qv_ai_core::GuardedSessionManager sessions(manager);
//   auto session = co_await sessions.get_or_create_session(credential_id);
//
// Creating a session: a challenge from the cloud, a new EC P-256 session key in the session key
// provider, an assertion {"typ":"JWT","alg":"ES256"} signed with the credential's own key (iss =
// sub = the credential id, aud = the base URL text, exp = iat + 300, the challenge, cnf.jkt = the
// session key's thumbprint), a DPoP proof of the session key for the token endpoint (jti = the
// challenge), and the token exchange. Callers serialise all of this through the manager's fair
// lock (`GuardedSessionManager`), held across the network exchanges.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qnl_runtime/sync.hpp"
#include "qv_ai_core/auth_api.hpp"
#include "qv_ai_core/session.hpp"
#include "qv_ai_storage/credential_db.hpp"

namespace qv_ai_core {

struct SessionKeyReaper;

class SessionManager {
 public:
  struct Parts {
    std::shared_ptr<const AuthApi> auth;
    std::string base_url;  // the cloud proxy base URL text, as configured
    qv_ai_storage::CredentialDb credentials;
    std::shared_ptr<SessionStore> store;
    std::shared_ptr<const foundation::KeyProvider2> credential_keys;  // signs assertions
    std::shared_ptr<const foundation::KeyProvider2> session_keys;     // in-memory session keys
  };
  explicit SessionManager(Parts parts);
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // The credential's live session, or a new one when there is none or it has expired.
  Task<qnl_error::Result<SharedSession>> get_or_create_session(qnl_wire::Uuid credential_id);
  // Drops the credential's session (after the cloud refused its token) and creates a new one.
  Task<qnl_error::Result<SharedSession>> refresh_session(qnl_wire::Uuid credential_id);

  // The first stored session of the credential. Failure: "failed to list sessions: <error>".
  qnl_error::Result<SharedSession> find_session_by_id(const qnl_wire::Uuid& credential_id) const;
  // The credential when it exists and is active. Failures: "failed to get credential: <error>",
  // "credential not found: <id>", "credential <id> is not active".
  Task<qnl_error::Result<qv_ai_storage::CredentialRow>> load_active_credential(qnl_wire::Uuid credential_id) const;
  // A new session for the credential, stored before it is returned.
  Task<qnl_error::Result<SharedSession>> create_session(qv_ai_storage::CredentialRow credential);

  const SigningProviders& signing_providers() const { return signer_; }
  const std::shared_ptr<SessionStore>& store() const { return parts_.store; }
  const std::string& base_url() const { return parts_.base_url; }

 private:
  Parts parts_;
  std::shared_ptr<const foundation::DigestProvider> digest_;
  SigningProviders signer_;
  std::mutex reaper_mutex_;
  std::shared_ptr<SessionKeyReaper> reaper_;  // made on the first creation, on its runtime
};

// The manager behind the service's one fair asynchronous lock: every creation and refresh, and
// every lookup that finds no live session, holds it for its whole run, network exchanges
// included. A lookup that finds a live session takes no lock.
class GuardedSessionManager {
 public:
  explicit GuardedSessionManager(std::shared_ptr<SessionManager> manager) : manager_(std::move(manager)) {}

  Task<qnl_error::Result<SharedSession>> get_or_create_session(qnl_wire::Uuid credential_id);
  Task<qnl_error::Result<SharedSession>> refresh_session(qnl_wire::Uuid credential_id);
  // A handle for signing requests with the session.
  SessionHandle handle(SharedSession session) const { return {std::move(session), manager_->signing_providers()}; }

  const std::shared_ptr<SessionManager>& manager() const { return manager_; }

 private:
  std::shared_ptr<SessionManager> manager_;
  qnl_runtime::AsyncMutex mutex_;
};

// The first `n` characters (not bytes) of a text, as logs show tokens and session ids.
std::string first_chars(std::string_view text, std::size_t n = 7);

}  // namespace qv_ai_core
