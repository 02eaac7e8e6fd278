// The ACME enrollment's own arithmetic and the keys it cleans up when it cannot make its pending
// credential: the order polls for a time-out, and the keys of a failed creation (the certificate
// key when the account key cannot be made), all before any request to a server.

#include <gtest/gtest.h>

#include <atomic>

#include "credentials_support.hpp"
#include "launcher/credentials/acme_enrollment.hpp"
#include "log_capture.hpp"

namespace {

using namespace credentials_test;
using foundation::KeyProviderResult;
using qnl_runtime::Task;

TEST(AcmePollAttempts, WholeSecondsDividedByThreeAtLeastOneAtMostTheLargest) {
  struct Row {
    std::uint64_t seconds;
    std::uint32_t attempts;
  };
  const Row rows[] = {{0, 1},
                      {2, 1},
                      {5, 1},
                      {7, 2},
                      {60, 20},
                      {12884901884, 4294967294u},
                      {12884901885, 4294967295u},
                      {12884901888, 4294967295u},
                      {std::numeric_limits<std::uint64_t>::max(), 4294967295u}};
  for (const Row& row : rows) {
    EXPECT_EQ(lc::acme_poll_attempts(std::chrono::duration<std::uint64_t>(row.seconds)), row.attempts) << row.seconds;
  }
}

// Forwards to `inner`, failing the `fail_create`-th key creation (1-based) and, when asked, every
// deletion.
class FailingKeys final : public foundation::KeyProvider2 {
 public:
  FailingKeys(std::shared_ptr<const foundation::KeyProvider2> inner, int fail_create, bool fail_delete)
      : inner_(std::move(inner)), fail_create_(fail_create), fail_delete_(fail_delete) {}

  std::string_view id() const override { return inner_->id(); }
  Task<KeyProviderResult<foundation::ProviderInfo>> info() const override { return inner_->info(); }
  Task<KeyProviderResult<foundation::CreateKeyResult>> create_key(
      foundation::CreateKeyRequest request, foundation::UsageSecrets secrets,
      std::optional<foundation::AuthorizationPolicy> policy,
      std::optional<foundation::ProviderData> provider_data) const override {
    if (++creates_ == fail_create_) return refuse<foundation::CreateKeyResult>("no room for a key");
    return inner_->create_key(std::move(request), std::move(secrets), std::move(policy), std::move(provider_data));
  }
  Task<KeyProviderResult<foundation::AttestationEvidence>> attest(std::string_view key_id,
                                                                  foundation::AttestationRequest request) const override {
    return inner_->attest(key_id, std::move(request));
  }
  Task<KeyProviderResult<foundation::KeyInfo>> get_key(std::string_view key_id) const override {
    return inner_->get_key(key_id);
  }
  Task<KeyProviderResult<std::vector<foundation::KeyInfo>>> list_keys() const override { return inner_->list_keys(); }
  Task<KeyProviderResult<foundation::Signature>> sign(std::string_view key_id, const foundation::UsageSecrets& secrets,
                                                      foundation::SigningAlgorithm algorithm,
                                                      foundation::ByteView message) const override {
    return inner_->sign(key_id, secrets, algorithm, message);
  }
  Task<KeyProviderResult<foundation::KeyInfo>> set_label(std::string_view key_id,
                                                         std::optional<std::string> label) const override {
    return inner_->set_label(key_id, std::move(label));
  }
  Task<KeyProviderResult<foundation::KeyInfo>> delete_key(std::string_view key_id) const override {
    if (fail_delete_) return refuse<foundation::KeyInfo>("deletion refused");
    return inner_->delete_key(key_id);
  }

 private:
  template <class T>
  static Task<KeyProviderResult<T>> refuse(std::string text) {
    co_return std::unexpected(foundation::KeyProviderError::internal(std::move(text)));
  }
  std::shared_ptr<const foundation::KeyProvider2> inner_;
  int fail_create_;
  bool fail_delete_;
  mutable std::atomic<int> creates_{0};
};

class AcmeKeyCleanupTest : public CredentialsTest {
 protected:
  static void SetUpTestSuite() { LauncherLogCapture::install(); }
};

TEST_F(AcmeKeyCleanupTest, AKeyMadeForACredentialThatWasNotCreatedIsDeletedAgain) {
  struct Row {
    int fail_create;
    bool fail_delete;
    const char* error;
    std::size_t keys_left;
    const char* warning;
  };
  const Row rows[] = {
      {1, false, "create ACME cert key", 0, nullptr},
      {2, false, "create ACME account key", 0, nullptr},
      {2, true, "create ACME account key", 1, "failed to delete orphaned cert key after account-key creation failure"},
  };
  auto store = open_store();
  const auto directory = *qnl_net::Url::parse("https://127.0.0.1:9/dir");  // never reached
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error + std::string(row.fail_delete ? " (deletion refused)" : ""));
    LauncherLogCapture::clear();
    auto failing = std::make_shared<FailingKeys>(keys_, row.fail_create, row.fail_delete);
    const std::size_t before = await(keys_->list_keys())->size();
    auto request = lc::new_acme_enrollment_request(*store, directory, {"device.example"}, std::nullopt,
                                                   *qnl_acme::check_acme_http_client(), failing, qnl_wire::uuid_v4(),
                                                   std::chrono::duration<std::uint64_t>(3));
    auto failed = await(lc::enroll_acme_credential(request));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), row.error);
    EXPECT_EQ(await(keys_->list_keys())->size(), before + row.keys_left);
    auto credentials = await(lc::list_device_credentials(*store, request.device_id));
    ASSERT_TRUE(credentials);
    EXPECT_TRUE(credentials->empty());
    if (row.warning) {
      auto warned = LauncherLogCapture::lines(row.warning);
      ASSERT_EQ(warned.size(), 1u);
      EXPECT_NE(warned[0].find("error="), std::string::npos);
      EXPECT_NE(warned[0].find("key_id="), std::string::npos);
    }
  }
}

}  // namespace
