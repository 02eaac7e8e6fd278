// The start-up wiring on a swtpm with the storage primary persisted: platform keys in the TPM
// (signatures checked by OpenSSL), software keys in software, listing, routing of a scheme written
// in capitals, and an import meant for the Windows key storage; then tarnu-probe agg-create.

#include <gtest/gtest.h>

#include <regex>

#include "foundation/public_key.hpp"
#include "proxy_utils/log_capture.hpp"
#include "qnl_agg_prov/autowire.hpp"
#include "qnl_platform_testing/temp_dir.hpp"
#include "qnl_runtime_testing/await.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_tpm_testing/tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qnl_agg_prov;
using foundation::KeyLocation;
using foundation::KeyType;
using proxy_utils::LogCapture;
using qnl_runtime_testing::await;
using qnl_tpm_testing::sh;

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

foundation::CreateKeyRequest request(KeyLocation location, KeyType type = KeyType::EccP256) {
  foundation::CreateKeyRequest r;
  r.key_type = type;
  r.location = location;
  return r;
}

// `openssl dgst -sha256 -verify` of a signature of "hello" with the key's public key.
std::string openssl_verify(const fs::path& dir, const foundation::PublicKey& key, const foundation::Signature& sig) {
  qnl_tpm_testing::write_bytes(dir / "key.der", foundation::public_key_to_spki_der(key));
  qnl_tpm_testing::write_bytes(dir / "sig", foundation::signature_to_der_bytes(sig));
  qnl_tpm_testing::write_text(dir / "msg", "hello");
  return sh("", "openssl pkey -pubin -inform DER -in " + quoted(dir / "key.der") + " -out " + quoted(dir / "key.pem") +
                    " && openssl dgst -sha256 -verify " + quoted(dir / "key.pem") + " -signature " + quoted(dir / "sig") +
                    " " + quoted(dir / "msg"))
      .out;
}

TEST(AutowireOnSwtpm, PlatformKeysLiveInTheTpmAndSoftwareKeysInSoftware) {
  LogCapture::install("qnl_agg_prov=debug");
  LogCapture::clear();
  auto tpm = qnl_tpm_testing::Swtpm::start(qnl_tpm_testing::StateKind::WithSpk);
  qnl_tpm_testing::ScopedEnv tcti("TARNU_TPM_TCTI", tpm.tcti());
  qnl_platform_testing::TempDir dir("qnl-agg-prov");
  auto wired = await(autowire_key_providers_v2(callers_aggregate_config(), dir.path() / "storage.sqlite",
                                               dir.path() / "master.key"));
  ASSERT_TRUE(wired) << to_string(wired.error());
  EXPECT_EQ(LogCapture::lines("qnl_agg_prov::keyprov2:"),
            (std::vector<std::string>{
                "INFO qnl_agg_prov::keyprov2: enabled TPM KeyProvider2 component=keyprov2 provider=tpm",
                "INFO qnl_agg_prov::keyprov2: enabled aws-lc KeyProvider2 component=keyprov2 provider=aws-lc"}));
  const auto& keys = **wired;

  auto software = await(keys.create_key(request(KeyLocation::Software), foundation::UsageSecrets::none(), std::nullopt,
                                        std::nullopt));
  ASSERT_TRUE(software) << to_string(software.error());
  EXPECT_EQ(software->info.key_id.rfind("aws-lc://", 0), 0u);

  auto platform = await(keys.create_key(request(KeyLocation::Platform), foundation::UsageSecrets::none(), std::nullopt,
                                        std::nullopt));
  ASSERT_TRUE(platform) << to_string(platform.error());
  const std::string uri = platform->info.key_id;
  EXPECT_TRUE(std::regex_match(uri, std::regex("tpm://key\\?v=1&id=[0-9a-f]{64}&ph=srk"))) << uri;
  const foundation::Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  auto sig = await(keys.sign(uri, foundation::UsageSecrets::none(), foundation::SigningAlgorithm::EcdsaWithSha256, hello));
  ASSERT_TRUE(sig) << to_string(sig.error());
  EXPECT_EQ(openssl_verify(dir.path(), platform->info.public_key, *sig), "Verified OK\n");

  auto listed = await(keys.list_keys());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].key_id, uri);
  EXPECT_EQ((*listed)[1].key_id, software->info.key_id);

  const std::string capitals = "TPM" + uri.substr(3);
  auto got = await(keys.get_key(capitals));
  ASSERT_TRUE(got) << to_string(got.error());
  EXPECT_EQ(got->location, KeyLocation::Platform);
  EXPECT_EQ(got->public_key, platform->info.public_key);

  foundation::ImportKeyRequest ksp;
  ksp.attributes = qnl_wire::JsonValue::Object{{"ksp", "Microsoft Platform Crypto Provider"}};
  ksp.key_material_public = {1, 2, 3};
  auto imported = await(keys.import_key(std::move(ksp)));
  ASSERT_FALSE(imported);
  EXPECT_EQ(to_string(imported.error()), "unsupported extension: CNG provider not available for Windows key import");
}

TEST(AutowireOnSwtpm, ProbeCreatesThroughTheWiring) {
  auto tpm = qnl_tpm_testing::Swtpm::start(qnl_tpm_testing::StateKind::WithSpk);
  qnl_platform_testing::TempDir dir("qnl-agg-prov");
  const std::string probe = std::string(TARNU_BINARY_DIR) + "/tests/tools/tarnu-probe";
  const std::string env = "LOCALAPPDATA=" + quoted(dir.path() / "user") + " TARNU_TPM_TCTI='" + tpm.tcti() + "' ";
  const std::string store = quoted(dir.path() / "storage.sqlite");
  auto platform = sh("", env + quoted(fs::path(probe)) + " agg-create --store " + store + " --location platform --type p256");
  EXPECT_EQ(platform.status, 0) << platform.out;
  EXPECT_TRUE(std::regex_match(platform.out, std::regex("tpm://key\\?v=1&id=[0-9a-f]{64}&ph=srk\n"))) << platform.out;
  auto roaming = sh("", env + quoted(fs::path(probe)) + " agg-create --store " + store + " --location roaming --strict --type p384");
  EXPECT_EQ(roaming.status, 1) << roaming.out;
  EXPECT_EQ(roaming.out, "internal error: provider selection failed: keyprov2-tpm: not attempted; "
                         "keyprov2-software: not attempted\n");
  auto software = sh("", env + quoted(fs::path(probe)) + " agg-create --store " + store + " --location software --strict --type rsa4096");
  EXPECT_EQ(software.status, 0) << software.out;
  EXPECT_EQ(software.out.rfind("aws-lc://key?v=1&id=", 0), 0u) << software.out;
}

}  // namespace
