// Test credentials: a key in the credential key provider and a row naming it.

#include "authenticator_testing/seed_credential.hpp"

#include "qv_ai_domain/jose.hpp"
#include "qv_ai_storage/credential_db.hpp"

namespace authenticator_testing {

qnl_runtime::Task<qnl_error::Result<SeededCredential>> seed_credential(
    std::shared_ptr<const foundation::KeyProvider2> keys, std::filesystem::path db_path,
    qv_ai_storage::CredentialStatus status, std::string cloud_proxy_url) {
  foundation::CreateKeyRequest request;
  request.label = "test-credential";
  request.key_type = foundation::KeyType::EccP256;
  auto key_op = keys->create_key(std::move(request), foundation::UsageSecrets::none(), std::nullopt, std::nullopt);
  auto key = co_await std::move(key_op);
  if (!key) co_return qnl_error::fail("creating the credential key: " + to_string(key.error()));
  auto jwk = qv_ai_domain::public_key_to_jwk(key->info.public_key);
  if (!jwk) co_return qnl_error::fail("credential key JWK: " + to_string(jwk.error()));

  auto db_op = qv_ai_storage::open_credential_db(db_path);
  auto db = co_await std::move(db_op);
  if (!db) co_return qnl_error::fail("opening " + db_path.string() + ": " + to_string(db.error()));
  qv_ai_storage::CredentialRow row;
  row.id = qnl_wire::uuid_v4();
  row.user_id = qnl_wire::uuid_v4();
  row.tenant_id = qnl_wire::uuid_v4();
  row.private_key_id = key->info.key_id;
  row.status = status;
  row.enrolled_via = qv_ai_storage::CredentialKind::Token;
  row.enrolled_at = qnl_wire::utc_now();
  row.cloud_proxy_url = std::move(cloud_proxy_url);
  row.display_name = "test credential";
  auto insert_op = db->insert_credential(row);
  auto inserted = co_await std::move(insert_op);
  if (!inserted) co_return qnl_error::fail("inserting the credential: " + to_string(inserted.error()));
  co_return SeededCredential{row.id, key->info.key_id, qnl_wire::to_json(*jwk)};
}

}  // namespace authenticator_testing
