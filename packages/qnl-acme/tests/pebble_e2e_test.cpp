// Choosing the ACME HTTP client, against pebble.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "brevane/account.hpp"
#include "brevane_testing/pebble.hpp"
#include "qnl_acme/eab.hpp"
#include "qnl_acme/http_client.hpp"

using brevane_testing::Pebble;
using brevane_testing::SoftwareSigner;
using qnl_acme::AcmeHttpClientChoice;

namespace {

// Forwards to a client that trusts pebble and records what it is asked.
class Recording final : public brevane::AcmeHttpClient {
 public:
  explicit Recording(const Pebble& p) {
    brevane::NetClientOptions o;
    o.root_ca_pem = p.tls_certificate_pem();
    inner_ = std::move(*brevane::net_acme_http_client(std::move(o)));
  }
  brevane::Task<brevane::AcmeResult<brevane::AcmeResponse>> request(brevane::AcmeRequest r) const override {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::string(qnl_net::method_name(r.method)) + " " + r.url);
    }
    co_return co_await inner_->request(std::move(r));
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::unique_ptr<brevane::AcmeHttpClient> inner_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> seen_;
};

class ChoiceTest : public ::testing::Test {
 protected:
  brevane::AcmeResult<brevane::AcmeAccount> create(const Pebble& p, const AcmeHttpClientChoice& choice,
                                                   std::optional<brevane::EabKey> eab = std::nullopt) {
    auto http = qnl_acme::build_acme_http_client(choice);
    EXPECT_TRUE(http);
    auto signer = SoftwareSigner::generate(brevane::JwsAlgorithm::Es256);
    brevane::NewAccountRequest req{{}, true, false};
    brevane::AccountKey key{signer, signer->algorithm(), "k"};
    return rt.block_on(brevane::AcmeAccount::create_with_signer(std::move(req), p.directory_url(), signer->jwk(),
                                                                std::move(eab), std::move(key), std::move(*http)));
  }
  std::string file(const std::string& name, const std::string& text) {
    auto path = folder.path() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  qnl_runtime::Runtime rt{2};
  brevane_testing::TempFolder folder;
};

TEST_F(ChoiceTest, CustomRootTrustsOnlyItsFirstCertificate) {
  auto pebble = Pebble::start();
  const std::string pebble_cert = pebble.tls_certificate_pem();
  const std::string unrelated = brevane_testing::read_text_file(
      brevane_testing::make_self_signed_certificate(folder.path(), "unrelated", "DNS:localhost,IP:127.0.0.1"));

  auto reaches = qnl_acme::map_acme_http_client_result(
      file("key-then-cert.pem", brevane_testing::read_text_file(pebble.tls_key_path()) + pebble_cert));
  ASSERT_TRUE(reaches) << to_string(reaches.error());
  auto account = create(pebble, *reaches);
  ASSERT_TRUE(account) << to_string(account.error());

  for (const auto& text : {unrelated, unrelated + pebble_cert}) {
    auto choice = qnl_acme::map_acme_http_client_result(file("other.pem", text));
    ASSERT_TRUE(choice);
    auto refused = create(pebble, *choice);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(to_string(refused.error()).starts_with("TLS handshake failed: ")) << to_string(refused.error());
  }
}

TEST_F(ChoiceTest, NonceRefusalsEndAfterThreePosts) {
  auto pebble = Pebble::start({.nonce_reject_percent = 100});
  auto recording = std::make_shared<Recording>(pebble);
  auto refused = create(pebble, AcmeHttpClientChoice{AcmeHttpClientChoice::Shared{recording}});
  ASSERT_FALSE(refused);
  const auto* api = refused.error().get<brevane::AcmeError::Api>();
  ASSERT_NE(api, nullptr) << to_string(refused.error());
  EXPECT_EQ(api->problem.type, "urn:ietf:params:acme:error:badNonce");
  int posts = 0;
  for (const auto& s : recording->seen()) posts += s.starts_with("POST ") && s.ends_with("/sign-me-up");
  EXPECT_EQ(posts, 3) << ::testing::PrintToString(recording->seen());
}

TEST_F(ChoiceTest, BindingFromTheOptions) {
  auto pebble = Pebble::start({.eab_required = true});
  AcmeHttpClientChoice choice{AcmeHttpClientChoice::CustomRoot{file("root.pem", pebble.tls_certificate_pem())}};
  auto eab = qnl_acme::eab_from_options(std::string(Pebble::kEabKeyId), pebble.eab_hmac_key());
  ASSERT_TRUE(eab && *eab);
  auto account = create(pebble, choice, std::move(**eab));
  ASSERT_TRUE(account) << to_string(account.error());
}

}  // namespace
