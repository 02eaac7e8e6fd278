// The primitive-provider wiring without a TPM (TARNU_TPM_TCTI at a port nobody listens on): the
// warnings per kind, the software entries of every aggregate, the digest order settings, the key
// agreement with and without a store, and the first-generation aggregate key provider beside it.

#include <gtest/gtest.h>

#include <fstream>

#include "proxy_utils/log_capture.hpp"
#include "qnl_agg_prov/bundle.hpp"
#include "qnl_agg_prov/keyprov.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm_testing/swtpm.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qnl_agg_prov;
using proxy_utils::LogCapture;
using qnl_runtime_testing::await;

struct NoTpm : ::testing::Test {
  void SetUp() override {
    LogCapture::install("qnl_agg_prov=debug");
    LogCapture::clear();
  }
  qnl_tpm_testing::ScopedEnv tcti{"TARNU_TPM_TCTI", "swtpm:host=127.0.0.1,port=" + std::to_string(qnl_tpm_testing::closed_port())};
  qnl_platform_testing::TempDir dir{"qnl-agg-prov"};
  fs::path store = dir.path() / "keys" / "storage.sqlite";
  fs::path master = dir.path() / "seal" / "master.key";
};

TEST_F(NoTpm, EveryKindHasItsSoftwareEntry) {
  auto bundle = await(autowire_default_bundle(std::nullopt, nullptr, store, master));
  ASSERT_TRUE(bundle) << bundle.error().message();
  auto warnings = LogCapture::lines("WARN qnl_agg_prov::autowire:");
  ASSERT_EQ(warnings.size(), 5u);
  const std::vector<std::string> kinds{"digest", "verifier", "random", "HMAC", "symmetric"};
  const std::vector<std::string> words{"digest", "verifier", "random", "hmac", "symmetric"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(warnings[i].rfind("WARN qnl_agg_prov::autowire: TPM " + kinds[i] + " unavailable; falling back if possible "
                                "component=tpm provider=" + words[i] + " error=", 0),
              0u)
        << warnings[i];
  }
  EXPECT_EQ(bundle->digest->names, std::vector<std::string>{"aws-lc.digest"});
  EXPECT_EQ(bundle->verifier->names, std::vector<std::string>{"aws-lc.verifier"});
  EXPECT_EQ(bundle->random->names, std::vector<std::string>{"aws-lc.random"});
  ASSERT_TRUE(bundle->hmac && bundle->rsa && bundle->symmetric && bundle->key_agreement);
  EXPECT_EQ(bundle->hmac->names, std::vector<std::string>{"aws-lc.hmac"});
  EXPECT_EQ(bundle->rsa->names, std::vector<std::string>{"aws-lc.rsa"});
  EXPECT_EQ(bundle->symmetric->names, std::vector<std::string>{"aws-lc.symmetric"});
  EXPECT_EQ(bundle->key_agreement->names, std::vector<std::string>{"aws-lc.kagree"});
  EXPECT_EQ(bundle->digest->config.digest_order, 1);
  EXPECT_EQ(LogCapture::lines("qnl_agg_prov::autowire: Initializing aws-lc KeyAgreement"),
            std::vector<std::string>{"DEBUG qnl_agg_prov::autowire: Initializing aws-lc KeyAgreement provider without storage "
                                     "(in-memory mode) component=autowire provider=key_agreement"});
  EXPECT_EQ(LogCapture::lines("added aws-lc key agreement provider"),
            std::vector<std::string>{"INFO qnl_agg_prov::autowire: added aws-lc key agreement provider component=autowire "
                                     "added_key_agreement=true total=1"});
  EXPECT_EQ(LogCapture::lines("initialized default aggregate bundle").size(), 1u);

  // The first-generation aggregate holds the software provider alone.
  auto keyprov = LogCapture::lines("qnl_agg_prov::keyprov:");
  ASSERT_EQ(keyprov.size(), 2u);
  EXPECT_EQ(keyprov[0].rfind("WARN qnl_agg_prov::keyprov: TPM key provider unavailable; continuing component=keyprov "
                             "provider=tpm error=", 0),
            0u)
      << keyprov[0];
  EXPECT_EQ(keyprov[1], "INFO qnl_agg_prov::keyprov: enabled aws-lc software key provider component=keyprov provider=aws-lc");
  auto agg = std::dynamic_pointer_cast<const AggregateKeyProvider>(bundle->key_provider);
  ASSERT_TRUE(agg);
  EXPECT_FALSE(agg->tpm());
  EXPECT_TRUE(agg->software());
  auto info = await(agg->info());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "com.quennel.aggregate.key-provider");
  EXPECT_EQ(info->supported_specs.size(), 8u);
}

