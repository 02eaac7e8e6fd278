// The enrollment operations without a server: the account key check, the refusals that come
// before any request (counted by an HTTP client that answers nothing), and the order progress
// forms.

#include "qnl_acme/enrollment_flow.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "support.hpp"

namespace {

using namespace acme_key_test;
using foundation::KeyType;
using foundation::SigningAlgorithm;
using qnl_acme::AcmeAccountInputs;
using qnl_acme::AcmeHttpClientChoice;
using qnl_acme::OrderProgress;
using V = qnl_acme::AcmeEnrollmentError::Variant;

// Records every request and fails it as the transport would.
class Unreachable final : public brevane::AcmeHttpClient {
 public:
  brevane::Task<brevane::AcmeResult<brevane::AcmeResponse>> request(brevane::AcmeRequest r) const override {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::string(qnl_net::method_name(r.method)) + " " + r.url);
    }
    co_return std::unexpected(brevane::AcmeError::transport(qnl_error::Error("connection refused")));
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> seen_;
};

class EnrollmentFlowTest : public ::testing::Test {
 protected:
  AcmeAccountInputs inputs(std::string key_id, std::shared_ptr<const foundation::KeyProvider2> provider = nullptr) {
    return {provider ? provider : keys.provider, std::move(key_id), "https://ca.test/acct/1",
            "https://ca.test/dir", "thumbprint", AcmeHttpClientChoice{AcmeHttpClientChoice::Shared{http}}};
  }

  SoftwareKeys keys;
  std::shared_ptr<Unreachable> http = std::make_shared<Unreachable>();
};

TEST_F(EnrollmentFlowTest, AccountKeyAlgorithmFollowsTheCurve) {
  const auto p256 = keys.create(KeyType::EccP256);
  const auto p384 = keys.create(KeyType::EccP384);
  const auto rsa = keys.create(KeyType::Rsa2048);
  auto pqc = std::make_shared<ForwardingProvider>(keys.provider);
  pqc->key_answer = [] {
    foundation::KeyInfo info;
    info.public_key = foundation::PqcPublicKey{SigningAlgorithm::MlDsa65, Bytes(1952, 7)};
    info.key_id = "pqc";
    return KeyProviderResult<foundation::KeyInfo>(std::move(info));
  };

  EXPECT_EQ(await(qnl_acme::account_signing_algorithm(keys.provider, p256.key_id)), SigningAlgorithm::EcdsaWithSha256);
  EXPECT_EQ(await(qnl_acme::account_signing_algorithm(keys.provider, p384.key_id)), SigningAlgorithm::EcdsaWithSha384);

  struct Row {
    std::shared_ptr<const foundation::KeyProvider2> provider;
    std::string key_id;
    V variant;
    std::string text;
  };
  const std::vector<Row> refused{
      {keys.provider, rsa.key_id, V::UnsupportedAlgorithm,
       "unsupported signing algorithm for ACME: rsa2048 is not supported for ACME account keys (need P-256 or P-384)"},
      {pqc, "pqc", V::UnsupportedAlgorithm,
       "unsupported signing algorithm for ACME: ml-dsa-65 is not supported for ACME account keys (need P-256 or P-384)"},
  };
  for (const auto& row : refused) {
    auto r = await(qnl_acme::account_signing_algorithm(row.provider, row.key_id));
    ASSERT_FALSE(r) << row.key_id;
    EXPECT_EQ(r.error().variant(), row.variant);
    EXPECT_EQ(to_string(r.error()), row.text);
  }
  auto unknown = await(qnl_acme::account_signing_algorithm(keys.provider, std::string(64, 'a')));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().variant(), V::KeyUnavailable);
  EXPECT_TRUE(to_string(unknown.error()).starts_with("ACME signing key unavailable: ")) << to_string(unknown.error());
}

