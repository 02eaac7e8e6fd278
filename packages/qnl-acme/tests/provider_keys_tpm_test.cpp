// A P-256 key held by the TPM key provider on swtpm as ACME account key and as certificate key:
// JWS signatures checked by OpenSSL with a low s, and a certificate request `openssl req -verify`
// accepts.

#include <gtest/gtest.h>

#include "qnl_acme/account_key.hpp"
#include "qnl_acme/csr.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "support.hpp"

namespace {

using namespace acme_key_test;
using foundation::SigningAlgorithm;

TEST(TpmHeldKeys, JwsAndCertificateRequest) {
  auto tpm = qnl_tpm_testing::Swtpm::start(qnl_tpm_testing::StateKind::WithSpk);
  qnl_tpm_testing::ScopedEnv tcti("TARNU_TPM_TCTI", tpm.tcti());
  qnl_platform_testing::TempDir dir("qnl-acme-tpm");
  auto store = await(qnl_storage::open_kv_storage(dir.path() / "keys.sqlite"));
  ASSERT_TRUE(store) << store.error().message();
  auto tpm_provider = qnl_tpm_prov::new_tpm_key_provider_v2(*store);
  ASSERT_TRUE(tpm_provider) << tpm_provider.error().alternate();

  foundation::CreateKeyRequest request;
  request.key_type = foundation::KeyType::EccP256;
  auto created = await((*tpm_provider)->create_key(std::move(request), foundation::UsageSecrets::none(), std::nullopt,
                                                   std::nullopt));
  ASSERT_TRUE(created) << to_string(created.error());
  const foundation::KeyInfo info = created->info;
  ASSERT_TRUE(info.key_id.starts_with("tpm://key?")) << info.key_id;

  const std::shared_ptr<const foundation::KeyProvider2> provider = *tpm_provider;

  auto source = await(qnl_acme::ProviderJwsKey::from_provider(provider, info.key_id, SigningAlgorithm::EcdsaWithSha256));
  ASSERT_TRUE(source) << to_string(source.error());
  auto key = qnl_acme::AcmeAccountKey::create(std::move(*source));
  ASSERT_TRUE(key) << to_string(key.error());
  const Bytes spki = foundation::public_key_to_spki_der(info.public_key);
  for (int i = 0; i < 6; ++i) {
    const Bytes input = bytes_of("eyJhbGciOiJFUzI1NiJ9.eyJ0cG0iOi" + std::to_string(i) + "J9");
    auto sig = await((*key)->sign(input));
    ASSERT_TRUE(sig) << to_string(sig.error());
    ASSERT_EQ(sig->size(), 64u);
    EXPECT_TRUE(openssl_verifies_jws(spki, input, *sig, false));
    const ByteView s(sig->data() + 32, 32);
    EXPECT_TRUE(is_low_s(s, qnl_acme::p256_order()));
  }

  auto csr = await(qnl_acme::generate_csr(provider, info.key_id, "CN=dev.example",
                                          {brevane::Identifier::dns("dev.example")}));
  ASSERT_TRUE(csr) << to_string(csr.error());
  const std::string text = openssl_req_text(dir.path(), *csr);
  EXPECT_NE(text.find("verify OK"), std::string::npos) << text;
  EXPECT_NE(text.find("Subject: CN = dev.example\n"), std::string::npos) << text;
  EXPECT_NE(text.find("DNS:dev.example"), std::string::npos) << text;
  EXPECT_NE(text.find("Signature Algorithm: ecdsa-with-SHA256"), std::string::npos) << text;
}

}  // namespace
