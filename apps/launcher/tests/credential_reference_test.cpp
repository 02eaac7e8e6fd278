// Credential references against a real credential database.
#include <gtest/gtest.h>

#include "launcher/credential_reference.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qv_ai_storage/credential_db.hpp"

namespace {

qv_ai_storage::CredentialRow row(const char* id) {
  qv_ai_storage::CredentialRow r;
  r.id = *qnl_wire::parse_uuid(id);
  r.user_id = *qnl_wire::parse_uuid("11111111-2222-4333-8444-555555555555");
  r.tenant_id = r.user_id;
  r.private_key_id = std::string("tpm://keys/") + id;
  r.enrolled_at = qnl_wire::utc_now();
  r.cloud_proxy_url = "https://proxy.example/";
  return r;
}

TEST(CredentialReference, UuidFormsShortIdsAndFailures) {
  qnl_platform_testing::TempDir dir("credential-ref");
  const auto db_path = dir.path() / "state" / "local-proxy.db";
  qnl_runtime::Runtime rt{2};
  auto resolve = [&](std::string text) {
    auto r = rt.block_on(launcher::resolve_credential_reference_in(db_path, std::move(text)));
    return r ? qnl_wire::format_uuid(*r) : "error: " + r.error().alternate();
  };

  // A UUID in any form is the id itself; no store is opened (or created).
  for (const char* text : {"3F2A9C1E-0000-4000-8000-000000000001", "{3f2a9c1e-0000-4000-8000-000000000001}",
                           "urn:uuid:3f2a9c1e-0000-4000-8000-000000000001", "3f2a9c1e000040008000000000000001"}) {
    EXPECT_EQ(resolve(text), "3f2a9c1e-0000-4000-8000-000000000001") << text;
  }
  EXPECT_FALSE(std::filesystem::exists(db_path));

  {
    auto db = rt.block_on(qv_ai_storage::open_credential_db(db_path));
    ASSERT_TRUE(db);
    for (const char* id : {"3f2a9c1e-0000-4000-8000-000000000001", "77777777-0000-4000-8000-000000000002",
                           "77777777-0000-4000-8000-000000000003"}) {
      ASSERT_TRUE(rt.block_on(db->insert_credential(row(id))));
    }
  }
  EXPECT_EQ(resolve("3f2a9c1e"), "3f2a9c1e-0000-4000-8000-000000000001");
  EXPECT_EQ(resolve("3F2A9C1E"), "error: Credential 3F2A9C1E not found");  // short ids compare exactly
  EXPECT_EQ(resolve("3f2a"), "error: Credential 3f2a not found");
  EXPECT_EQ(resolve("77777777"), "error: '77777777' matches multiple credentials");
}

}  // namespace
