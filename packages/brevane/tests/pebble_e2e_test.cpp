// The ACME client against pebble.

#include <gtest/gtest.h>

#include "brevane/account.hpp"
#include "brevane_testing/pebble.hpp"

using namespace brevane;
using brevane_testing::Pebble;
using brevane_testing::SoftwareSigner;

namespace {

class PebbleTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> t) {
    return rt.block_on(std::move(t));
  }
  std::unique_ptr<AcmeHttpClient> http(const Pebble& p) {
    NetClientOptions o;
    o.root_ca_pem = p.tls_certificate_pem();
    auto c = net_acme_http_client(std::move(o));
    EXPECT_TRUE(c);
    return std::move(*c);
  }
  AcmeResult<AcmeAccount> create(const Pebble& p, const std::shared_ptr<SoftwareSigner>& signer,
                                 std::optional<EabKey> eab = std::nullopt) {
    NewAccountRequest req{{}, true, false};
    AccountKey key{signer, signer->algorithm(), "test-key"};
    return run(AcmeAccount::create_with_signer(std::move(req), p.directory_url(), signer->jwk(), std::move(eab),
                                               std::move(key), http(p)));
  }

  qnl_runtime::Runtime rt{2};
};

TEST_F(PebbleTest, AccountsAreCreatedFoundAgainAndUsed) {
  auto pebble = Pebble::start();
  for (auto alg : {JwsAlgorithm::Es256, JwsAlgorithm::Es384}) {
    auto signer = SoftwareSigner::generate(alg);
    auto first = create(pebble, signer);
    ASSERT_TRUE(first) << to_string(first.error());
    EXPECT_TRUE(first->url().starts_with("https://127.0.0.1:")) << first->url();
    auto again = create(pebble, signer);
    ASSERT_TRUE(again) << to_string(again.error());
    EXPECT_EQ(again->url(), first->url());

    // A re-attached account signs with its URL as key id: pebble answers with the account.
    AccountKey key{signer, alg, "test-key"};
    auto attached = run(AcmeAccount::attach_signer(first->url(), std::move(key), pebble.directory_url(), http(pebble)));
    ASSERT_TRUE(attached);
    std::optional<std::string> nonce;
    auto account = run(attached->record().fetch<qnl_wire::JsonValue>(nonce, first->url()));
    ASSERT_TRUE(account) << to_string(account.error());
    EXPECT_EQ(account->find("status")->as_string(), "valid");
    EXPECT_TRUE(nonce);
  }
}

TEST_F(PebbleTest, ExternalAccountBindingRequired) {
  auto pebble = Pebble::start({.eab_required = true});
  auto signer = SoftwareSigner::generate(JwsAlgorithm::Es256);
  auto refused = create(pebble, signer);
  ASSERT_FALSE(refused);
  const std::string text = to_string(refused.error());
  EXPECT_TRUE(text.starts_with("API error")) << text;
  EXPECT_TRUE(text.ends_with("(urn:ietf:params:acme:error:externalAccountRequired)")) << text;

  auto key = qnl_wire::base64url_decode(pebble.eab_hmac_key());
  ASSERT_TRUE(key);
  auto bound = create(pebble, signer, EabKey(std::string(Pebble::kEabKeyId), *key));
  ASSERT_TRUE(bound) << to_string(bound.error());
  auto again = create(pebble, signer, EabKey(std::string(Pebble::kEabKeyId), *key));
  ASSERT_TRUE(again) << to_string(again.error());
  EXPECT_EQ(again->url(), bound->url());

  auto wrong = create(pebble, SoftwareSigner::generate(JwsAlgorithm::Es256),
                      EabKey(std::string(Pebble::kEabKeyId), Bytes{1, 2, 3}));
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(to_string(wrong.error()).starts_with("API error")) << to_string(wrong.error());
}

}  // namespace
