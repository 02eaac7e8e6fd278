#pragma once
// A session manager wired as the service wires it, against the stand-in cloud proxy: the HTTP
// auth client, a credential database with a seeded software credential, the credential key
// provider and an in-memory session key provider.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "authenticator/cloud_proxy/auth_client.hpp"
#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "authenticator_testing/seed_credential.hpp"
#include "qv_ai_core/session_manager.hpp"

namespace authenticator::testing {

class CloudSession {
 public:
  explicit CloudSession(authenticator_testing::PeerOptions options = {},
                        std::chrono::milliseconds timeout = AuthClient::kRequestTimeout);

  // A credential in the database and registered at the stand-in.
  authenticator_testing::SeededCredential seed(qv_ai_storage::CredentialStatus status =
                                                   qv_ai_storage::CredentialStatus::Active);
  // A manager over `base_url` (default: the stand-in's).
  void rebuild(std::optional<std::string> base_url = std::nullopt);

  qnl_error::Result<qv_ai_core::SharedSession> get(const qnl_wire::Uuid& id);
  qnl_error::Result<qv_ai_core::SharedSession> refresh(const qnl_wire::Uuid& id);
  // Keys left in the session key provider, once released ones have gone (bounded wait).
  std::size_t session_keys_settled(std::size_t expected);

  authenticator_testing::TempDir dir;
  qnl_runtime::Runtime rt{2};
  authenticator_testing::CloudProxyPeer cloud;
  std::shared_ptr<const foundation::KeyProvider2> credential_keys;
  std::shared_ptr<const foundation::KeyProvider2> session_keys;
  qv_ai_storage::CredentialDb db;
  std::shared_ptr<AuthClient> auth;
  std::shared_ptr<qv_ai_core::SessionManager> manager;
  std::optional<qv_ai_core::GuardedSessionManager> sessions;
  std::chrono::milliseconds timeout;
};

}  // namespace authenticator::testing
