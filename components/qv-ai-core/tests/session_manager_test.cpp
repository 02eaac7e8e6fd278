// The session manager against a fake auth endpoint, a real credential database and software key
// providers: what the assertion and the token request's proof carry, reuse, expiry, refresh,
// refusals and the release of session keys.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_wire/value.hpp"
#include "proxy_utils/logging.hpp"
#include "qv_ai_core/session_manager.hpp"
#include "support.hpp"

namespace {

using qnl_wire::JsonValue;
using qv_ai_core::ChallengeResponse;
using qv_ai_core::TokenResponse;

// Answers from a script and keeps what it was sent.
class FakeAuth final : public qv_ai_core::AuthApi {
 public:
  mutable int challenges = 0;
  mutable std::vector<std::pair<std::string, std::string>> exchanges;  // assertion, proof
  qnl_error::Result<ChallengeResponse> challenge_answer = ChallengeResponse{"challenge-0", {1767225600, 0}};
  std::int64_t expires_in = 3600;
  std::optional<qnl_error::Error> token_failure;

  foundation::Task<qnl_error::Result<ChallengeResponse>> request_challenge() const override {
    ++challenges;
    auto answer = challenge_answer;
    if (answer) answer->challenge = "challenge-" + std::to_string(challenges);
    co_return answer;
  }
  foundation::Task<qnl_error::Result<TokenResponse>> exchange_token(std::string assertion,
                                                                     std::string proof) const override {
    exchanges.emplace_back(std::move(assertion), std::move(proof));
    if (token_failure) co_return std::unexpected(*token_failure);
    co_return TokenResponse{"token-" + std::to_string(exchanges.size()) + "-abcdefgh", "DPoP", expires_in, "s"};
  }
};

struct Jws {
  std::string header;
  JsonValue claims;
};

Jws decode(const std::string& token) {
  auto a = token.find('.');
  auto b = token.find('.', a + 1);
  auto h = qnl_wire::base64url_decode(token.substr(0, a)).value();
  auto c = qnl_wire::base64url_decode(token.substr(a + 1, b - a - 1)).value();
  return {std::string(h.begin(), h.end()),
          qnl_wire::from_json<JsonValue>(std::string(c.begin(), c.end())).value()};
}

std::string str(const JsonValue& v, std::string_view key) { return v.find(key)->as_string(); }

class Sessions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto creds = rt.block_on(qnl_aws_lc_prov::new_aws_lc_key_provider_v2(":memory:", dir.path() / "seal.key"));
    auto sess = rt.block_on(qnl_aws_lc_prov::new_aws_lc_key_provider_v2(":memory:", dir.path() / "seal.key"));
    ASSERT_TRUE(creds && sess);
    credential_keys = *creds;
    session_keys = *sess;
    auto db = rt.block_on(qv_ai_storage::open_credential_db(dir.path() / "local-proxy.db"));
    ASSERT_TRUE(db) << to_string(db.error());
    this->db = *db;
    credential_id = add_credential(qv_ai_storage::CredentialStatus::Active);
    make_manager("http://127.0.0.1:4000/");
  }

  qnl_wire::Uuid add_credential(qv_ai_storage::CredentialStatus status) {
    foundation::CreateKeyRequest req;
    auto key = rt.block_on(credential_keys->create_key(std::move(req), foundation::UsageSecrets::none(), std::nullopt,
                                                       std::nullopt));
    EXPECT_TRUE(key);
    qv_ai_storage::CredentialRow row;
    row.id = qnl_wire::uuid_v4();
    row.user_id = qnl_wire::uuid_v4();
    row.tenant_id = qnl_wire::uuid_v4();
    row.private_key_id = key->info.key_id;
    row.status = status;
    row.enrolled_at = qnl_wire::utc_now();
    row.cloud_proxy_url = "http://127.0.0.1:4000/";
    EXPECT_TRUE(rt.block_on(db.insert_credential(row)));
    credential_public_keys[qnl_wire::format_uuid(row.id)] = key->info.public_key;
    return row.id;
  }

  void make_manager(std::string base_url) {
    auth = std::make_shared<FakeAuth>();
    store = qv_ai_core::SessionStore::create();
    manager = std::make_shared<qv_ai_core::SessionManager>(
        qv_ai_core::SessionManager::Parts{auth, std::move(base_url), db, store, credential_keys, session_keys});
    guarded.emplace(manager);
  }

  qnl_error::Result<qv_ai_core::SharedSession> get(const qnl_wire::Uuid& id) {
    return rt.block_on(guarded->get_or_create_session(id));
  }

  std::size_t live_session_keys() {
    auto keys = rt.block_on(session_keys->list_keys());
    return keys ? keys->size() : 0;
  }

  // Waits (boundedly) for released session keys to be deleted; true once `n` remain.
  bool settles_to(std::size_t n) {
    for (int i = 0; i < 200 && live_session_keys() != n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return live_session_keys() == n;
  }

  qv_ai_core::testing::TempDir dir;
  qnl_runtime::Runtime rt{2};
  std::shared_ptr<const foundation::KeyProvider2> credential_keys;
  std::shared_ptr<const foundation::KeyProvider2> session_keys;
  qv_ai_storage::CredentialDb db;
  std::map<std::string, foundation::PublicKey> credential_public_keys;
  qnl_wire::Uuid credential_id;
  std::shared_ptr<FakeAuth> auth;
  std::shared_ptr<qv_ai_core::SessionStore> store;
  std::shared_ptr<qv_ai_core::SessionManager> manager;
  std::optional<qv_ai_core::GuardedSessionManager> guarded;
};

