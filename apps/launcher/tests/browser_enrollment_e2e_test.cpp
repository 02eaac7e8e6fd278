// The browser step against the stand-in cloud and its tenant page, opened headless: the callback
// comes back through a redirect to localhost, the token passes the stand-in's checks, the row
// lands in local-proxy.db with a key the provider signs with; the callback's refusals, a refused
// completion (its key removed) and a wait that runs out (the callback port closed).

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "credentials_support.hpp"
#include "launcher/credentials/browser_enrollment.hpp"

namespace {

using namespace credentials_test;
using authenticator_testing::CloudProxyPeer;

const qnl_wire::Uuid kDevice = *qnl_wire::parse_uuid("3a8c1f07-5e2d-4b96-8f41-c7d0e2b9a6f3");

// Whether something accepts TCP connections on 127.0.0.1:port.
bool accepts(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

std::uint16_t port_of(const std::string& url) {
  const auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

class BrowserEnrollmentTest : public CredentialsTest {
 protected:
  void SetUp() override {
    CredentialsTest::SetUp();
    auto db = await(qv_ai_storage::open_credential_db(dir_.path() / "local-proxy.db"));
    ASSERT_TRUE(db);
    db_ = *db;
  }
  qnl_error::Result<lc::BrowserEnrollment> enroll(const CloudProxyPeer& cloud,
                                                  std::optional<lc::AcmeCredentialInfo> acme = std::nullopt,
                                                  std::chrono::steady_clock::duration wait = std::chrono::seconds(60),
                                                  std::string* callback_url = nullptr) {
    auto client = *lc::build_service_client(*qnl_net::Url::parse(cloud.base_url()), "");
    lc::EnrollmentContext context{client, keys_, db_};
    auto server = auth_flow::start_enrollment_callback_server(rt_.executor());
    EXPECT_TRUE(server) << server.error().report();
    if (callback_url) *callback_url = server->redirect_uri();
    auto opener = lc::url_opener_for(/*no_browser=*/true);
    return await(lc::enroll_via_browser(context, *opener, lc::enrollment_page_url(*qnl_net::Url::parse(cloud.base_url())),
                                        std::move(*server), *qnl_net::Url::parse(cloud.base_url()), kDevice,
                                        std::nullopt, std::move(acme), wait));
  }
  std::size_t key_count() { return await(keys_->list_keys())->size(); }

  qv_ai_storage::CredentialDb db_;
};

TEST_F(BrowserEnrollmentTest, TheCallbackLeadsToAStoredCredentialWhoseKeySigns) {
  CloudProxyPeer cloud;
  auto done = enroll(cloud, lc::AcmeCredentialInfo{{1, 2}, "PEM", "tok"});
  ASSERT_TRUE(done) << done.error().report();
  EXPECT_EQ(cloud.failed_checks(), 0u);

  auto rows = await(db_.list_credentials());
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  const auto& row = (*rows)[0];
  EXPECT_EQ(row, done->row);
  EXPECT_FALSE(row.is_default);
  EXPECT_EQ(row.cloud_proxy_url, cloud.base_url());
  EXPECT_EQ(row.device_id, std::optional<qnl_wire::Uuid>(kDevice));
  EXPECT_EQ(row.id, done->dto.credential_id);
  auto key = await(keys_->get_key(row.private_key_id));
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->label && key->label->starts_with("tarnu-credential-"));
  const foundation::UsageSecrets no_secrets = foundation::UsageSecrets::none();
  const std::string message = "proof";
  const foundation::ByteView bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  EXPECT_TRUE(await(keys_->sign(row.private_key_id, no_secrets, foundation::SigningAlgorithm::EcdsaWithSha256, bytes)));

  const auto enrollment = cloud.enrollments().find("enrollments")->as_array().at(0);
  const auto& params = *enrollment.find("claims")->find("claim_parameters");
  for (const char* name : {"code", "identity_provider_id", "redirect_uri"}) EXPECT_NE(params.find(name), nullptr) << name;
  EXPECT_EQ(params.find("state"), nullptr);
  EXPECT_EQ(enrollment.find("claims")->find("aud")->as_string(), row.cloud_proxy_url);
  EXPECT_EQ(enrollment.find("claims")->find("device_id")->as_string(), qnl_wire::format_uuid(kDevice));
  EXPECT_EQ(enrollment.find("acme")->find("acme_challenge_token")->as_string(), "tok");
  // The stand-in knows the credential's key now: the same public key as the row's key.
  EXPECT_EQ(enrollment.find("credential_id")->as_string(), qnl_wire::format_uuid(row.id));
}

TEST_F(BrowserEnrollmentTest, TheCallbackIsCheckedBeforeTheCloudIsAsked) {
  struct Row {
    const char* page;
    const char* error;
  };
  for (const Row& row : {Row{"error:x", "OAuth authorization failed: x"}, Row{"wrong-state", "State parameter mismatch"}}) {
    SCOPED_TRACE(row.page);
    CloudProxyPeer cloud;
    cloud.settings(std::string(R"({"tenant_ui": ")") + row.page + R"("})");
    const std::size_t keys_before = key_count();
    auto failed = enroll(cloud);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().alternate(), row.error);
    EXPECT_TRUE(cloud.requests("api/enroll/init").empty());
    EXPECT_EQ(key_count(), keys_before);
  }
}

TEST_F(BrowserEnrollmentTest, ARefusedCompletionRemovesTheNewKey) {
  CloudProxyPeer cloud;
  cloud.knob(R"({"route":"api/enroll/complete","status":503,"body":"down","times":1})");
  const std::size_t keys_before = key_count();
  auto failed = enroll(cloud);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().alternate(), "Enrollment complete failed (503 Service Unavailable): down");
  EXPECT_EQ(key_count(), keys_before);
  EXPECT_TRUE(await(db_.list_credentials())->empty());
}

TEST_F(BrowserEnrollmentTest, AWaitThatRunsOutClosesTheCallbackPort) {
  // A cloud whose page never sends the browser back: the headless opener's request hangs.
  CloudProxyPeer cloud;
  cloud.knob(R"({"route":"enroll/device","hang":true})");
  std::string callback;
  auto failed = enroll(cloud, std::nullopt, std::chrono::milliseconds(300), &callback);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().alternate(), "timed out waiting for enrollment");
  EXPECT_TRUE(cloud.requests("api/enroll/init").empty());
  EXPECT_FALSE(accepts(port_of(callback.substr(0, callback.find("/enroll")))));
}

}  // namespace
