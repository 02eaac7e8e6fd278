// The enrollment operations against real servers: the attesting ACME server of tests/peers in
// strict mode (the whole enrollment with software-provider keys, resumed finalization, the order
// states, the refusals) and pebble (external account binding, an order without the
// device-attestation challenge).

#include <gtest/gtest.h>

#include "brevane_testing/pebble.hpp"
#include "enrollment_support.hpp"
#include "proxy_utils/log_capture.hpp"

namespace {

using namespace acme_key_test;
using brevane_testing::AttestServer;
using foundation::KeyType;
using qnl_acme::AcmeHttpClientChoice;
using V = qnl_acme::AcmeEnrollmentError::Variant;

std::vector<std::string> flow_events() { return proxy_utils::LogCapture::lines("qnl_acme::enrollment_flow"); }

class EnrollmentAtAttestServer : public ::testing::Test {
 protected:
  void SetUp() override {
    proxy_utils::LogCapture::install("qnl_acme=debug");
    proxy_utils::LogCapture::clear();
  }
  SoftwareKeys keys;
  qnl_platform_testing::TempDir dir{"qnl-acme-flow"};
};

TEST_F(EnrollmentAtAttestServer, AttestedEnrollmentIssuesAChainForTheCertificateKey) {
  auto server = AttestServer::start();
  const auto account_key = keys.create(KeyType::EccP256);
  const auto certificate_key = keys.create(KeyType::EccP256);

  const AcmeAccountInputs in = register_at(server, keys.provider, account_key.key_id);
  EXPECT_EQ(in.jwk_thumbprint.size(), 43u);
  EXPECT_EQ(in.jwk_thumbprint.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);

  auto order = await(qnl_acme::create_order(in, {"device.example"}));
  ASSERT_TRUE(order) << to_string(order.error());
  EXPECT_TRUE(path_of(order->authorization_url).starts_with("/authz/")) << order->authorization_url;
  EXPECT_TRUE(path_of(order->challenge_url).starts_with("/chall/")) << order->challenge_url;
  EXPECT_FALSE(order->challenge_token.empty());

  // The answer: the account is reopened, the order and its first authorization read again, the
  // evidence posted to the challenge found there.
  std::size_t mark = server.record().size();
  auto answered = await(qnl_acme::submit_rats_evidence(in, order->order_url, evidence_for(in, *order)));
  ASSERT_TRUE(answered) << to_string(answered.error());
  EXPECT_EQ(requests_since(server, mark),
            (std::vector<std::string>{"GET /dir", "HEAD /nonce", "POST " + path_of(order->order_url),
                                      "POST " + path_of(order->authorization_url), "POST " + path_of(order->challenge_url)}));
  auto answers = server.record_of(path_of(order->challenge_url));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].find("decision")->as_string(), "challenge valid");  // nonce, key and age checked
  ASSERT_NE(answers[0].find("evidence"), nullptr);

  EXPECT_EQ(refresh_until(in, order->order_url, OrderProgress::ready()), OrderProgress::ready());

  const Bytes csr = csr_for(keys.provider, certificate_key.key_id, "device.example");
  mark = server.record().size();
  auto chain = await(qnl_acme::finalize_order(in, order->order_url, csr));
  ASSERT_TRUE(chain) << to_string(chain.error());
  const std::string order_path = path_of(order->order_url);
  const std::string id = order_path.substr(std::string("/order/").size());
  EXPECT_EQ(requests_since(server, mark),
            (std::vector<std::string>{"GET /dir", "HEAD /nonce", "POST " + order_path, "POST /finalize/" + id,
                                      "POST " + order_path, "POST /cert/" + id}));
  ASSERT_NO_FATAL_FAILURE(expect_chain_of(*chain, certificate_key, server, dir.path()));

  // Finalizing again (a caller that lost the chain) downloads the same chain without finalizing.
  mark = server.record().size();
  auto again = await(qnl_acme::finalize_order(in, order->order_url, csr));
  ASSERT_TRUE(again) << to_string(again.error());
  EXPECT_EQ(*again, *chain);
  EXPECT_EQ(requests_since(server, mark),
            (std::vector<std::string>{"GET /dir", "HEAD /nonce", "POST " + order_path, "POST /cert/" + id}));
  auto valid = await(qnl_acme::refresh_order_state(in, order->order_url));
  ASSERT_TRUE(valid);
  EXPECT_EQ(to_string(*valid), "valid");

  const std::string t = "qnl_acme::enrollment_flow: ";
  EXPECT_EQ(flow_events(),
            (std::vector<std::string>{
                "INFO " + t + "ACME account created account_url=" + in.account_url,
                "INFO " + t + "ACME order created order_url=" + order->order_url + " identifiers=[\"device.example\"]",
                "DEBUG " + t + "qv-device-attest-rats-01 challenge submitted order_url=" + order->order_url +
                    " evidence_bytes=" + std::to_string(evidence_for(in, *order).size()),
                "INFO " + t + "ACME order finalized, certificate issued order_url=" + order->order_url,
                "INFO " + t + "ACME order finalized, certificate issued order_url=" + order->order_url}));
}

