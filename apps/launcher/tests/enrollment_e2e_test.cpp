// The whole interactive enrollment, headless, against the stand-in cloud and its tenant page (and
// the attesting ACME server when an ACME directory is configured): the progress lines and the URL
// block, the stored credential row, the ACME credential carried to the cloud and the cloud's sync
// token kept with it; a refused completion and a cloud that never answers.

#include <cstdlib>

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "brevane_testing/attest_server.hpp"
#include "credentials_support.hpp"
#include "launcher/credentials/acme_enrollment.hpp"
#include "launcher/credentials/enrollment.hpp"
#include "log_capture.hpp"
#include "scep_responder.hpp"

namespace {

using namespace credentials_test;
using authenticator_testing::CloudProxyPeer;

const qnl_wire::Uuid kDevice = *qnl_wire::parse_uuid("9b4e2c71-8d05-4f3a-b6e9-1a7c0d5f2e84");

class EnrollmentRunTest : public CredentialsTest {
 protected:
  static void SetUpTestSuite() { LauncherLogCapture::install(); }
  void SetUp() override {
    CredentialsTest::SetUp();
    LauncherLogCapture::clear();
    ::setenv("TARNU_STATE_DIR", (dir_.path() / "state").c_str(), 1);
    ::unsetenv("SCEP_CA_URL");
    ::unsetenv("TARNU_HOST_FIXTURE");
  }
  void TearDown() override { ::unsetenv("TARNU_STATE_DIR"); }

  launcher::LauncherConfig config(const CloudProxyPeer& cloud) {
    launcher::LauncherConfigOverrides o;
    o.cloud_proxy_base_url = *qnl_net::Url::parse(cloud.base_url());
    o.tenant_ui_url = *qnl_net::Url::parse(cloud.base_url());
    return std::move(o).resolve();
  }
  lc::EnrollmentRunOptions options() {
    lc::EnrollmentRunOptions o;
    o.services = services_for(kDevice);
    o.callback_wait = std::chrono::seconds(60);
    o.acme_poll_pause = std::chrono::milliseconds(20);
    return o;
  }
  qnl_error::Result<qnl_wire::Uuid> run(const launcher::LauncherConfig& c, lc::EnrollmentRunOptions o, bool progress,
                                        std::string* out = nullptr, std::string* err = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto result = await(lc::run_enrollment(c, /*headless=*/true, progress, std::move(o)));
    const std::string o_text = testing::internal::GetCapturedStdout();
    const std::string e_text = testing::internal::GetCapturedStderr();
    if (out) *out = o_text;
    if (err) *err = e_text;
    return result;
  }
  std::vector<qv_ai_storage::CredentialRow> rows() {
    auto db = await(qv_ai_storage::open_credential_db(dir_.path() / "state" / "local-proxy.db"));
    EXPECT_TRUE(db);
    auto listed = await(db->list_credentials());
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<qv_ai_storage::CredentialRow>{};
  }
};

TEST_F(EnrollmentRunTest, WithoutScepOrAcmeTheProgressLinesFrameTheBrowserStep) {
  CloudProxyPeer cloud;
  std::string out, err;
  auto id = run(config(cloud), options(), true, &out, &err);
  ASSERT_TRUE(id) << id.error().report();
  EXPECT_EQ(err,
            "Starting enrollment...\nInitializing device identity...\nDetecting MDM configuration...\n"
            "Collecting device posture...\nContacting server and opening enrollment page...\n"
            "Finalizing enrollment...\nEnrollment successful!\n");
  const std::string page_prefix = "\n  Enrollment URL:  " + cloud.base_url() + "enroll/device?feature-device-cred-enable=true&state=";
  EXPECT_TRUE(out.starts_with(page_prefix)) << out;
  EXPECT_TRUE(out.ends_with("\n\n  Tip: If your browser doesn't open automatically, copy and paste the URL above.\n\n")) << out;
  EXPECT_EQ(cloud.failed_checks(), 0u);
  // The host's own posture describes the device.
  EXPECT_TRUE(LauncherLogCapture::lines("Posture query failed (non-fatal): ").empty());

  const auto stored = rows();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].id, *id);
  EXPECT_FALSE(stored[0].is_default);
  const auto enrollment = cloud.enrollments().find("enrollments")->as_array().at(0);
  EXPECT_EQ(stored[0].cloud_proxy_url, enrollment.find("claims")->find("aud")->as_string());
  EXPECT_TRUE(enrollment.find("acme")->is_null());  // no "acme" member was sent
  const foundation::UsageSecrets no_secrets = foundation::UsageSecrets::none();
  const std::string message = "proof";
  const foundation::ByteView bytes(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
  EXPECT_TRUE(await(keys_->sign(stored[0].private_key_id, no_secrets, foundation::SigningAlgorithm::EcdsaWithSha256, bytes)));

  // Without progress nothing reaches the terminal.
  cloud.reset();
  auto quiet = run(config(cloud), options(), false, &out, &err);
  ASSERT_TRUE(quiet) << quiet.error().report();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

TEST_F(EnrollmentRunTest, AnUnusableScepUrlIsWarnedAboutAndTheRunGoesOnWithoutScep) {
  CloudProxyPeer cloud;
  ::setenv("SCEP_CA_URL", "not a url", 1);
  std::string err;
  auto id = run(config(cloud), options(), true, nullptr, &err);
  ::unsetenv("SCEP_CA_URL");
  ASSERT_TRUE(id) << id.error().report();
  auto warned = LauncherLogCapture::lines("SCEP_CA_URL is not a usable URL; continuing without SCEP enrollment");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("error="), std::string::npos) << warned[0];
  EXPECT_EQ(err.find("SCEP device credential enrolled"), std::string::npos);
  EXPECT_EQ(rows().size(), 1u);
}