TEST_F(Sessions, CreationSignsTheAssertionAndTheProofAndIsReused) {
  auto s = get(credential_id);
  ASSERT_TRUE(s) << s.error().alternate();
  ASSERT_EQ(auth->exchanges.size(), 1u);
  const auto& [assertion, proof] = auth->exchanges[0];
  const std::string id = qnl_wire::format_uuid(credential_id);

  auto a = decode(assertion);
  EXPECT_EQ(a.header, R"({"typ":"JWT","alg":"ES256"})");
  std::vector<std::string> keys;
  for (const auto& [k, v] : a.claims.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"iss", "sub", "aud", "exp", "iat", "challenge", "cnf"}));
  EXPECT_EQ(str(a.claims, "iss"), id);
  EXPECT_EQ(str(a.claims, "sub"), id);
  EXPECT_EQ(str(a.claims, "aud"), "http://127.0.0.1:4000/");
  EXPECT_EQ(a.claims.find("exp")->as_u64() - a.claims.find("iat")->as_u64(), 300u);
  EXPECT_EQ(str(a.claims, "challenge"), "challenge-1");

  auto p = decode(proof);
  auto header = qnl_wire::from_json<JsonValue>(p.header).value();
  EXPECT_EQ(str(header, "typ"), "dpop+jwt");
  EXPECT_EQ(header.find("kid"), nullptr);
  EXPECT_EQ(str(p.claims, "jti"), "challenge-1");
  EXPECT_EQ(str(p.claims, "htm"), "POST");
  EXPECT_EQ(str(p.claims, "htu"), "http://127.0.0.1:4000/api/auth2/token");
  EXPECT_EQ(p.claims.find("ath"), nullptr);

  // cnf.jkt is the thumbprint of the proof's key, which is the session key.
  const auto jwk = qnl_wire::from_json<qv_ai_domain::Jwk>(qnl_wire::to_json(*header.find("jwk"))).value();
  const auto input = qv_ai_domain::jwk_thumbprint_input(jwk);
  const auto digest = qnl_aws_lc_prov::digest_bytes(
      foundation::DigestAlgorithm::Sha256,
      foundation::ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
  const auto jkt = qv_ai_domain::jwk_thumbprint_from_digest(digest->bytes);
  EXPECT_EQ(str(*a.claims.find("cnf"), "jkt"), jkt);
  EXPECT_EQ((*s)->thumbprint, jkt);
  EXPECT_EQ(jwk, qv_ai_domain::public_key_to_jwk(*(*s)->public_key).value());

  EXPECT_EQ((*s)->id, "token-1-abcdefgh");
  EXPECT_EQ((*s)->access_token, (*s)->id);
  EXPECT_EQ((*s)->credential_id, credential_id);
  ASSERT_TRUE((*s)->expires_at);
  EXPECT_EQ((*s)->expires_at->seconds - (*s)->created_at.seconds, 3600);
  EXPECT_EQ((*s)->expires_at->nanos, (*s)->created_at.nanos);

  // A live session is handed out again without a word to the cloud.
  auto again = get(credential_id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), s->get());
  EXPECT_EQ(auth->challenges, 1);
  EXPECT_EQ(auth->exchanges.size(), 1u);
}

