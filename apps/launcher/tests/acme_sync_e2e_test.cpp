// The launch-time server sync of the ACME device credential against the stand-in cloud: a sync
// that succeeds after two refusals, one that gives up after three, and a device without an active
// ACME credential, which sends nothing.

#include <cstdlib>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "credentials_support.hpp"
#include "launcher/credentials/acme_sync.hpp"
#include "launcher/credentials/enrollment_client.hpp"
#include "launcher/credentials/enrollment_token.hpp"
#include "log_capture.hpp"
#include "qnl_wire/json_reader.hpp"

namespace {

using namespace credentials_test;
using authenticator_testing::CloudProxyPeer;

const qnl_wire::Uuid kDevice = *qnl_wire::parse_uuid("7d2f9a41-0c6b-4e8d-9a35-b1e0f4c72d58");

class AcmeSyncTest : public CredentialsTest {
 protected:
  static void SetUpTestSuite() { LauncherLogCapture::install(); }
  void SetUp() override {
    CredentialsTest::SetUp();
    LauncherLogCapture::clear();
    ::setenv("TARNU_STATE_DIR", (dir_.path() / "state").c_str(), 1);
  }
  void TearDown() override { ::unsetenv("TARNU_STATE_DIR"); }

  lc::EnrollmentServices services() { return services_for(kDevice); }
  launcher::LauncherConfig config(const CloudProxyPeer& cloud) {
    launcher::LauncherConfigOverrides o;
    o.cloud_proxy_base_url = *qnl_net::Url::parse(cloud.base_url());
    return std::move(o).resolve();
  }
  // A sync token the stand-in issued, from an enrollment with an ACME credential.
  std::string issued_sync_token(const CloudProxyPeer& cloud) {
    auto client = *lc::build_service_client(*qnl_net::Url::parse(cloud.base_url()), "");
    auto init = await(client->enroll_init());
    EXPECT_TRUE(init);
    const std::string key_id = new_key("tarnu-credential-sync");
    auto info = await(keys_->get_key(key_id));
    const std::int64_t now = qnl_wire::utc_now().seconds;
    qv_ai_domain::EnrollmentTokenClaims claims{cloud.base_url(), now + 300, now, now, init->nonce, {}, kDevice, {}};
    auto jwt = await(lc::sign_enrollment_token(keys_, key_id, info->public_key, std::move(claims)));
    auto dto = await(client->enroll_complete(*jwt, lc::AcmeCredentialInfo{{1, 2, 3}, "PEM", "tok"}));
    EXPECT_TRUE(dto && dto->acme_sync_token) << (dto ? "" : dto.error().report());
    return dto && dto->acme_sync_token ? *dto->acme_sync_token : std::string();
  }
  // An active ACME credential of the device, holding a certificate and the sync token.
  cs::CredentialId active_acme_credential(const std::string& sync_token) {
    auto store = await(lc::open_device_credstore("default", keys_, digests_, master_key()));
    EXPECT_TRUE(store) << store.error().report();
    const std::string cert_key = new_key("acme-cert-x");
    auto pending = await(lc::create_pending_device_credential(**store, kDevice, cert_key, new_key("acme-account-x"), {}));
    EXPECT_TRUE(pending);
    auto active = await(lc::attach_certificate_and_activate(**store, pending->id, cert_key,
                                                            read_text(issue_leaf(cert_key)), "acme_certificate_pem"));
    EXPECT_TRUE(active) << active.error().report();
    EXPECT_TRUE(await(lc::update_enrollment_metadata(**store, pending->id, {{"acme_sync_token", sync_token},
                                                                            {"server_rats_trust_tier", "old"}})));
    return pending->id;
  }
  cs::TextMap metadata_of(const cs::CredentialId& id) {
    auto store = await(lc::open_device_credstore("default", keys_, digests_, master_key()));
    auto c = await(lc::get_device_credential(**store, id));
    EXPECT_TRUE(c);
    return c ? c->enrollment_metadata : cs::TextMap{};
  }
  std::size_t events(std::string_view message) {
    return LauncherLogCapture::lines("launcher::credentials::enrollment: " + std::string(message)).size();
  }
};

TEST_F(AcmeSyncTest, TwoRefusalsThenTheSyncRefreshesTheMetadata) {
  CloudProxyPeer cloud;
  const cs::CredentialId id = active_acme_credential(issued_sync_token(cloud));
  cloud.knob(R"({"route":"api/enroll/acme/complete","status":503,"body":"busy","times":2})");
  await(lc::retry_acme_sync(config(cloud), services()));

  auto first = LauncherLogCapture::lines("ACME server sync failed, retrying after 500ms");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("attempt=1"), std::string::npos) << first[0];
  EXPECT_NE(first[0].find("error=ACME enrollment sync failed (503 Service Unavailable): busy"), std::string::npos);
  auto second = LauncherLogCapture::lines("ACME server sync failed, retrying after 1s");
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].find("attempt=2"), std::string::npos) << second[0];
  EXPECT_EQ(events("ACME device credential synced to server"), 1u);

  const cs::TextMap m = metadata_of(id);
  ASSERT_TRUE(m.contains("server_synced_at"));
  EXPECT_TRUE(m.at("server_synced_at").ends_with("+00:00")) << m.at("server_synced_at");
  EXPECT_EQ(m.at("server_rats_trust_tier"), "hardware-attested");
  const auto sent = cloud.requests("api/enroll/acme/complete");
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& request : sent) {
    EXPECT_EQ(request.find("body")->as_string().find("acme_challenge_token"), std::string::npos);
  }
  for (const auto& line : LauncherLogCapture::lines()) {
    EXPECT_EQ(line.find(m.at("acme_sync_token")), std::string::npos) << line;
  }
}

