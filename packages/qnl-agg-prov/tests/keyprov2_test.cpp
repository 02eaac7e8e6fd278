// The aggregate key provider over fake providers: routing by scheme, listing, deletion events,
// the merged description, the creation checks and the choice of importer.

#include <gtest/gtest.h>

#include "fake_provider.hpp"
#include "proxy_utils/log_capture.hpp"

namespace {

using namespace agg_test;
using namespace qnl_agg_prov;
using foundation::KeyLocation;
using foundation::KeyType;
using proxy_utils::LogCapture;

class AggregateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogCapture::install("qnl_agg_prov=debug");
    LogCapture::clear();
  }
};

TEST_F(AggregateTest, RoutesByTheSchemeOfTheKeyId) {
  auto tpm = fake_tpm();
  auto software = fake_software();
  auto ase = fake_ase();
  auto agg = aggregate(tpm, software, ase);
  struct Row {
    std::string key_id;
    FakeProvider* reached;  // null: refused
    std::string error;
  };
  const std::vector<Row> rows = {
      {"tpm://key?v=1&id=ab", tpm.get(), ""},
      {"TPM://key?v=1&id=ab", tpm.get(), ""},
      {"aws-lc://key?id=1", software.get(), ""},
      {"AWS-LC://key?id=1", software.get(), ""},
      {"AsE://x", ase.get(), ""},
      {"cng://x", nullptr, "unsupported provider: cng"},
      {"Foo://x", nullptr, "unsupported provider: foo"},
      {"no-scheme-here", nullptr, "unsupported provider: "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key_id);
    const int before_tpm = tpm->count("get_key"), before_sw = software->count("get_key"), before_ase = ase->count("get_key");
    auto r = await(agg.get_key(row.key_id));
    const int reached_tpm = tpm->count("get_key") - before_tpm, reached_sw = software->count("get_key") - before_sw,
              reached_ase = ase->count("get_key") - before_ase;
    if (row.reached) {
      ASSERT_TRUE(r) << error_text(r);
      EXPECT_EQ(r->key_id, row.key_id);
      EXPECT_EQ(reached_tpm, row.reached == tpm.get() ? 1 : 0);
      EXPECT_EQ(reached_sw, row.reached == software.get() ? 1 : 0);
      EXPECT_EQ(reached_ase, row.reached == ase.get() ? 1 : 0);
    } else {
      EXPECT_EQ(error_text(r), row.error);
      EXPECT_EQ(r.error().variant(), KeyProviderError::Variant::UnsupportedProvider);
      EXPECT_EQ(reached_tpm + reached_sw + reached_ase, 0);
    }
  }
  tpm = fake_tpm();
  software = fake_software();
  auto routed = aggregate(tpm, software, ase);

  // Every routed operation reaches the provider of its scheme.
  const std::string key = "tpm://key?v=1&id=ab";
  const foundation::Bytes msg = {1};
  ASSERT_TRUE(await(routed.attest(key, {})));
  ASSERT_TRUE(await(routed.sign(key, foundation::UsageSecrets::none(), foundation::SigningAlgorithm::EcdsaWithSha256, msg)));
  ASSERT_TRUE(await(routed.set_label(key, "x")));
  ASSERT_TRUE(await(routed.delete_key(key)));
  ASSERT_TRUE(await(routed.put_symmetric_key(key, foundation::SymmetricKeyType::Aes256, foundation::SecretBytes(std::string_view("k")))));
  ASSERT_TRUE(await(routed.get_symmetric_key(key, foundation::SymmetricKeyType::Aes256)));
  ASSERT_TRUE(await(routed.has_symmetric_key(key, foundation::SymmetricKeyType::Aes256)));
  EXPECT_EQ(tpm->calls(), (std::vector<std::string>{"attest", "sign", "set_label", "delete_key", "put_symmetric_key",
                                                    "get_symmetric_key", "has_symmetric_key"}));
  EXPECT_TRUE(software->calls().empty());

  // Encryption is never routed.
  EXPECT_EQ(error_text(await(routed.encrypt(key, msg))), "unsupported extension: encrypt not supported by this provider");
  EXPECT_EQ(error_text(await(routed.decrypt(key, msg))), "unsupported extension: decrypt not supported by this provider");
  EXPECT_EQ(tpm->calls().size(), 7u);
  EXPECT_EQ(routed.id(), "com.quennel.aggregate.key-provider-v2");
}

