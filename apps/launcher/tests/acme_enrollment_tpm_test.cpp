// The ACME device credential with both keys in the TPM (swtpm): the account key signs every
// request and the evidence names it, the certificate key signs the certificate request, and the
// attesting ACME server issues a chain for the TPM-held certificate key.

#include "brevane_testing/attest_server.hpp"
#include "credentials_support.hpp"
#include "launcher/credentials/acme_enrollment.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_testing/swtpm.hpp"

namespace {

using namespace credentials_test;

class AcmeEnrollmentTpmTest : public CredentialsTest {};

TEST_F(AcmeEnrollmentTpmTest, BothKeysAreTpmKeysAndTheEnrollmentCompletes) {
  auto tpm = qnl_tpm_testing::Swtpm::start(qnl_tpm_testing::StateKind::WithSpk);
  qnl_tpm_testing::ScopedEnv tcti("TARNU_TPM_TCTI", tpm.tcti());
  auto kv = await(qnl_storage::open_kv_storage(dir_.path() / "tpm-keys.sqlite"));
  ASSERT_TRUE(kv) << kv.error().message();
  auto provider = qnl_tpm_prov::new_tpm_key_provider_v2(*kv);
  ASSERT_TRUE(provider) << provider.error().alternate();
  keys_ = *provider;
  auto store = open_store();
  ASSERT_TRUE(store);

  auto server = brevane_testing::AttestServer::start();
  qnl_acme::AcmeHttpClientChoice root{qnl_acme::AcmeHttpClientChoice::CustomRoot{server.ca_file().string()}};
  const qnl_wire::Uuid device = qnl_wire::uuid_v4();
  auto request = lc::new_acme_enrollment_request(*store, *qnl_net::Url::parse(server.directory_url()),
                                                 {"device.example"}, std::nullopt, root, keys_, device,
                                                 std::chrono::duration<std::uint64_t>(30));
  request.poll_pause = std::chrono::milliseconds(20);
  auto enrolled = await(lc::enroll_acme_credential(request));
  ASSERT_TRUE(enrolled) << enrolled.error().report();

  auto cred = await(lc::get_device_credential(*store, enrolled->credential_id));
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->state, cs::CredentialState::Active);
  const std::string cert_key = cred->enrollment_metadata.at("acme_cert_key_id");
  const std::string account_key = cred->enrollment_metadata.at("acme_account_key_id");
  for (const auto& id : {cert_key, account_key}) EXPECT_TRUE(id.starts_with("tpm://key?")) << id;
  auto listed = await(keys_->list_keys());
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 2u);

  const auto chain = dir_.path() / "chain.pem";
  write_text(chain, enrolled->certificate_pem);
  EXPECT_EQ(capture("openssl x509 -noout -pubkey -in " + chain.string()),
            capture("openssl pkey -pubin -in " + public_key_pem(cert_key).string()));
  const auto answers = server.record_of("/chall/");
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back().find("decision")->as_string(), "challenge valid");  // nonce and account key checked
}

}  // namespace