// A run interrupted after its finalize request: the order is only waited for.
TEST_F(EnrollmentAtAttestServer, FinalizeWaitsForAnOrderAlreadyProcessing) {
  auto server = AttestServer::start(R"({"processing_refreshes": 4})");
  const auto certificate_key = keys.create(KeyType::EccP256);
  const AcmeAccountInputs in = register_at(server, keys.provider, keys.create(KeyType::EccP256).key_id);
  const CreatedOrder order = ready_order(in, "device.example");
  const Bytes csr = csr_for(keys.provider, certificate_key.key_id, "device.example");

  auto account = await(qnl_acme::restore_account(in));
  ASSERT_TRUE(account) << to_string(account.error());
  auto loaded = await(account->load_order(order.order_url));
  ASSERT_TRUE(loaded) << to_string(loaded.error());
  ASSERT_TRUE(await(loaded->finalize(csr)));
  auto processing = await(qnl_acme::refresh_order_state(in, order.order_url));
  ASSERT_TRUE(processing) << to_string(processing.error());
  EXPECT_EQ(*processing, OrderProgress::processing());

  const std::size_t mark = server.record().size();
  auto chain = await(qnl_acme::finalize_order(in, order.order_url, csr));
  ASSERT_TRUE(chain) << to_string(chain.error());
  for (const auto& request : requests_since(server, mark)) EXPECT_FALSE(request.starts_with("POST /finalize/"));
  ASSERT_NO_FATAL_FAILURE(expect_chain_of(*chain, certificate_key, server, dir.path()));
}