TEST_F(Sessions, TokenEndpointAndAudienceFromTheBaseUrl) {
  struct Row {
    const char* base;
    const char* htu;
  };
  const Row rows[] = {
      {"http://127.0.0.1:4000/", "http://127.0.0.1:4000/api/auth2/token"},
      {"http://127.0.0.1:4000//", "http://127.0.0.1:4000/api/auth2/token"},
      {"http://127.0.0.1:4000", "http://127.0.0.1:4000/api/auth2/token"},
      {"https://cloud.example:443/proxy/", "https://cloud.example/proxy/api/auth2/token"},
      {"https://cloud.example:8443/proxy", "https://cloud.example:8443/proxy/api/auth2/token"},
  };
  for (const auto& r : rows) {
    make_manager(r.base);
    auto s = get(credential_id);
    ASSERT_TRUE(s) << r.base << ": " << s.error().alternate();
    EXPECT_EQ(str(decode(auth->exchanges[0].first).claims, "aud"), r.base);
    EXPECT_EQ(str(decode(auth->exchanges[0].second).claims, "htu"), r.htu) << r.base;
  }
  make_manager("not a url");
  auto bad = get(credential_id);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "failed to parse token endpoint URL");
  EXPECT_EQ(bad.error().cause_count(), 1u);
  EXPECT_TRUE(auth->exchanges.empty());
}

TEST_F(Sessions, LifetimesAtAndBeyondTheEdges) {
  // Zero and negative lifetimes give a session that the next lookup replaces.
  for (std::int64_t lifetime : {0, -5}) {
    make_manager("http://127.0.0.1:4000/");
    auth->expires_in = lifetime;
    auto first = get(credential_id);
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)->expires_at->seconds - (*first)->created_at.seconds, lifetime);
    auto second = get(credential_id);
    ASSERT_TRUE(second);
    EXPECT_NE(second->get(), first->get());
    EXPECT_EQ(auth->exchanges.size(), 2u);
  }
  // An expiry that cannot be represented fails the exchange and stores nothing.
  for (std::int64_t lifetime : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min(),
                                std::int64_t{9'223'372'036'854'776}}) {
    make_manager("http://127.0.0.1:4000/");
    auth->expires_in = lifetime;
    auto s = get(credential_id);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "invalid token response: expires_in of " + std::to_string(lifetime) +
                                       " seconds gives no representable expiry");
    EXPECT_TRUE(store->list()->empty());
  }
}

TEST_F(Sessions, ExpiryIsStrict) {
  qv_ai_core::Session s;
  const qnl_wire::UtcTimestamp now{1767225600, 500};
  EXPECT_FALSE(s.is_expired_at(now));
  s.expires_at = now;
  EXPECT_FALSE(s.is_expired_at(now));
  EXPECT_TRUE(s.is_expired_at({now.seconds, now.nanos + 1}));
}

TEST_F(Sessions, RefusalsSendNothing) {
  const auto suspended = add_credential(qv_ai_storage::CredentialStatus::Suspended);
  const auto unknown = qnl_wire::uuid_v4();
  struct Row {
    qnl_wire::Uuid id;
    std::string text;
  };
  const Row rows[] = {
      {suspended, "credential " + qnl_wire::format_uuid(suspended) + " is not active"},
      {unknown, "credential not found: " + qnl_wire::format_uuid(unknown)},
  };
  for (const auto& r : rows) {
    auto s = get(r.id);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().alternate(), r.text);
  }
  store->poison_for_testing();
  auto poisoned = get(credential_id);
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error().alternate(), "failed to list sessions: lock poisoned");
  auto refreshed = rt.block_on(guarded->refresh_session(credential_id));
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error().alternate(), "failed to list sessions: lock poisoned");
  EXPECT_EQ(auth->challenges, 0);
  EXPECT_TRUE(auth->exchanges.empty());
}

