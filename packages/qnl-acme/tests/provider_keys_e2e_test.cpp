// Provider-held keys against pebble: an account registered and used with a software-provider key
// (ES384, then ES256), an order answered over http-01 and finalized with a certificate request
// the provider signed; the certificate carries the name and the certificate key.

#include <gtest/gtest.h>

#include <thread>

#include "brevane/order.hpp"
#include "brevane_testing/pebble.hpp"
#include "qnl_acme/account_key.hpp"
#include "qnl_acme/csr.hpp"
#include "support.hpp"

namespace {

using namespace acme_key_test;
using namespace std::chrono_literals;
using foundation::KeyType;
using foundation::SigningAlgorithm;

brevane::AcmeResult<brevane::AcmeAccount> register_account(const brevane_testing::Pebble& pebble,
                                                           std::shared_ptr<const qnl_acme::AcmeAccountKey> key) {
  brevane::NetClientOptions o;
  o.root_ca_pem = pebble.tls_certificate_pem();
  auto http = brevane::net_acme_http_client(std::move(o));
  if (!http) return std::unexpected(std::move(http.error()));
  brevane::AccountKey account_key{key, key->algorithm(), key->source().key_id};
  return await(brevane::AcmeAccount::create_with_signer({{}, true, false}, pebble.directory_url(), key->jwk(),
                                                        std::nullopt, std::move(account_key), std::move(*http)));
}

std::shared_ptr<const qnl_acme::AcmeAccountKey> account_key(const SoftwareKeys& keys, KeyType type,
                                                            SigningAlgorithm alg) {
  const auto info = keys.create(type);
  auto source = await(qnl_acme::ProviderJwsKey::from_provider(keys.provider, info.key_id, alg));
  if (!source) throw std::runtime_error(to_string(source.error()));
  auto key = qnl_acme::AcmeAccountKey::create(std::move(*source));
  if (!key) throw std::runtime_error(to_string(key.error()));
  return *key;
}

TEST(ProviderKeysAtPebble, AccountOrderAndCertificate) {
  auto pebble = brevane_testing::Pebble::start();
  SoftwareKeys keys;

  auto es256 = register_account(pebble, account_key(keys, KeyType::EccP256, SigningAlgorithm::EcdsaWithSha256));
  ASSERT_TRUE(es256) << to_string(es256.error());

  auto account = register_account(pebble, account_key(keys, KeyType::EccP384, SigningAlgorithm::EcdsaWithSha384));
  ASSERT_TRUE(account) << to_string(account.error());
  brevane::NewOrderRequest request{std::nullopt, brevane::collect_dns_identifiers({"dev.example"}), std::nullopt};
  auto order = await(account->new_order(request));
  ASSERT_TRUE(order) << to_string(order.error());

  // The standard http-01 answer (pebble takes every challenge as valid).
  auto cursor = order->authorizations();
  auto authz = await(cursor.next());
  ASSERT_TRUE(authz && *authz);
  auto http01 = (*authz)->challenge(brevane::ChallengeType{brevane::KnownChallengeType::Http01});
  ASSERT_TRUE(http01);
  brevane::Payload empty = brevane::Payload::of(brevane::EmptyPayload{});
  std::optional<std::string> nonce = std::exchange(order->nonce_slot(), std::nullopt);
  auto answered = await(order->account().post(std::move(empty), std::move(nonce), http01->challenge().url));
  ASSERT_TRUE(answered) << to_string(answered.error());
  order->nonce_slot() = brevane::replay_nonce_of(answered->headers);
  ASSERT_TRUE(await(brevane::check_response(std::move(*answered))));
  for (int i = 0; i < 100 && order->state().status != brevane::OrderStatus::Ready; ++i) {
    ASSERT_TRUE(await(order->refresh()));
    if (order->state().status != brevane::OrderStatus::Ready) std::this_thread::sleep_for(50ms);
  }
  ASSERT_EQ(order->state().status, brevane::OrderStatus::Ready);

  const auto certificate_key = keys.create(KeyType::EccP256);
  auto csr = await(qnl_acme::generate_csr(keys.provider, certificate_key.key_id, "CN=dev.example",
                                          {brevane::Identifier::dns("dev.example")}));
  ASSERT_TRUE(csr) << to_string(csr.error());
  auto finalized = await(order->finalize(std::move(*csr)));
  ASSERT_TRUE(finalized) << to_string(finalized.error());
  auto pem = await(order->wait_for_certificate(brevane::OrderWaitPolicy::certificate_wait()));
  ASSERT_TRUE(pem) << to_string(pem.error());

  // The leaf names dev.example and holds the certificate key.
  const auto folder = keys.dir.path();
  std::ofstream(folder / "chain.pem") << *pem;
  write_bytes(folder / "key.der", foundation::public_key_to_spki_der(certificate_key.public_key));
  const std::string leaf = run_shell("openssl x509 -in '" + (folder / "chain.pem").string() + "' -noout -text");
  EXPECT_NE(leaf.find("DNS:dev.example"), std::string::npos) << leaf;
  const std::string leaf_key = run_shell("openssl x509 -in '" + (folder / "chain.pem").string() +
                                         "' -noout -pubkey | openssl pkey -pubin -outform DER | od -An -tx1");
  const std::string own_key = run_shell("od -An -tx1 '" + (folder / "key.der").string() + "'");
  EXPECT_GT(own_key.size(), 100u) << own_key;
  EXPECT_EQ(leaf_key, own_key);
}

}  // namespace
