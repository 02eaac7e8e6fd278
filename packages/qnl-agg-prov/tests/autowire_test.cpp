// The start-up wiring without a TPM (TARNU_TPM_TCTI at a port nobody listens on) and with a store
// location that cannot be opened: the events, the providers the aggregate ends up with, and the
// error when there are none.

#include <gtest/gtest.h>

#include <fstream>

#include "proxy_utils/log_capture.hpp"
#include "qnl_agg_prov/autowire.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qnl_tpm_testing/swtpm.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qnl_agg_prov;
using foundation::KeyLocation;
using foundation::KeyType;
using proxy_utils::LogCapture;
using qnl_runtime_testing::await;

struct NoTpm {
  qnl_tpm_testing::ScopedEnv tcti{"TARNU_TPM_TCTI",
                                  "swtpm:host=127.0.0.1,port=" + std::to_string(qnl_tpm_testing::closed_port())};
  qnl_platform_testing::TempDir dir{"qnl-agg-prov"};
  fs::path store = dir.path() / "keys" / "storage.sqlite";
  fs::path master = dir.path() / "seal" / "master.key";
};

foundation::CreateKeyRequest request(KeyLocation location, bool strict) {
  foundation::CreateKeyRequest r;
  r.key_type = KeyType::EccP256;
  r.location = location;
  if (strict) {
    r.extensions = std::vector<foundation::KeyExtension>{
        {std::string(foundation::kKeyCreateSelectionExtension), qnl_wire::JsonValue::Object{{"mode", "strict"}}, false}};
  }
  return r;
}

template <class T>
std::string error_text(const foundation::KeyProviderResult<T>& r) {
  return r ? std::string("(success)") : to_string(r.error());
}

class AutowireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_agg_prov=debug");
    LogCapture::clear();
  }
};

TEST_F(AutowireTest, WithoutATpmTheSoftwareProviderServesAlone) {
  NoTpm env;
  auto wired = await(autowire_key_providers_v2(callers_aggregate_config(), env.store, env.master));
  ASSERT_TRUE(wired) << to_string(wired.error());
  auto l = LogCapture::lines("qnl_agg_prov::keyprov2:");
  ASSERT_EQ(l.size(), 3u);
  EXPECT_EQ(l[0].rfind("WARN qnl_agg_prov::keyprov2: TPM KeyProvider2 unavailable; continuing component=keyprov2 "
                       "provider=tpm error=",
                       0),
            0u)
      << l[0];
  EXPECT_EQ(l[1].rfind("DEBUG qnl_agg_prov::keyprov2: error_chain=", 0), 0u) << l[1];
  EXPECT_EQ(l[2], "INFO qnl_agg_prov::keyprov2: enabled aws-lc KeyProvider2 component=keyprov2 provider=aws-lc");

  const auto& keys = **wired;
  EXPECT_EQ(keys.id(), "com.quennel.aggregate.key-provider-v2");
  auto created = await(keys.create_key(request(KeyLocation::Platform, false), foundation::UsageSecrets::none(),
                                       std::nullopt, std::nullopt));
  ASSERT_TRUE(created) << error_text(created);
  EXPECT_EQ(created->info.key_id.rfind("aws-lc://key?v=1&id=", 0), 0u) << created->info.key_id;
  EXPECT_EQ(created->info.location, KeyLocation::Software);

  auto strict = await(keys.create_key(request(KeyLocation::Platform, true), foundation::UsageSecrets::none(),
                                      std::nullopt, std::nullopt));
  EXPECT_EQ(error_text(strict), "internal error: provider selection failed: keyprov2-software: not attempted");

  auto tpm_key = await(keys.get_key("tpm://key?v=1&id=ab"));
  EXPECT_EQ(error_text(tpm_key), "unsupported provider: tpm");
  auto listed = await(keys.list_keys());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].key_id, created->info.key_id);
}

TEST_F(AutowireTest, WithoutAConfigurationKeyCreationNeedsAProviderThatAttests) {
  NoTpm env;
  auto wired = await(autowire_key_providers_v2(std::nullopt, env.store, env.master));
  ASSERT_TRUE(wired);
  auto created = await((*wired)->create_key(request(KeyLocation::Software, false), foundation::UsageSecrets::none(),
                                            std::nullopt, std::nullopt));
  EXPECT_EQ(error_text(created), "policy violation: attestation required but no providers support attestation");
}

TEST_F(AutowireTest, WithNoProviderTheWiringFailsWithBothCauses) {
  NoTpm env;
  std::ofstream(env.dir.path() / "blocker") << "x";
  auto wired = await(autowire_key_providers_v2(callers_aggregate_config(), env.dir.path() / "blocker" / "storage.sqlite",
                                               env.master));
  ASSERT_FALSE(wired);
  EXPECT_EQ(to_string(wired.error()), "no key providers available");
  const auto* none = wired.error().get<AggregateProviderError::NoProvidersAvailable>();
  ASSERT_TRUE(none);
  const std::string expected_cause = "failed to create parent directory: " + (env.dir.path() / "blocker").string() + ": ";
  ASSERT_TRUE(none->tpm_error && none->software_error);
  EXPECT_EQ(none->tpm_error->rfind(expected_cause, 0), 0u) << *none->tpm_error;
  EXPECT_EQ(none->software_error->rfind(expected_cause, 0), 0u) << *none->software_error;
  EXPECT_FALSE(none->ase_error);
  auto l = LogCapture::lines("qnl_agg_prov::keyprov2:");
  ASSERT_EQ(l.size(), 4u);
  EXPECT_EQ(l[0].rfind("WARN qnl_agg_prov::keyprov2: TPM KeyProvider2 unavailable; continuing", 0), 0u);
  EXPECT_EQ(l[2], "ERROR qnl_agg_prov::keyprov2: aws-lc KeyProvider2 initialization failed component=keyprov2 "
                  "provider=aws-lc error=failed to create parent directory: " +
                      (env.dir.path() / "blocker").string());
  EXPECT_EQ(l[3].rfind("DEBUG qnl_agg_prov::keyprov2: error_chain=failed to create parent directory: ", 0), 0u);
}

}  // namespace