TEST_F(AcmeSyncTest, ThreeRefusalsLeaveTheMetadataAsItWas) {
  CloudProxyPeer cloud;
  const cs::CredentialId id = active_acme_credential(issued_sync_token(cloud));
  const cs::TextMap before = metadata_of(id);
  cloud.knob(R"({"route":"api/enroll/acme/complete","status":503,"body":"busy","times":3})");
  await(lc::retry_acme_sync(config(cloud), services()));
  EXPECT_EQ(events("ACME server sync failed after 3 attempts"), 1u);
  auto gave_up = LauncherLogCapture::lines("startup ACME sync retry failed; will retry next launch");
  ASSERT_EQ(gave_up.size(), 1u);
  EXPECT_NE(gave_up[0].find("error=ACME enrollment sync failed (503 Service Unavailable): busy"), std::string::npos);
  EXPECT_EQ(metadata_of(id), before);
  EXPECT_EQ(cloud.requests("api/enroll/acme/complete").size(), 3u);
}

TEST_F(AcmeSyncTest, ADeviceWithoutAnActiveAcmeCredentialSendsNothing) {
  CloudProxyPeer cloud;
  // Only a pending ACME credential and an active SCEP one.
  auto store = await(lc::open_device_credstore("default", keys_, digests_, master_key()));
  ASSERT_TRUE(store);
  ASSERT_TRUE(await(lc::create_pending_device_credential(**store, kDevice, new_key(), new_key(), {})));
  const std::string scep_key = new_key();
  auto scep = await(lc::create_pending_scep_device_credential(**store, kDevice, scep_key, {}));
  ASSERT_TRUE(scep);
  ASSERT_TRUE(await(lc::attach_certificate_and_activate(**store, scep->id, scep_key, read_text(issue_leaf(scep_key)),
                                                        "scep_certificate_pem")));
  store->reset();
  await(lc::retry_acme_sync(config(cloud), services()));
  EXPECT_TRUE(cloud.requests("api/enroll/acme/complete").empty());
  EXPECT_EQ(events("retrying ACME device credential server sync"), 0u);
}

}  // namespace
