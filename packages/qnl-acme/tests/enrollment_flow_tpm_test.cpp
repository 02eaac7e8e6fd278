// The whole enrollment with keys held by the TPM key provider on swtpm: the account key signs
// every request, the certificate key the request for the certificate; the attesting ACME server
// checks the evidence strictly and issues a chain for the TPM key.

#include <gtest/gtest.h>

#include "enrollment_support.hpp"
#include "qnl_storage/kv_store.hpp"
#include "qnl_tpm_prov/key_provider_v2.hpp"
#include "qnl_tpm_testing/swtpm.hpp"

namespace {

using namespace acme_key_test;

foundation::KeyInfo create_p256(const foundation::KeyProvider2& provider) {
  foundation::CreateKeyRequest request;
  request.key_type = foundation::KeyType::EccP256;
  auto created = await(provider.create_key(std::move(request), foundation::UsageSecrets::none(), std::nullopt, std::nullopt));
  if (!created) throw std::runtime_error("create key: " + to_string(created.error()));
  return created->info;
}

TEST(EnrollmentWithTpmKeys, AttestedEnrollmentIssuesAChainForTheTpmKey) {
  auto tpm = qnl_tpm_testing::Swtpm::start(qnl_tpm_testing::StateKind::WithSpk);
  qnl_tpm_testing::ScopedEnv tcti("TARNU_TPM_TCTI", tpm.tcti());
  qnl_platform_testing::TempDir dir("qnl-acme-flow-tpm");
  auto store = await(qnl_storage::open_kv_storage(dir.path() / "keys.sqlite"));
  ASSERT_TRUE(store) << store.error().message();
  auto tpm_provider = qnl_tpm_prov::new_tpm_key_provider_v2(*store);
  ASSERT_TRUE(tpm_provider) << tpm_provider.error().alternate();
  const std::shared_ptr<const foundation::KeyProvider2> provider = *tpm_provider;
  const auto account_key = create_p256(*provider);
  const auto certificate_key = create_p256(*provider);

  auto server = brevane_testing::AttestServer::start();
  const AcmeAccountInputs in = register_at(server, provider, account_key.key_id);
  const CreatedOrder order = ready_order(in, "device.example");
  auto chain = await(qnl_acme::finalize_order(in, order.order_url, csr_for(provider, certificate_key.key_id, "device.example")));
  ASSERT_TRUE(chain) << to_string(chain.error());
  ASSERT_NO_FATAL_FAILURE(expect_chain_of(*chain, certificate_key, server, dir.path()));

  const auto answers = server.record_of(path_of(order.challenge_url));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].find("decision")->as_string(), "challenge valid");
}

}  // namespace
