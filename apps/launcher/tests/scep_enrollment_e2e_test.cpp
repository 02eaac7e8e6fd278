// The SCEP device credential against the project's SCEP responder: enrollment from the detected
// settings, the second run answered from the store, resumption with the same key, replacement
// after the CA changed, the activation left half done, and an unreachable CA.

#include <fstream>

#include "credentials_support.hpp"
#include "launcher/credentials/credential_helpers.hpp"
#include "launcher/credentials/mdm_profile.hpp"
#include "launcher/credentials/scep_enrollment.hpp"
#include "log_capture.hpp"
#include "scep_responder.hpp"
#include "qnl_net/client.hpp"
#include "qnl_platform_testing/peer_process.hpp"
#include "qnl_platform_testing/test_process.hpp"
#include "qnl_wire/json_reader.hpp"

namespace {

using namespace credentials_test;

const qnl_wire::Uuid kDevice = *qnl_wire::parse_uuid("0b6e3f52-91d4-4c1a-9f0e-2d7c5a8b4e61");

class ScepEnrollmentTest : public CredentialsTest {
 protected:
  static void SetUpTestSuite() { LauncherLogCapture::install(); }
  void SetUp() override {
    CredentialsTest::SetUp();
    LauncherLogCapture::clear();
    responder_ = std::make_unique<Responder>(dir_.path() / "ca1", record(), kChallenge);
    store_ = open_store();
  }
  void TearDown() override {
    ::unsetenv("SCEP_CA_URL");
    ::unsetenv("SCEP_CHALLENGE_PASSWORD");
  }
  std::filesystem::path record() const { return dir_.path() / "record.jsonl"; }

  // The settings as the environment gives them.
  lc::ScepConfig config() {
    ::setenv("SCEP_CA_URL", responder_->url().c_str(), 1);
    ::setenv("SCEP_CHALLENGE_PASSWORD", kChallenge, 1);
    auto found = await(lc::detect_scep_config(nullptr));
    EXPECT_TRUE(found && *found);
    return std::move(**found);
  }
  qnl_error::Result<lc::ScepEnrollmentResult> enroll(const lc::ScepConfig& c) {
    lc::ScepEnrollmentRequest request{*store_, c, keys_, kDevice};
    return await(lc::enroll_scep_credential(request));
  }
  cs::Credential stored(const cs::CredentialId& id) {
    auto c = await(lc::get_device_credential(*store_, id));
    EXPECT_TRUE(c) << c.error().report();
    return c ? *c : cs::Credential{};
  }
  std::string label_of(const std::string& key_id) {
    auto info = await(keys_->get_key(key_id));
    return info && info->label ? *info->label : std::string();
  }