TEST_F(AggregateTest, ListsTpmKeysFirstAndLeavesOutFailingProviders) {
  auto tpm = fake_tpm();
  auto software = fake_software();
  tpm->listed = {"tpm://key?v=1&id=1", "tpm://key?v=1&id=2"};
  software->listed = {"aws-lc://key?id=3"};
  auto agg = aggregate(tpm, software, fake_ase());
  auto all = await(agg.list_keys());
  ASSERT_TRUE(all);
  std::vector<std::string> ids;
  for (const auto& k : *all) ids.push_back(k.key_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"tpm://key?v=1&id=1", "tpm://key?v=1&id=2", "aws-lc://key?id=3"}));

  tpm->list_error = KeyProviderError::resource_busy("tpm");
  auto some = await(agg.list_keys());
  ASSERT_TRUE(some);
  ASSERT_EQ(some->size(), 1u);
  EXPECT_EQ((*some)[0].key_id, "aws-lc://key?id=3");
}

TEST_F(AggregateTest, DeletionLogsTheCallAndTheProvidersResult) {
  auto agg = aggregate(fake_tpm(), fake_software());
  ASSERT_TRUE(await(agg.delete_key("aws-lc://key?id=1")));
  EXPECT_FALSE(await(agg.delete_key("aws-lc://key?id=missing")));
  auto absent = await(agg.delete_key("cng://key"));
  EXPECT_EQ(error_text(absent), "unsupported provider: cng");
  EXPECT_EQ(LogCapture::lines("qnl_agg_prov::keyprov2:"),
            (std::vector<std::string>{
                "INFO qnl_agg_prov::keyprov2: AggregateKeyProvider2::delete called key_id=aws-lc://key?id=1 scheme=aws-lc",
                "DEBUG qnl_agg_prov::keyprov2: AggregateKeyProvider2::delete - got provider, calling delete "
                "key_id=aws-lc://key?id=1",
                "INFO qnl_agg_prov::keyprov2: AggregateKeyProvider2::delete - provider.delete() returned "
                "key_id=aws-lc://key?id=1 result=Ok(\"Ok\")",
                "INFO qnl_agg_prov::keyprov2: AggregateKeyProvider2::delete called key_id=aws-lc://key?id=missing "
                "scheme=aws-lc",
                "DEBUG qnl_agg_prov::keyprov2: AggregateKeyProvider2::delete - got provider, calling delete "
                "key_id=aws-lc://key?id=missing",
                "INFO qnl_agg_prov::keyprov2: AggregateKeyProvider2::delete - provider.delete() returned "
                "key_id=aws-lc://key?id=missing result=Err(\"key not found: aws-lc://key?id=missing\")",
                "INFO qnl_agg_prov::keyprov2: AggregateKeyProvider2::delete called key_id=cng://key scheme=cng",
            }));
}

foundation::ExtensionCapability ext(std::string id, std::uint16_t lo, std::uint16_t hi, std::string text, bool flag) {
  foundation::ExtensionCapability e;
  e.id = std::move(id);
  e.min_version = lo;
  e.max_version = hi;
  e.description = std::move(text);
  e.supported = flag;
  return e;
}

