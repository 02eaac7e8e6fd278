// The seed-test-credential tool: a credential in the profile's database whose key, in the default
// software store, opens a session at the stand-in.

#include <gtest/gtest.h>

#include <cstdlib>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_wire/record.hpp"
#include "support.hpp"

namespace {

TEST(SeedTool, CredentialOpensASession) {
  authenticator::testing::CloudSession s;
  const auto home = s.dir.path() / "home";
  const auto state = s.dir.path() / "state";
  const std::string tool = std::string(TARNU_BINARY_DIR) + "/services/authenticator/seed-test-credential";
  const auto out = authenticator_testing::run_command("LOCALAPPDATA=" + home.string() + " TARNU_STATE_DIR=" +
                                                      state.string() + " " + tool + " --profile work --cloud-proxy-url " +
                                                      s.cloud.base_url());
  auto seeded = qnl_wire::from_json<qnl_wire::JsonValue>(out);
  ASSERT_TRUE(seeded) << out;
  const auto id = qnl_wire::parse_uuid(seeded->find("credential_id")->as_string()).value();
  const std::string private_key_id = seeded->find("private_key_id")->as_string();
  s.cloud.register_credential(seeded->find("credential_id")->as_string(), qnl_wire::to_json(*seeded->find("jwk")));

  // The row is in the profile's database; the key in the default store under LOCALAPPDATA.
  auto db = s.rt.block_on(qv_ai_storage::open_credential_db(state / "profiles" / "work" / "local-proxy.db"));
  ASSERT_TRUE(db);
  auto row = s.rt.block_on(db->get_credential(id));
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->private_key_id, private_key_id);
  EXPECT_EQ((*row)->status, qv_ai_storage::CredentialStatus::Active);

  ::setenv("LOCALAPPDATA", home.c_str(), 1);
  auto keys = s.rt.block_on(qnl_aws_lc_prov::new_aws_lc_key_provider_v2(std::nullopt));
  ASSERT_TRUE(keys) << keys.error().alternate();
  s.credential_keys = *keys;
  s.db = *db;
  s.rebuild();
  auto session = s.get(id);
  ASSERT_TRUE(session) << session.error().alternate();
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

}  // namespace