TEST_F(EnrollmentRunTest, TheAcmeCredentialTravelsToTheCloudAndKeepsItsSyncToken) {
  CloudProxyPeer cloud;
  auto acme_server = brevane_testing::AttestServer::start();
  launcher::LauncherConfig c = config(cloud);
  c.acme_directory_url = *qnl_net::Url::parse(acme_server.directory_url());
  c.acme_ca_cert = acme_server.ca_file().string();
  std::string err;
  auto id = run(c, options(), true, nullptr, &err);
  ASSERT_TRUE(id) << id.error().report();
  EXPECT_NE(err.find("Detecting MDM configuration...\nEnrolling device credential via ACME (this can take a few "
                     "seconds)...\nACME device credential enrolled.\nCollecting device posture...\n"),
            std::string::npos)
      << err;

  const auto enrollment = cloud.enrollments().find("enrollments")->as_array().at(0);
  const auto* acme = enrollment.find("acme");
  ASSERT_NE(acme, nullptr);
  for (const char* key : {"public_key_der", "certificate_pem", "acme_challenge_token"}) EXPECT_NE(acme->find(key), nullptr) << key;

  auto store = await(lc::open_device_credstore("default", keys_, digests_, master_key()));
  ASSERT_TRUE(store);
  auto active = await(lc::find_active_device_credential(**store, kDevice, "acme"));
  ASSERT_TRUE(active && *active);
  const auto& m = (*active)->enrollment_metadata;
  ASSERT_TRUE(m.contains("server_synced_at"));
  EXPECT_TRUE(m.at("server_synced_at").ends_with("+00:00")) << m.at("server_synced_at");
  EXPECT_EQ(m.at("acme_sync_token"), enrollment.find("acme_sync_token")->as_string());
  EXPECT_EQ(m.at("server_rats_trust_tier"), "hardware-attested");
  EXPECT_EQ(acme->find("certificate_pem")->as_string(), m.at("acme_certificate_pem"));
}

TEST_F(EnrollmentRunTest, ScepSettingsGiveTheScepCredentialFirstAndItsCertificateReachesTheAcmeEvidence) {
  CloudProxyPeer cloud;
  auto acme_server = brevane_testing::AttestServer::start();
  Responder scep(dir_.path() / "scep-ca", dir_.path() / "scep-record.jsonl", kChallenge);
  ::setenv("SCEP_CA_URL", scep.url().c_str(), 1);
  ::setenv("SCEP_CHALLENGE_PASSWORD", kChallenge, 1);
  launcher::LauncherConfig c = config(cloud);
  c.acme_directory_url = *qnl_net::Url::parse(acme_server.directory_url());
  c.acme_ca_cert = acme_server.ca_file().string();
  std::string err;
  auto id = run(c, options(), true, nullptr, &err);
  ::unsetenv("SCEP_CA_URL");
  ::unsetenv("SCEP_CHALLENGE_PASSWORD");
  ASSERT_TRUE(id) << id.error().report();
  EXPECT_NE(err.find("Detecting MDM configuration...\nSCEP device credential enrolled (MDM identity).\nEnrolling device "
                     "credential via ACME (this can take a few seconds)...\nACME device credential enrolled.\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(LauncherLogCapture::lines("SCEP device credential enrolled locally (purpose=identity)").size(), 1u);
  EXPECT_EQ(LauncherLogCapture::lines("SCEP certificate available for RATS MDM claim (pending upstream support)").size(), 1u);
  auto store = await(lc::open_device_credstore("default", keys_, digests_, master_key()));
  ASSERT_TRUE(store);
  auto scep_credential = await(lc::find_active_device_credential(**store, kDevice, "scep"));
  ASSERT_TRUE(scep_credential && *scep_credential);
}

TEST_F(EnrollmentRunTest, FailuresOfTheBrowserStepEndTheEnrollment) {
  CloudProxyPeer cloud;
  cloud.knob(R"({"route":"api/enroll/complete","status":503,"body":"down","times":1})");
  std::string err;
  auto refused = run(config(cloud), options(), true, nullptr, &err);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().alternate(), "Enrollment failed: Enrollment complete failed (503 Service Unavailable): down");
  EXPECT_EQ(err.find("Finalizing enrollment"), std::string::npos);
  EXPECT_TRUE(rows().empty());

  // A cloud that takes the request and never answers: the call's time-out ends the enrollment.
  cloud.knob(R"({"route":"api/enroll/init","hang":true})");
  auto o = options();
  o.call_limits.total_timeout = std::chrono::milliseconds(500);
  auto hung = run(config(cloud), std::move(o), false);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "Enrollment failed");
  EXPECT_TRUE(hung.error().alternate().starts_with("Enrollment failed: Failed to call /enroll/init: ")) << hung.error().alternate();
}

}  // namespace