// Each refusal comes before the directory is asked for; the provider is read once for a key it
// refuses, twice for a key it accepts.
TEST_F(EnrollmentFlowTest, AccountHandleRefusalsSendNothing) {
  const auto rsa = keys.create(KeyType::Rsa2048);
  const auto p256 = keys.create(KeyType::EccP256);
  auto counted = std::make_shared<ForwardingProvider>(keys.provider);

  auto refused = await(qnl_acme::restore_account(inputs(rsa.key_id, counted)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().variant(), V::UnsupportedAlgorithm);
  EXPECT_EQ(counted->get_key_calls.load(), 1);

  auto unknown = await(qnl_acme::restore_account(inputs("no-such-key")));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().variant(), V::KeyUnavailable);

  auto unreadable_root = inputs(p256.key_id);
  unreadable_root.http_client = AcmeHttpClientChoice{AcmeHttpClientChoice::CustomRoot{"/nonexistent/ca.pem"}};
  auto no_client = await(qnl_acme::restore_account(unreadable_root));
  ASSERT_FALSE(no_client);
  EXPECT_EQ(no_client.error().variant(), V::Other);
  EXPECT_TRUE(to_string(no_client.error()).starts_with("ACME HTTP client (custom root): I/O error: "))
      << to_string(no_client.error());
  EXPECT_TRUE(http->seen().empty());

  // A good key: the directory is the one request, and its failure names the step.
  counted->get_key_calls = 0;
  auto unreachable = await(qnl_acme::restore_account(inputs(p256.key_id, counted)));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().variant(), V::Other);
  EXPECT_EQ(to_string(unreachable.error()), "restore ACME account: HTTP request failure: connection refused");
  EXPECT_EQ(counted->get_key_calls.load(), 2);
  EXPECT_EQ(http->seen(), std::vector<std::string>{"GET https://ca.test/dir"});
}

TEST_F(EnrollmentFlowTest, OperationRefusalsBeforeAnyRequest) {
  const auto p256 = keys.create(KeyType::EccP256);
  auto counted = std::make_shared<ForwardingProvider>(keys.provider);

  // No names: not even the key is read.
  auto no_names = await(qnl_acme::create_order(inputs(p256.key_id, counted), {}));
  ASSERT_FALSE(no_names);
  EXPECT_EQ(no_names.error().variant(), V::Other);
  EXPECT_EQ(to_string(no_names.error()), "at least one SAN DNS name is required for an ACME order");
  EXPECT_EQ(counted->get_key_calls.load(), 0);

  // Half a binding: refused after the key is read, before the directory.
  qnl_acme::AcmeAccountRegistration half{"https://ca.test/dir", counted, p256.key_id, {},
                                         AcmeHttpClientChoice{AcmeHttpClientChoice::Shared{http}},
                                         std::string("kid-1"), std::nullopt};
  auto registered = await(qnl_acme::create_hardware_account(half));
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error().variant(), V::InvalidEabToken);
  EXPECT_EQ(to_string(registered.error()),
            "invalid EAB token: --eab-kid and --eab-hmac-key must both be provided together");
  EXPECT_EQ(counted->get_key_calls.load(), 2);

  // A registration that reaches the network fails as a protocol error.
  half.eab_kid.reset();
  auto unreachable = await(qnl_acme::create_hardware_account(half));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(to_string(unreachable.error()), "ACME protocol error: HTTP request failure: connection refused");
  EXPECT_EQ(http->seen(), std::vector<std::string>{"GET https://ca.test/dir"});
}

TEST(OrderProgressForms, TextAndDebug) {
  struct Row {
    OrderProgress progress;
    std::string text;
    std::string debug;
  };
  const std::vector<Row> rows{
      {OrderProgress::pending(), "pending", "Pending"},
      {OrderProgress::ready(), "ready", "Ready"},
      {OrderProgress::processing(), "processing", "Processing"},
      {OrderProgress::valid(), "valid", "Valid"},
      {OrderProgress::invalid("bad \"csr\""), "invalid: bad \"csr\"", R"(Invalid { reason: "bad \"csr\"" })"},
      {OrderProgress::invalid(""), "invalid: ", R"(Invalid { reason: "" })"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(to_string(row.progress), row.text);
    EXPECT_EQ(row.progress.debug_string(), row.debug);
  }
}

}  // namespace
