// The session manager: lookup, creation and refresh of identity sessions.

#include "qv_ai_core/session_manager.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "auth/session_key_lease.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_aws_lc_prov/digest.hpp"

namespace qv_ai_core {
namespace {

using qnl_error::fail;

constexpr const char* kTarget = "qv_ai_core::identity::auth::session_manager";
// The largest lifetime whose expiry is computed: the largest 64-bit count of milliseconds.
constexpr std::int64_t kMaxLifetimeSeconds = 9'223'372'036'854'775;

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "2026-01-01 12:00:00 UTC".
std::string utc_text(const qnl_wire::UtcTimestamp& t) {
  const auto c = qnl_wire::to_civil(t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u UTC", static_cast<long long>(c.year), c.month,
                c.day, c.hour, c.minute, c.second);
  return buf;
}

// The token endpoint of the assertion's proof: the base URL text without its trailing slashes,
// then "/api/auth2/token".
std::string token_endpoint_text(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/api/auth2/token";
}

}  // namespace

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    const auto c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

SessionManager::SessionManager(Parts parts)
    : parts_(std::move(parts)),
      digest_(qnl_aws_lc_prov::new_aws_lc_digest_provider()),
      signer_{digest_, parts_.session_keys} {}

SessionManager::~SessionManager() = default;

qnl_error::Result<SharedSession> SessionManager::find_session_by_id(const qnl_wire::Uuid& credential_id) const {
  auto sessions = parts_.store->list();
  if (!sessions) return fail("failed to list sessions: " + to_string(sessions.error()));
  for (auto& s : *sessions) {
    if (s->credential_id == credential_id) return std::move(s);
  }
  return SharedSession{};
}

Task<qnl_error::Result<qv_ai_storage::CredentialRow>> SessionManager::load_active_credential(
    qnl_wire::Uuid credential_id) const {
  auto op = parts_.credentials.get_credential(credential_id);
  auto row = co_await std::move(op);
  const std::string id = qnl_wire::format_uuid(credential_id);
  if (!row) co_return fail("failed to get credential: " + to_string(row.error()));
  if (!*row) co_return fail("credential not found: " + id);
  if ((*row)->status != qv_ai_storage::CredentialStatus::Active) co_return fail("credential " + id + " is not active");
  co_return std::move(**row);
}

Task<qnl_error::Result<SharedSession>> SessionManager::get_or_create_session(qnl_wire::Uuid credential_id) {
  auto found = find_session_by_id(credential_id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (*found && !(*found)->is_expired()) {
    TLOG_DEBUG(kTarget, "using cached session: " + first_chars((*found)->id));
    co_return std::move(*found);
  }
  if (*found) {
    TLOG_INFO(kTarget, "session expired, removing: " + first_chars((*found)->id));
    (void)parts_.store->remove((*found)->id);
    found->reset();
  }
  auto op = load_active_credential(credential_id);
  auto credential = co_await std::move(op);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  TLOG_INFO(kTarget, "creating session for credential: " + qnl_wire::format_uuid(credential->id));
  auto create = create_session(std::move(*credential));
  co_return co_await std::move(create);
}

Task<qnl_error::Result<SharedSession>> SessionManager::refresh_session(qnl_wire::Uuid credential_id) {
  auto found = find_session_by_id(credential_id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  if (*found) {
    TLOG_INFO(kTarget, "invalidating stale session: " + first_chars((*found)->id));
    (void)parts_.store->remove((*found)->id);
    found->reset();
  }
  auto op = load_active_credential(credential_id);
  auto credential = co_await std::move(op);
  if (!credential) co_return std::unexpected(std::move(credential.error()));
  auto create = create_session(std::move(*credential));
  co_return co_await std::move(create);
}

Task<qnl_error::Result<SharedSession>> SessionManager::create_session(qv_ai_storage::CredentialRow credential) {
  // 1. The challenge.
  auto challenge_op = parts_.auth->request_challenge();
  auto challenge = co_await std::move(challenge_op);
  if (!challenge) co_return std::unexpected(std::move(challenge.error()));
  TLOG_DEBUG(kTarget, "received challenge (expires: " + utc_text(challenge->expires_at) + ")");

  // 2. The session key. Its lease deletes it again unless a stored session takes it over.
  auto executor = co_await boost::asio::this_coro::executor;
  std::shared_ptr<SessionKeyReaper> reaper;
  {
    std::lock_guard lock(reaper_mutex_);
    if (!reaper_) reaper_ = std::make_shared<SessionKeyReaper>(SessionKeyReaper{parts_.session_keys, executor});
    reaper = reaper_;
  }
  foundation::CreateKeyRequest key_request;
  key_request.label = "session-key";
  key_request.usage_policy = foundation::KeyUsagePolicy::none();
  key_request.exportability = foundation::Exportability::NotExportable;
  key_request.key_type = foundation::KeyType::EccP256;
  key_request.location = foundation::KeyLocation::Software;
  auto key_op = parts_.session_keys->create_key(std::move(key_request), foundation::UsageSecrets::none(), std::nullopt,
                                                std::nullopt);
  auto created = co_await std::move(key_op);
  if (!created) co_return fail("failed to create session keypair: " + to_string(created.error()));
  auto lease = std::make_shared<const SessionKeyLease>(reaper, created->info.key_id);
  const std::string key_id = created->info.key_id;
  const foundation::PublicKey public_key = std::move(created->info.public_key);

  // 3. The session key's thumbprint.
  auto jwk = qv_ai_domain::public_key_to_jwk(public_key);
  if (!jwk) co_return fail("failed to compute session key thumbprint: " + to_string(jwk.error()));
  const std::string thumbprint_input = qv_ai_domain::jwk_thumbprint_input(*jwk);
  const foundation::ByteView input_bytes(reinterpret_cast<const std::uint8_t*>(thumbprint_input.data()),
                                         thumbprint_input.size());
  auto digest_op = digest_->digest(foundation::DigestAlgorithm::Sha256, input_bytes);
  auto digest = co_await std::move(digest_op);
  if (!digest) co_return fail("failed to compute session key thumbprint: " + to_string(digest.error()));
  const std::string thumbprint = qv_ai_domain::jwk_thumbprint_from_digest(digest->bytes);

  // 4, 5. The assertion, signed with the credential's key.
  const std::string id_text = qnl_wire::format_uuid(credential.id);
  const std::int64_t iat = unix_seconds_now();
  qv_ai_domain::SessionTokenClaims claims{id_text, id_text, parts_.base_url, iat + 300, iat,
                                          challenge->challenge, qv_ai_domain::KeyConfirmation{thumbprint}};
  qv_ai_domain::JwtHeader assertion_header;
  assertion_header.typ = qv_ai_domain::JwtType::Jwt;
  assertion_header.alg = qv_ai_domain::JwsAlgorithm::ES256;
  auto sign_op = sign_compact_jwt(parts_.credential_keys, credential.private_key_id, assertion_header, claims);
  auto assertion = co_await std::move(sign_op);
  if (!assertion) co_return fail("JWT signing failed: " + assertion.error().message());

  // 6, 7. The proof of the session key for the token endpoint.
  auto endpoint = qnl_net::Url::parse(token_endpoint_text(parts_.base_url));
  if (!endpoint) {
    co_return std::unexpected(qnl_error::Error(to_string(endpoint.error())).context("failed to parse token endpoint URL"));
  }
  DpopProofRequest proof_request{challenge->challenge, signer_, "POST", std::move(*endpoint), public_key, key_id,
                                 std::nullopt};
  auto proof_op = build_dpop_proof(std::move(proof_request));
  auto proof = co_await std::move(proof_op);
  if (!proof) co_return fail("failed to build DPoP proof: " + to_string(proof.error()));

  // 8. The exchange.
  auto exchange_op = parts_.auth->exchange_token(std::move(*assertion), std::move(*proof));
  auto token = co_await std::move(exchange_op);
  if (!token) co_return std::unexpected(std::move(token.error()));

  // 9. The expiry; one that cannot be represented fails the exchange and stores nothing.
  const qnl_wire::UtcTimestamp created_at = qnl_wire::utc_now();
  std::optional<qnl_wire::UtcTimestamp> expires_at;
  if (token->expires_in >= -kMaxLifetimeSeconds && token->expires_in <= kMaxLifetimeSeconds) {
    expires_at = qnl_wire::add_seconds(created_at, token->expires_in);
  }
  if (!expires_at) {
    co_return fail("invalid token response: expires_in of " + std::to_string(token->expires_in) +
                   " seconds gives no representable expiry");
  }
  TLOG_INFO(kTarget, "token received: type=" + token->token_type + ", expires_in=" +
                         std::to_string(token->expires_in) + "s, session=" + first_chars(token->access_token));

  // 10, 11. The session, stored.
  Session session{token->access_token, credential.id, std::move(token->access_token), key_id, public_key, thumbprint,
                  created_at, expires_at, std::move(lease)};
  auto stored = parts_.store->insert(std::move(session));
  if (!stored) co_return fail("failed to store session: " + to_string(stored.error()));
  co_return std::move(*stored);
}

Task<qnl_error::Result<SharedSession>> GuardedSessionManager::get_or_create_session(qnl_wire::Uuid credential_id) {
  // A live session is handed out without the lock (the store has its own): the lock only orders
  // creations and refreshes, which every other request would otherwise queue behind.
  if (auto found = manager_->find_session_by_id(credential_id); found && *found && !(*found)->is_expired()) {
    TLOG_DEBUG(kTarget, "using cached session: " + first_chars((*found)->id));
    co_return std::move(*found);
  }
  auto lock_op = mutex_.lock();
  auto guard = co_await std::move(lock_op);
  if (!guard) co_return fail("session lookup cancelled");
  auto op = manager_->get_or_create_session(credential_id);
  co_return co_await std::move(op);
}

Task<qnl_error::Result<SharedSession>> GuardedSessionManager::refresh_session(qnl_wire::Uuid credential_id) {
  auto lock_op = mutex_.lock();
  auto guard = co_await std::move(lock_op);
  if (!guard) co_return fail("session refresh cancelled");
  auto op = manager_->refresh_session(credential_id);
  co_return co_await std::move(op);
}

}  // namespace qv_ai_core