TEST_F(Sessions, FailuresOfTheExchangeLeaveNothingBehind) {
  // The challenge endpoint's error passes unchanged, before any key is made.
  auth->challenge_answer = qnl_error::fail("challenge request failed: 500 Internal Server Error - boom");
  auto s = get(credential_id);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().alternate(), "challenge request failed: 500 Internal Server Error - boom");
  EXPECT_EQ(live_session_keys(), 0u);

  // The token endpoint's error passes unchanged; the new session key goes again.
  make_manager("http://127.0.0.1:4000/");
  auth->token_failure = qnl_error::Error("token exchange failed: 401 Unauthorized - unknown error");
  s = get(credential_id);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().alternate(), "token exchange failed: 401 Unauthorized - unknown error");
  EXPECT_TRUE(store->list()->empty());
  EXPECT_TRUE(settles_to(0));

  // A credential key that cannot sign stops before the token endpoint.
  make_manager("http://127.0.0.1:4000/");
  qv_ai_storage::CredentialRow row = *rt.block_on(db.get_credential(credential_id)).value();
  row.id = qnl_wire::uuid_v4();
  row.private_key_id = "aws-lc://key?v=1&id=" + std::string(64, 'a');
  ASSERT_TRUE(rt.block_on(db.insert_credential(row)));
  s = get(row.id);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "JWT signing failed: signing failed: key not found: " + row.private_key_id);
  EXPECT_TRUE(auth->exchanges.empty());
}

TEST_F(Sessions, RefreshReplacesTheSessionAndItsKeyGoesWithTheLastHolder) {
  auto first = get(credential_id);
  ASSERT_TRUE(first);
  const std::string old_key = (*first)->key_id;

  auto second = rt.block_on(guarded->refresh_session(credential_id));
  ASSERT_TRUE(second);
  EXPECT_NE((*second)->key_id, old_key);
  EXPECT_NE((*second)->access_token, (*first)->access_token);
  EXPECT_EQ(auth->challenges, 2);
  ASSERT_EQ(store->list()->size(), 1u);
  EXPECT_EQ(store->list()->front().get(), second->get());

  // The replaced session still signs for whoever holds it; its key goes with the last handle.
  auto proof = rt.block_on(qv_ai_core::build_session_dpop_proof(guarded->handle(*first), "GET",
                                                                 qnl_net::Url::parse("http://127.0.0.1:4000/x").value()));
  EXPECT_TRUE(proof);
  EXPECT_EQ(live_session_keys(), 2u);
  first->reset();
  EXPECT_TRUE(settles_to(1));
  auto gone = rt.block_on(session_keys->get_key(old_key));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().variant(), foundation::KeyProviderError::Variant::KeyNotFound);

  // A refresh without a stored session simply creates one.
  make_manager("http://127.0.0.1:4000/");
  auto fresh = rt.block_on(guarded->refresh_session(credential_id));
  EXPECT_TRUE(fresh);
  EXPECT_EQ(auth->challenges, 1);
}

// Keeps the text of every event it receives.
class Capture final : public proxy_utils::log::Sink {
 public:
  void write(const proxy_utils::log::Event& event) override {
    std::string line;
    for (const auto& f : event.fields) {
      if (const auto* text = std::get_if<std::string>(&f.value)) line += (line.empty() ? "" : " ") + *text;
    }
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(Sessions, LogsNameSessionsByTheirFirstSevenCharacters) {
  auto capture = std::make_shared<Capture>();
  proxy_utils::LogSinks sinks;
  sinks.sinks.push_back(capture);
  ASSERT_TRUE(proxy_utils::install_logging(std::move(sinks), "qv_ai_core=debug").has_value());

  auto s = get(credential_id);
  ASSERT_TRUE(s);
  (void)get(credential_id);
  const std::string id = qnl_wire::format_uuid(credential_id);
  EXPECT_EQ(capture->take(), (std::vector<std::string>{
                                 "creating session for credential: " + id,
                                 "received challenge (expires: 2026-01-01 00:00:00 UTC)",
                                 "token received: type=DPoP, expires_in=3600s, session=token-1",
                                 "using cached session: token-1",
                             }));
  auto refreshed = rt.block_on(guarded->refresh_session(credential_id));
  ASSERT_TRUE(refreshed);
  const auto lines = capture->take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "invalidating stale session: token-1");
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("abcdefgh"), std::string::npos) << line;
    EXPECT_EQ(line.find(auth->exchanges[1].first), std::string::npos) << line;
  }
}

TEST(FirstChars, CharactersNotBytes) {
  EXPECT_EQ(qv_ai_core::first_chars("abcdefghij"), "abcdefg");
  EXPECT_EQ(qv_ai_core::first_chars("abc"), "abc");
  EXPECT_EQ(qv_ai_core::first_chars(""), "");
  EXPECT_EQ(qv_ai_core::first_chars("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"),
            "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
}

}  // namespace