TEST_F(AggregateTest, DescribesItsProvidersTogether) {
  using foundation::SigningAlgorithm;
  auto tpm = fake_tpm();
  tpm->info_.key_types = {KeyType::EccP256, KeyType::Rsa2048};
  tpm->info_.signing_algorithms = {SigningAlgorithm::EcdsaWithSha256, SigningAlgorithm::RsaWithSha256};
  tpm->info_.attestation_formats = {"tpm"};
  tpm->info_.extensions = {ext("com.quennel.tpm.quote", 1, 1, "quotes", true)};
  tpm->info_.capability_flags = 1;
  tpm->info_.capability_flags2 = 1;
  tpm->info_.hardware = foundation::ProviderHardware{"IBM", std::nullopt, "1.2"};
  tpm->info_.quote_support = {foundation::QuoteSupport{}};
  auto software = fake_software();
  software->info_.key_types = {KeyType::EccP256, KeyType::EccP384, KeyType::Rsa2048, KeyType::Rsa4096};
  software->info_.signing_algorithms = {SigningAlgorithm::EcdsaWithSha256, SigningAlgorithm::EcdsaWithSha384};
  software->info_.capability_flags = 2;
  software->info_.capability_flags3 = 1;
  software->info_.extensions = {ext("com.quennel.tpm.quote", 1, 1, "other text", false),
                                ext("com.quennel.tpm.quote", 1, 2, "", false)};
  auto ase = fake_ase();
  ase->info_.attestation_formats = {"tpm", "ase"};
  ase->info_.key_types = {KeyType::EccP256};

  auto info = await(aggregate(tpm, software, ase).info());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->id, "com.quennel.aggregate.key-provider-v2");
  EXPECT_EQ(info->name, "aggregate");
  EXPECT_EQ(info->version, "0.1.52");
  EXPECT_EQ(foundation::to_string(info->package_version), "0.1.52");
  EXPECT_EQ(info->key_types, (std::vector<KeyType>{KeyType::EccP256, KeyType::Rsa2048, KeyType::EccP384, KeyType::Rsa4096}));
  EXPECT_EQ(info->signing_algorithms, (std::vector<SigningAlgorithm>{SigningAlgorithm::EcdsaWithSha256, SigningAlgorithm::RsaWithSha256,
                                                                     SigningAlgorithm::EcdsaWithSha384}));
  EXPECT_EQ(info->attestation_formats, (std::vector<std::string>{"tpm", "tpm", "ase"}));
  ASSERT_EQ(info->extensions.size(), 4u);
  EXPECT_EQ(info->extensions[0].description, "quotes");  // the first one stays, with its text and flag
  EXPECT_TRUE(info->extensions[0].supported);
  EXPECT_EQ(info->extensions[1].max_version, 2);
  EXPECT_EQ(info->extensions[2].id, "com.quennel.key.create.selection");
  EXPECT_EQ(info->extensions[3].id, "com.quennel.tpm.primary.strategy");
  for (const auto& e : {info->extensions[2], info->extensions[3]}) {
    EXPECT_EQ(e.min_version, 1);
    EXPECT_EQ(e.max_version, 1);
    EXPECT_FALSE(e.supported);
    EXPECT_TRUE(e.description.empty());
  }
  EXPECT_EQ(info->capability_flags, 3);
  EXPECT_FALSE(fips_validated(*info));
  EXPECT_FALSE(info->hardware);
  EXPECT_TRUE(info->quote_support.empty());
  EXPECT_EQ(tpm->calls(), std::vector<std::string>{"info"});

  // Empty slots: only the two advertised extensions.
  auto bare = await(aggregate(nullptr, nullptr).info());
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->key_types.empty());
  EXPECT_EQ(bare->extensions.size(), 2u);

  // The first failing provider's error, unchanged; the ones after it are not asked.
  software->info_error = KeyProviderError::resource_busy("store");
  auto failed = await(aggregate(tpm, software, ase).info());
  EXPECT_EQ(error_text(failed), "resource busy: store");
  EXPECT_EQ(ase->count("info"), 1);
}