TEST_F(NoTpm, DigestOrderAndTheKeyAgreementsStore) {
  for (std::uint8_t order : {0, 2, 7}) {
    LogCapture::clear();
    PrimitiveProviderRegistry r;
    r.digests = {nullptr, nullptr};
    r.digest_ids = {"tpm.digest", "aws-lc.digest"};
    AggregateConfig config;
    config.digest_order = order;
    auto b = AggregateBundleBuilder::from_registry(config, std::move(r));
    EXPECT_EQ(*b.digest.names, (std::vector<std::string>{"tpm.digest", "aws-lc.digest"}));
    EXPECT_EQ(LogCapture::lines("Digest providers ordered").at(0),
              order == 0 ? "DEBUG qnl_agg_prov::autowire: Digest providers ordered: hardware-first (TPM, ASE, then AWS-LC) "
                           "preference=hardware provider_count=2"
                         : "DEBUG qnl_agg_prov::autowire: Digest providers ordered: balanced (currently hardware-first) "
                           "preference=balanced provider_count=2");
    // Kinds without providers get no aggregate and no names.
    EXPECT_FALSE(b.hmac.names);
    auto bundle = std::move(b).build();
    EXPECT_FALSE(bundle.hmac);
    EXPECT_TRUE(bundle.verifier);
    EXPECT_TRUE(bundle.verifier->names.empty());
  }
  // Software first reverses providers and names together.
  PrimitiveProviderRegistry r;
  auto first = std::make_shared<const AggregateDigestProvider>(AggregateMembers<foundation::DigestProvider>{});
  r.digests = {first, nullptr};
  r.digest_ids = {"tpm.digest", "aws-lc.digest"};
  auto b = AggregateBundleBuilder::from_registry(AggregateConfig{}, std::move(r));
  EXPECT_EQ(*b.digest.names, (std::vector<std::string>{"aws-lc.digest", "tpm.digest"}));
  EXPECT_EQ(b.digest.providers[1], first);

  // Names made from the kind word when the builder has none.
  AggregateBundleBuilder bare;
  bare.hmac.providers = {nullptr, nullptr};
  auto made = std::move(bare).build();
  ASSERT_TRUE(made.hmac);
  EXPECT_EQ(made.hmac->names, (std::vector<std::string>{"hmac-0", "hmac-1"}));

  // With a store: the information event of the key agreement, not the debug one.
  LogCapture::clear();
  auto kv = await(qnl_storage::open_kv_storage(dir.path() / "ka.sqlite"));
  ASSERT_TRUE(kv);
  auto registry = autowire_primitive_providers(*kv);
  EXPECT_EQ(registry.key_agreement_ids, std::vector<std::string>{"aws-lc.kagree"});
  EXPECT_EQ(LogCapture::lines("Initializing aws-lc KeyAgreement"),
            std::vector<std::string>{"INFO qnl_agg_prov::autowire: Initializing aws-lc KeyAgreement provider with storage "
                                     "support component=autowire provider=key_agreement"});
}

TEST_F(NoTpm, WithoutAnyKeyProviderTheBundleGoesOn) {
  std::ofstream(dir.path() / "blocker") << "x";
  auto bundle = await(autowire_default_bundle(std::nullopt, nullptr, dir.path() / "blocker" / "storage.sqlite", master));
  ASSERT_TRUE(bundle);
  EXPECT_FALSE(bundle->key_provider);
  auto warning = LogCapture::lines("aggregate key provider unavailable");
  ASSERT_EQ(warning.size(), 1u);
  EXPECT_EQ(warning[0], "WARN qnl_agg_prov::autowire: aggregate key provider unavailable; continuing without error=no key "
                        "providers available (features disabled or providers failed to initialize)");
  EXPECT_EQ(LogCapture::lines("aws-lc key provider unavailable").size(), 1u);
}

}  // namespace