TEST_F(EnrollmentAtAttestServer, OrderStatesAsTheServerReportsThem) {
  auto server = AttestServer::start();
  const auto certificate_key = keys.create(KeyType::EccP256);
  const AcmeAccountInputs in = register_at(server, keys.provider, keys.create(KeyType::EccP256).key_id);

  auto fresh = await(qnl_acme::create_order(in, {"device.example"}));
  ASSERT_TRUE(fresh);
  auto pending = await(qnl_acme::refresh_order_state(in, fresh->order_url));
  ASSERT_TRUE(pending) << to_string(pending.error());
  EXPECT_EQ(to_string(*pending), "pending");
  // A pending order is finalized as asked: the server refuses.
  const Bytes csr = csr_for(keys.provider, certificate_key.key_id, "device.example");
  auto early = await(qnl_acme::finalize_order(in, fresh->order_url, csr));
  ASSERT_FALSE(early);
  EXPECT_EQ(to_string(early.error()),
            "ACME protocol error: API error: order is pending (urn:ietf:params:acme:error:orderNotReady)");

  // The server's two ways of refusing an order at finalization.
  struct Row {
    std::string knob;
    std::string text;
  };
  for (const Row& row : {Row{"with-error", "invalid: refused on purpose"},
                         Row{"without-error", "invalid: ACME server invalidated the order"}}) {
    server.settings(R"({"order_invalid": ")" + row.knob + R"("})");
    const CreatedOrder order = ready_order(in, "device.example");
    auto account = await(qnl_acme::restore_account(in));
    ASSERT_TRUE(account);
    auto loaded = await(account->load_order(order.order_url));
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(await(loaded->finalize(csr)));
    auto invalid = await(qnl_acme::refresh_order_state(in, order.order_url));
    ASSERT_TRUE(invalid) << to_string(invalid.error());
    EXPECT_EQ(to_string(*invalid), row.text);
  }

  auto unknown = await(qnl_acme::refresh_order_state(in, server.directory_url().substr(0, server.directory_url().size() - 4) +
                                                             "/order/0000000000000000"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().variant(), V::Protocol);
  EXPECT_EQ(to_string(unknown.error()),
            "ACME protocol error: API error: no such resource (urn:ietf:params:acme:error:malformed)");
  EXPECT_TRUE(proxy_utils::LogCapture::lines("ACME order finalized").empty());
}

TEST_F(EnrollmentAtAttestServer, RefusedEvidenceIsAChallengeFailure) {
  auto server = AttestServer::start();
  const AcmeAccountInputs in = register_at(server, keys.provider, keys.create(KeyType::EccP256).key_id);
  auto order = await(qnl_acme::create_order(in, {"device.example"}));
  ASSERT_TRUE(order);

  // Evidence for another nonce: the server answers the challenge with an error.
  CreatedOrder stale = *order;
  stale.challenge_token = "not-the-token";
  auto refused = await(qnl_acme::submit_rats_evidence(in, order->order_url, evidence_for(in, stale)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().variant(), V::ChallengeFailed);
  EXPECT_EQ(to_string(refused.error()),
            "ACME challenge failed: API error: eat_nonce does not hold the challenge token "
            "(urn:ietf:params:acme:error:badAttestationStatement)");
  EXPECT_TRUE(proxy_utils::LogCapture::lines("challenge submitted").empty());
  auto progress = await(qnl_acme::refresh_order_state(in, order->order_url));
  ASSERT_TRUE(progress);
  EXPECT_EQ(to_string(*progress), "pending");
}

// ---- pebble ----

TEST(EnrollmentAtPebble, ExternalAccountBindingAndNoAttestationChallenge) {
  auto pebble = brevane_testing::Pebble::start({.eab_required = true});
  SoftwareKeys keys;
  const auto key = keys.create(KeyType::EccP384);
  const AcmeHttpClientChoice choice{AcmeHttpClientChoice::CustomRoot{pebble.tls_certificate_path().string()}};
  qnl_acme::AcmeAccountRegistration registration{pebble.directory_url(), keys.provider, key.key_id, {}, choice,
                                                 std::nullopt, std::nullopt};

  auto without = await(qnl_acme::create_hardware_account(registration));
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().variant(), V::Protocol);
  const std::string text = to_string(without.error());
  EXPECT_TRUE(text.starts_with("ACME protocol error: API error")) << text;
  EXPECT_TRUE(text.ends_with("(urn:ietf:params:acme:error:externalAccountRequired)")) << text;

  registration.eab_kid = std::string(brevane_testing::Pebble::kEabKeyId);
  registration.eab_hmac_key = pebble.eab_hmac_key();
  auto created = await(qnl_acme::create_hardware_account(registration));
  ASSERT_TRUE(created) << to_string(created.error());
  EXPECT_TRUE(created->account_url.starts_with("https://127.0.0.1:")) << created->account_url;
  EXPECT_EQ(created->jwk_thumbprint.size(), 43u);

  const AcmeAccountInputs in{keys.provider, key.key_id, created->account_url, pebble.directory_url(),
                             created->jwk_thumbprint, choice};
  auto order = await(qnl_acme::create_order(in, {"device.example"}));
  ASSERT_FALSE(order);
  EXPECT_EQ(order.error().variant(), V::Other);
  EXPECT_EQ(to_string(order.error()), "ACME server did not offer qv-device-attest-rats-01 challenge");
}

}  // namespace
