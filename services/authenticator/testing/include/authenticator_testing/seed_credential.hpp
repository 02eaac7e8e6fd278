#pragma once
// Test credentials until enrollment makes real ones: a key in the credential key provider and a
// row in the credential database, with the public JWK the stand-in cloud registers.

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/key_provider.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qv_ai_storage/credential_row.hpp"

namespace authenticator_testing {

struct SeededCredential {
  qnl_wire::Uuid id;
  std::string private_key_id;
  std::string jwk_json;  // {"kty":"EC","crv":"P-256","x":...,"y":...}
  std::string id_text() const { return qnl_wire::format_uuid(id); }
};

// Creates an EC P-256 key in `keys` and inserts an active (or other status) credential row
// naming it into the database at `db_path` (created when missing).
qnl_runtime::Task<qnl_error::Result<SeededCredential>> seed_credential(
    std::shared_ptr<const foundation::KeyProvider2> keys, std::filesystem::path db_path,
    qv_ai_storage::CredentialStatus status, std::string cloud_proxy_url);

}  // namespace authenticator_testing
