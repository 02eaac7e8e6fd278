#include "support.hpp"

#include <thread>

#include "qnl_aws_lc_prov/key_provider.hpp"

namespace authenticator::testing {

CloudSession::CloudSession(authenticator_testing::PeerOptions options, std::chrono::milliseconds timeout)
    : cloud(options), timeout(timeout) {
  if (options.tls) authenticator_testing::TestCa::shared().trust_in_process();
  auto creds = rt.block_on(qnl_aws_lc_prov::new_aws_lc_key_provider_v2((dir.path() / "keys.sqlite").string(),
                                                                       dir.path() / "seal.key"));
  auto sess = rt.block_on(qnl_aws_lc_prov::new_aws_lc_key_provider_v2(":memory:", dir.path() / "seal.key"));
  if (!creds || !sess) throw std::runtime_error("key providers");
  credential_keys = *creds;
  session_keys = *sess;
  auto opened = rt.block_on(qv_ai_storage::open_credential_db(dir.path() / "local-proxy.db"));
  if (!opened) throw std::runtime_error("credential database");
  db = *opened;
  rebuild();
}

authenticator_testing::SeededCredential CloudSession::seed(qv_ai_storage::CredentialStatus status) {
  auto seeded = rt.block_on(
      authenticator_testing::seed_credential(credential_keys, dir.path() / "local-proxy.db", status, cloud.base_url()));
  if (!seeded) throw std::runtime_error(seeded.error().alternate());
  cloud.register_credential(seeded->id_text(), seeded->jwk_json);
  return *seeded;
}

void CloudSession::rebuild(std::optional<std::string> base_url) {
  const std::string base = base_url.value_or(cloud.base_url());
  auto client = AuthClient::create(qnl_net::Url::parse(base).value(), timeout);
  if (!client) throw std::runtime_error(client.error().message());
  auth = *client;
  manager = std::make_shared<qv_ai_core::SessionManager>(qv_ai_core::SessionManager::Parts{
      auth, base, db, qv_ai_core::SessionStore::create(), credential_keys, session_keys});
  sessions.emplace(manager);
}

qnl_error::Result<qv_ai_core::SharedSession> CloudSession::get(const qnl_wire::Uuid& id) {
  return rt.block_on(sessions->get_or_create_session(id));
}

qnl_error::Result<qv_ai_core::SharedSession> CloudSession::refresh(const qnl_wire::Uuid& id) {
  return rt.block_on(sessions->refresh_session(id));
}

std::size_t CloudSession::session_keys_settled(std::size_t expected) {
  std::size_t n = 0;
  for (int i = 0; i < 300; ++i) {
    auto keys = rt.block_on(session_keys->list_keys());
    n = keys ? keys->size() : 0;
    if (n == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return n;
}

}  // namespace authenticator::testing