  std::unique_ptr<Responder> responder_;
  std::shared_ptr<lc::DeviceCredentialStore> store_;
};

TEST_F(ScepEnrollmentTest, EnrollsFromTheEnvironmentAndAnswersTheSecondRunFromTheStore) {
  const lc::ScepConfig c = config();
  auto enrolled = enroll(c);
  ASSERT_TRUE(enrolled) << enrolled.error().report();
  const cs::Credential cred = stored(enrolled->credential_id);
  EXPECT_EQ(cred.state, cs::CredentialState::Active);
  EXPECT_EQ(cred.enrollment_protocol, std::optional<std::string>("scep"));
  const auto& m = cred.enrollment_metadata;
  EXPECT_EQ(m.at("scep_ca_url"), responder_->url());
  EXPECT_EQ(m.at("scep_ca_cert_pem"), read_text(dir_.path() / "ca1" / "ca-cert.pem"));
  const std::string key_id = m.at("scep_csr_key_id");
  EXPECT_EQ(key_id, cred.key_refs.at(0).key_id);
  EXPECT_TRUE(label_of(key_id).starts_with("scep-cert-"));
  EXPECT_EQ(label_of(key_id).size(), 10u + 36u);
  EXPECT_FALSE(m.contains("scep_subject"));
  EXPECT_EQ(m.at("scep_certificate_pem"), enrolled->certificate_pem);
  EXPECT_EQ(cred.cert_refs.size(), 1u);

  // The leaf certifies the credential's key, and the result carries that key.
  const auto leaf = dir_.path() / "issued.pem";
  write_text(leaf, enrolled->certificate_pem);
  const std::string leaf_key = capture("openssl x509 -noout -pubkey -in " + leaf.string());
  EXPECT_EQ(leaf_key, capture("openssl pkey -pubin -in " + public_key_pem(key_id).string()));
  auto info = await(keys_->get_key(key_id));
  EXPECT_EQ(enrolled->public_key_der, foundation::public_key_to_spki_der(info->public_key));
  const std::string subject = capture("openssl x509 -noout -subject -nameopt compat -in " + leaf.string());
  EXPECT_NE(subject.find("CN=" + qnl_wire::format_uuid(kDevice)), std::string::npos) << subject;
  auto records = responder_->take();
  ASSERT_FALSE(records.empty());
  for (const auto& l : LauncherLogCapture::lines()) EXPECT_EQ(l.find(kChallenge), std::string::npos) << l;
  EXPECT_EQ(LauncherLogCapture::lines("SCEP device credential activated").size(), 1u);

  // Again: nothing asked of the CA.
  auto again = enroll(c);
  ASSERT_TRUE(again) << again.error().report();
  EXPECT_EQ(again->credential_id, enrolled->credential_id);
  EXPECT_EQ(again->certificate_pem, enrolled->certificate_pem);
  EXPECT_EQ(again->public_key_der, enrolled->public_key_der);
  EXPECT_TRUE(responder_->take().empty());
  EXPECT_EQ(LauncherLogCapture::lines("SCEP credential already active — skipping enrollment").size(), 1u);
}

TEST_F(ScepEnrollmentTest, AFailedRequestIsResumedWithTheSameKeyWhileTheCaIsTheSame) {
  const lc::ScepConfig c = config();
  responder_->set(rt_, R"({"mode": "failure"})");
  auto failed = enroll(c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "SCEP enrollment (PKCSReq) failed");
  auto pending = await(lc::find_pending_device_credential(*store_, kDevice, "scep"));
  ASSERT_TRUE(pending && *pending);

  responder_->set(rt_, R"({"mode": "success"})");
  auto enrolled = enroll(c);
  ASSERT_TRUE(enrolled) << enrolled.error().report();
  EXPECT_EQ(enrolled->credential_id, (*pending)->id);
  EXPECT_EQ(stored(enrolled->credential_id).key_refs, (*pending)->key_refs);
  EXPECT_EQ(LauncherLogCapture::lines("resuming SCEP enrollment from credstore checkpoint").size(), 1u);
  EXPECT_EQ(LauncherLogCapture::lines("created new pending SCEP device credential").size(), 1u);
}

TEST_F(ScepEnrollmentTest, ANewCaReplacesThePendingCredentialAndItsKey) {
  lc::ScepConfig c = config();
  responder_->set(rt_, R"({"mode": "failure"})");
  ASSERT_FALSE(enroll(c));
  auto pending = await(lc::find_pending_device_credential(*store_, kDevice, "scep"));
  ASSERT_TRUE(pending && *pending);
  const std::string old_key = (*pending)->key_refs.at(0).key_id;
  const std::string old_label = label_of(old_key);

  // The responder comes back with another CA.
  responder_.reset();
  responder_ = std::make_unique<Responder>(dir_.path() / "ca2", record(), kChallenge);
  c = config();
  LauncherLogCapture::clear();
  auto enrolled = enroll(c);
  ASSERT_TRUE(enrolled) << enrolled.error().report();
  EXPECT_NE(enrolled->credential_id, (*pending)->id);
  auto warned = LauncherLogCapture::lines("SCEP CA certificate changed since last attempt — deleting stale credential");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("credential_id=" + cs::to_string((*pending)->id)), std::string::npos);
  EXPECT_FALSE(await(lc::get_device_credential(*store_, (*pending)->id)));
  auto tombstone = await(store_->storage()->get_json("tomb." + cs::to_string((*pending)->id)));
  ASSERT_TRUE(tombstone) << tombstone.error().report();
  EXPECT_EQ(tombstone->find("deletion_reason")->as_string(), "stale: CA cert changed");
  EXPECT_FALSE(await(keys_->get_key(old_key)));
  const std::string new_key = stored(enrolled->credential_id).key_refs.at(0).key_id;
  EXPECT_NE(label_of(new_key), old_label);
  EXPECT_TRUE(label_of(new_key).starts_with("scep-cert-"));
}

TEST_F(ScepEnrollmentTest, APendingCredentialWithItsCertificateIsOnlyActivated) {
  const lc::ScepConfig c = config();
  responder_->set(rt_, R"({"mode": "failure"})");
  ASSERT_FALSE(enroll(c));
  auto pending = await(lc::find_pending_device_credential(*store_, kDevice, "scep"));
  ASSERT_TRUE(pending && *pending);
  // An earlier run attached the certificate and stopped before the activation.
  cs::CertificateReference ref;
  ref.cert_id = cs::CertificateId{std::in_place_index<2>, std::string("attached")};
  ref.key_id = (*pending)->key_refs.at(0).key_id;
  ASSERT_TRUE(await(store_->attach_certificate((*pending)->id, ref)));
  ASSERT_TRUE(await(lc::update_enrollment_metadata(*store_, (*pending)->id, {{"scep_certificate_pem", "PEM"}})));
  responder_->take();

  auto enrolled = enroll(c);
  ASSERT_TRUE(enrolled) << enrolled.error().report();
  EXPECT_EQ(enrolled->credential_id, (*pending)->id);
  EXPECT_EQ(enrolled->certificate_pem, "PEM");
  EXPECT_EQ(stored((*pending)->id).state, cs::CredentialState::Active);
  for (const auto& r : responder_->take()) EXPECT_EQ(r.find("PKIOperation"), std::string::npos) << r;
}

TEST_F(ScepEnrollmentTest, AnUnreachableCaStopsBeforeAnyKeyIsMade) {
  lc::ScepConfig c = config();
  c.ca_url = *qnl_net::Url::parse("http://127.0.0.1:" + std::to_string(qnl_platform_testing::free_port()) + "/scep");
  auto failed = enroll(c);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "SCEP GetCACaps failed");
  auto all = await(lc::list_device_credentials(*store_, kDevice));
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  auto keys = await(keys_->list_keys());
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->empty());
}

}  // namespace