TEST_F(AggregateTest, RefusesWeakKeyTypesBeforeAnyProvider) {
  const std::pair<KeyType, std::string> rows[] = {
      {KeyType::Rsa1024, "policy violation: key type Rsa1024 (80 bits) below minimum required security level (128 bits)"},
      {KeyType::Rsa2048, "policy violation: key type Rsa2048 (112 bits) below minimum required security level (128 bits)"},
      {KeyType::Rsa4096, "(success)"},
      {KeyType::EccP256, "(success)"},
      {KeyType::EccP384, "(success)"},
  };
  for (const auto& [type, text] : rows) {
    auto tpm = fake_tpm();
    auto agg = aggregate(tpm, fake_software());
    auto r = await(agg.create_key(request(type, KeyLocation::Platform), foundation::UsageSecrets::none(), std::nullopt,
                                  std::nullopt));
    EXPECT_EQ(error_text(r), text) << foundation::debug_name(type);
    if (!r) {
      EXPECT_TRUE(tpm->calls().empty());
    }
  }
}

TEST_F(AggregateTest, FipsAndAttestationRequirements) {
  struct Row {
    const char* what;
    std::uint8_t fips;
    std::uint8_t attestation;
    bool tpm_fips;
    bool tpm_attests;
    bool with_tpm;
    std::string error;
  };
  const Row rows[] = {
      {"nothing required", 2, 2, false, false, true, "(success)"},
      {"FIPS, nobody validated", 0, 2, false, false, true,
       "policy violation: FIPS mode required but no FIPS-validated providers available"},
      {"FIPS, the TPM validated", 0, 2, true, false, true, "(success)"},
      {"attestation, software alone", 2, 0, false, false, false,
       "policy violation: attestation required but no providers support attestation"},
      {"attestation, the TPM attests", 2, 0, false, true, true, "(success)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto tpm = row.with_tpm ? fake_tpm() : nullptr;
    if (tpm) {
      if (row.tpm_fips) tpm->info_.capability_flags3 = 1;
      if (row.tpm_attests) tpm->info_.attestation_formats = {"tpm"};
    }
    auto software = fake_software();
    AggregateConfig config = callers_aggregate_config();
    config.fips_requirement = row.fips;
    config.attestation_requirement = row.attestation;
    auto agg = aggregate(tpm, software, nullptr, nullptr, config);
    auto r = await(agg.create_key(request(KeyType::EccP256, KeyLocation::Software), foundation::UsageSecrets::none(),
                                  std::nullopt, std::nullopt));
    EXPECT_EQ(error_text(r), row.error);
    if (!r) {
      EXPECT_EQ(software->count("create_key"), 0);
    }
    // Every provider of a check is asked, even after one counted.
    if (row.fips == 0 && tpm) {
      EXPECT_EQ(software->count("info"), r ? 2 : 1);
    }
  }
  EXPECT_EQ(default_aggregate_config().attestation_requirement, 0);
  EXPECT_EQ(callers_aggregate_config().attestation_requirement, 2);
}

TEST_F(AggregateTest, ImportsGoToTheProviderTheRequestCallsFor) {
  struct Row {
    const char* what;
    bool ksp;
    bool material;
    bool slots_filled;
    std::string reached;  // the scheme of the provider, or the error
  };
  const Row rows[] = {
      {"ksp with material", true, true, true, "cng"},
      {"blob", false, true, true, "tpm"},
      {"label lookup", false, false, true, "ase"},
      {"ksp, no CNG", true, true, false, "unsupported extension: CNG provider not available for Windows key import"},
      {"blob, no TPM", false, true, false, "unsupported extension: TPM provider not available for blob import"},
      {"label, no ASE", false, false, false,
       "unsupported extension: no provider available for import (TPM for blobs, ASE for label lookup)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto software = fake_software();
    auto agg = row.slots_filled ? aggregate(fake_tpm(), software, fake_ase(), fake_cng()) : aggregate(nullptr, software);
    foundation::ImportKeyRequest req;
    if (row.ksp) req.attributes = qnl_wire::JsonValue::Object{{"ksp", "Microsoft Platform Crypto Provider"}};
    if (row.material) req.key_material_public = {1, 2, 3};
    auto r = await(agg.import_key(std::move(req)));
    if (r) {
      EXPECT_EQ(r->key_id, row.reached + "://key?id=imported");
    } else {
      EXPECT_EQ(error_text(r), row.reached);
    }
    EXPECT_EQ(software->count("import_key"), 0);
  }
}

}  // namespace
