// The ACME device credential against the attesting ACME server over TLS, its CA as the only
// trusted root: a fresh enrollment and the evidence the server received, runs stopped after each
// checkpoint and taken up again, orders kept pending or invalidated, damaged order checkpoints, a
// pending credential of another directory or without its keys, and pebble's orders without the
// device-attestation challenge.

#include "brevane_testing/attest_server.hpp"
#include "brevane_testing/pebble.hpp"
#include "credentials_support.hpp"
#include "launcher/credentials/acme_enrollment.hpp"
#include "log_capture.hpp"
#include "qnl_tpm_testing/swtpm.hpp"
#include "qnl_wire/codecs.hpp"
#include "rats_claims_double.hpp"

namespace {

using namespace credentials_test;
using brevane_testing::AttestServer;
using Checkpoint = lc::AcmeEnrollmentCheckpoint;

const qnl_wire::Uuid kDevice = *qnl_wire::parse_uuid("5f0c2a7e-3d41-4b8e-a6c9-0e2f4d1b7a93");
constexpr const char* kName = "device.example";

std::string text_of(const qnl_wire::JsonValue& v, std::string_view key) {
  const auto* m = v.find(key);
  return m && m->is_string() ? m->as_string() : std::string();
}

// What the server did, counted from its record.
struct Counts {
  int accounts_created = 0;
  int orders_created = 0;
  int finalize_requests = 0;
  int evidence_answers = 0;
};
Counts count(const AttestServer& server) {
  Counts c;
  for (const auto& e : server.record()) {
    const std::string decision = text_of(e, "decision");
    const std::string path = text_of(e, "path");
    c.accounts_created += decision == "account created";
    c.orders_created += decision == "order created";
    c.finalize_requests += path.starts_with("/finalize/");
    c.evidence_answers += e.find("evidence") != nullptr;
  }
  return c;
}

// The evidence bundles the server decoded, in order.
std::vector<qnl_wire::JsonValue> evidence_received(const AttestServer& server) {
  std::vector<qnl_wire::JsonValue> out;
  for (const auto& e : server.record_of("/chall/")) {
    if (const auto* ev = e.find("evidence")) out.push_back(*ev);
  }
  return out;
}

std::vector<std::string> member_names(const qnl_wire::JsonValue& object) {
  std::vector<std::string> out;
  for (const auto& [name, value] : object.as_object()) out.push_back(name);
  return out;
}

std::string b64url(const foundation::Bytes& b) { return qnl_wire::base64url_encode(b); }
std::string token_hex(const std::string& token) {
  return qnl_wire::hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()));
}

class AcmeEnrollmentTest : public CredentialsTest {
 protected:
  static void SetUpTestSuite() { LauncherLogCapture::install(); }
  void SetUp() override {
    CredentialsTest::SetUp();
    LauncherLogCapture::clear();
    store_ = open_store();
  }

  lc::AcmeEnrollmentRequest request(const std::string& directory, const std::string& ca_file,
                                    const qnl_wire::Uuid& device = kDevice) {
    qnl_acme::AcmeHttpClientChoice root{qnl_acme::AcmeHttpClientChoice::CustomRoot{ca_file}};
    auto r = lc::new_acme_enrollment_request(*store_, *qnl_net::Url::parse(directory), {kName}, std::nullopt, root,
                                             keys_, device, std::chrono::duration<std::uint64_t>(60));
    r.poll_pause = std::chrono::milliseconds(20);
    r.claim_source = fake_rats_claims(true, true);
    return r;
  }
  lc::AcmeEnrollmentRequest request(const AttestServer& server) {
    return request(server.directory_url(), server.ca_file().string());
  }
  qnl_error::Result<lc::AcmeEnrollmentResult> enroll(const lc::AcmeEnrollmentRequest& r) {
    return await(lc::enroll_acme_credential(r));
  }
  // Runs until `stop` and ends there, as a process stopped at that point would.
  void enroll_until(lc::AcmeEnrollmentRequest r, Checkpoint stop) {
    r.after_checkpoint = [stop](Checkpoint c) -> qnl_error::Result<void> {
      if (c == stop) return qnl_error::fail("stopped after " + std::string(lc::to_string(c)));
      return {};
    };
    auto stopped = enroll(r);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), "stopped after " + std::string(lc::to_string(stop)));
  }

  cs::Credential stored(const cs::CredentialId& id) {
    auto c = await(lc::get_device_credential(*store_, id));
    EXPECT_TRUE(c) << c.error().report();
    return c ? *c : cs::Credential{};
  }
  cs::Credential pending(const qnl_wire::Uuid& device = kDevice) {
    auto p = await(lc::find_pending_device_credential(*store_, device, "acme"));
    EXPECT_TRUE(p && *p);
    return p && *p ? **p : cs::Credential{};
  }
  std::string label_of(const std::string& key_id) {
    auto info = await(keys_->get_key(key_id));
    return info && info->label ? *info->label : std::string();
  }
  std::size_t key_count() {
    auto keys = await(keys_->list_keys());
    EXPECT_TRUE(keys);
    return keys ? keys->size() : 0;
  }
  foundation::Bytes spki_of(const std::string& key_id) {
    auto info = await(keys_->get_key(key_id));
    EXPECT_TRUE(info);
    return info ? foundation::public_key_to_spki_der(info->public_key) : foundation::Bytes{};
  }
  // The leaf of `pem` carries the public key of `key_id` (checked by openssl).
  void expect_leaf_of(const std::string& pem, const std::string& key_id) {
    const auto file = dir_.path() / "chain.pem";
    write_text(file, pem);
    EXPECT_EQ(capture("openssl x509 -noout -pubkey -in " + file.string()),
              capture("openssl pkey -pubin -in " + public_key_pem(key_id).string()));
  }
  std::size_t events(std::string_view message) {
    return LauncherLogCapture::lines("launcher::credentials::acme_enrollment: " + std::string(message)).size();
  }

  std::shared_ptr<lc::DeviceCredentialStore> store_;
};

TEST_F(AcmeEnrollmentTest, FreshRunActivatesTheCredentialWithEvidenceBoundToTheAccountKey) {
  auto server = AttestServer::start();
  const auto r = request(server);
  auto enrolled = enroll(r);
  ASSERT_TRUE(enrolled) << enrolled.error().report();

  const cs::Credential cred = stored(enrolled->credential_id);
  EXPECT_EQ(cred.state, cs::CredentialState::Active);
  EXPECT_EQ(cred.enrollment_protocol, std::optional<std::string>("acme"));
  EXPECT_EQ(cred.cert_refs.size(), 1u);
  const auto& m = cred.enrollment_metadata;
  for (const char* key : {"acme_directory_url", "acme_account_key_id", "acme_cert_key_id", "acme_san_dns_names",
                          "acme_account_url", "acme_jwk_thumbprint", "acme_order_url", "acme_challenge_nonce",
                          "acme_challenge_url", "acme_authz_url", "acme_certificate_pem"}) {
    EXPECT_TRUE(m.contains(key)) << key;
  }
  EXPECT_EQ(m.at("acme_directory_url"), server.directory_url());
  EXPECT_EQ(m.at("acme_san_dns_names"), kName);
  EXPECT_EQ(m.at("acme_certificate_pem"), enrolled->certificate_pem);

  // Two keys whose labels share one UUID; the leaf and the result carry the certificate key.
  const std::string cert_key = m.at("acme_cert_key_id");
  const std::string account_key = m.at("acme_account_key_id");
  const std::string cert_label = label_of(cert_key);
  ASSERT_TRUE(cert_label.starts_with("acme-cert-")) << cert_label;
  const std::string uuid = cert_label.substr(std::string("acme-cert-").size());
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(label_of(account_key), "acme-account-" + uuid);
  EXPECT_EQ(key_count(), 2u);
  EXPECT_EQ(enrolled->public_key_der, spki_of(cert_key));
  expect_leaf_of(enrolled->certificate_pem, cert_key);
  ASSERT_TRUE(enrolled->acme_challenge_token);
  EXPECT_EQ(token_hex(*enrolled->acme_challenge_token), m.at("acme_challenge_nonce"));

  // The evidence: the token as nonce, the device as attester, the account key (not the
  // certificate key) as confirmation key, the claims by key order.
  const auto received = evidence_received(server);
  ASSERT_EQ(received.size(), 1u);
  const auto& ev = received[0];
  EXPECT_EQ(member_names(ev),
            (std::vector<std::string>{"iat", "eat_nonce", "attester_id", "cnf_public_key_spki_der", "submods"}));
  auto nonce = qnl_wire::base64url_decode(text_of(ev, "eat_nonce"));
  ASSERT_TRUE(nonce);
  EXPECT_EQ(std::string(nonce->begin(), nonce->end()), *enrolled->acme_challenge_token);
  EXPECT_EQ(text_of(ev, "cnf_public_key_spki_der"), b64url(spki_of(account_key)));
  EXPECT_NE(text_of(ev, "cnf_public_key_spki_der"), b64url(spki_of(cert_key)));
  const auto* attester = ev.find("attester_id");
  ASSERT_NE(attester, nullptr);
  EXPECT_EQ(member_names(*attester), std::vector<std::string>{"not_enrolled"});
  EXPECT_EQ(text_of(*attester->find("not_enrolled"), "bytes"),
            b64url(foundation::Bytes(kDevice.bytes.begin(), kDevice.bytes.end())));
  EXPECT_EQ(member_names(*ev.find("submods")), (std::vector<std::string>{"boot-integrity", "firewall"}));
  for (const auto& [key, claims] : ev.find("submods")->as_object()) EXPECT_EQ(claims.as_array().size(), 1u) << key;
  EXPECT_EQ(text_of(server.record_of("/chall/").back(), "decision"), "challenge valid");

  const Counts counts = count(server);
  EXPECT_EQ(counts.accounts_created, 1);
  EXPECT_EQ(counts.orders_created, 1);
  EXPECT_EQ(counts.finalize_requests, 1);
  for (const char* message : {"created new pending ACME device credential", "ACME account created",
                              "ACME order created", "RATS challenge submitted", "device credential activated"}) {
    EXPECT_EQ(events(message), 1u) << message;
  }
  EXPECT_EQ(events("ACME order ready for finalization attempt=1 status=Ready"), 1u);

  // Again: answered from the store, nothing asked of the server.
  const std::size_t requests = server.record().size();
  auto again = enroll(r);
  ASSERT_TRUE(again) << again.error().report();
  EXPECT_EQ(again->credential_id, enrolled->credential_id);
  EXPECT_EQ(again->certificate_pem, enrolled->certificate_pem);
  EXPECT_EQ(again->public_key_der, enrolled->public_key_der);
  EXPECT_FALSE(again->acme_challenge_token);
  EXPECT_EQ(server.record().size(), requests);
  EXPECT_EQ(events("ACME device credential already active, skipping re-enrollment"), 1u);
  EXPECT_EQ(key_count(), 2u);
}

// A run stopped after each checkpoint (and one stopped between the attach and the activation) is
// finished by the next with the same keys, account and order, and at most one finalization.
TEST_F(AcmeEnrollmentTest, AStoppedRunIsFinishedByTheNextWithoutRepeatingServerSteps) {
  struct Row {
    Checkpoint stop;
    bool attached;         // the certificate was attached before the stop
    bool token_expected;   // the second run obtained the certificate from the CA
  };
  const Row rows[] = {
      {Checkpoint::AccountStored, false, true},        {Checkpoint::OrderStored, false, true},
      {Checkpoint::EvidenceSubmitted, false, true},    {Checkpoint::ChainIssued, false, true},
      {Checkpoint::CertificatePemStored, false, false}, {Checkpoint::CertificatePemStored, true, false},
  };
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(lc::to_string(row.stop)) + (row.attached ? " + attached" : ""));
    const qnl_wire::Uuid device = qnl_wire::uuid_v4();
    auto server = AttestServer::start();
    const auto r = request(server.directory_url(), server.ca_file().string(), device);
    const std::size_t keys_before = key_count();
    ASSERT_NO_FATAL_FAILURE(enroll_until(r, row.stop));
    const cs::Credential stopped = pending(device);
    if (row.attached) {
      cs::CertificateReference ref;
      ref.cert_id = cs::CertificateId{std::in_place_index<2>, "attached-" + std::to_string(++n)};
      ref.key_id = stopped.enrollment_metadata.at("acme_cert_key_id");
      ASSERT_TRUE(await(store_->attach_certificate(stopped.id, ref)));
    }
    const std::size_t requests = server.record().size();
    LauncherLogCapture::clear();

    auto finished = enroll(r);
    ASSERT_TRUE(finished) << finished.error().report();
    EXPECT_EQ(finished->credential_id, stopped.id);
    const cs::Credential cred = stored(stopped.id);
    EXPECT_EQ(cred.state, cs::CredentialState::Active);
    EXPECT_EQ(cred.cert_refs.size(), 1u);
    EXPECT_EQ(cred.enrollment_metadata.at("acme_certificate_pem"), finished->certificate_pem);
    expect_leaf_of(finished->certificate_pem, cred.enrollment_metadata.at("acme_cert_key_id"));
    EXPECT_EQ(finished->acme_challenge_token.has_value(), row.token_expected);
    EXPECT_EQ(events("resuming ACME enrollment from credstore checkpoint"), 1u);
    EXPECT_EQ(key_count(), keys_before + 2);
    const Counts counts = count(server);
    EXPECT_EQ(counts.accounts_created, 1);
    EXPECT_EQ(counts.orders_created, 1);
    EXPECT_EQ(counts.finalize_requests, 1);
    if (!row.token_expected) {
      EXPECT_EQ(server.record().size(), requests);  // finished from the store
    }
  }
}

TEST_F(AcmeEnrollmentTest, AnOrderKeptPendingRunsOutOfPollsAndIsAnsweredAgainByTheNextRun) {
  auto server = AttestServer::start(R"({"after_answer": "pending"})");
  auto r = request(server);
  r.poll_attempts = 1;
  r.claim_source = fake_rats_claims(false, true);
  auto failed = enroll(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().alternate(), "ACME order did not become ready after 1 attempts (3 s)");
  EXPECT_EQ(events("waiting for ACME order validation attempt=1 status=Pending"), 1u);
  auto warned = LauncherLogCapture::lines("RATS bundle: Firewall claim unavailable");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_NE(warned[0].find("error=Data error: firewall unavailable on purpose"), std::string::npos) << warned[0];
  ASSERT_EQ(evidence_received(server).size(), 1u);
  EXPECT_EQ(member_names(*evidence_received(server)[0].find("submods")), std::vector<std::string>{"boot-integrity"});
  EXPECT_TRUE(pending().cert_refs.empty());

  // The stored order is still pending: the next run answers it again, then finishes.
  server.settings(R"({"after_answer": "ready"})");
  auto finished = enroll(r);
  ASSERT_TRUE(finished) << finished.error().report();
  const Counts counts = count(server);
  EXPECT_EQ(counts.orders_created, 1);
  EXPECT_EQ(counts.evidence_answers, 2);
  EXPECT_EQ(counts.finalize_requests, 1);
}

TEST_F(AcmeEnrollmentTest, AnInvalidatedOrderIsReplacedOnTheSameAccountByTheNextRun) {
  auto server = AttestServer::start(R"({"after_answer": "invalid"})");
  auto r = request(server);
  r.claim_source = lc::host_rats_claim_source;
  auto failed = enroll(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().alternate(), "ACME order invalidated: attestation refused on purpose");
  // The bare Linux host has neither claim: both are warned about, and the bundle goes without them.
  EXPECT_EQ(LauncherLogCapture::lines("RATS bundle: Firewall claim unavailable").size(), 1u);
  EXPECT_EQ(LauncherLogCapture::lines("RATS bundle: BootIntegrity claim unavailable").size(), 1u);
  EXPECT_TRUE(LauncherLogCapture::lines("posture provider unavailable").empty());
  ASSERT_EQ(evidence_received(server).size(), 1u);
  EXPECT_TRUE(evidence_received(server)[0].find("submods")->as_object().empty());
  const cs::Credential before = pending();

  server.settings(R"({"after_answer": "ready"})");
  auto finished = enroll(r);
  ASSERT_TRUE(finished) << finished.error().report();
  EXPECT_EQ(finished->credential_id, before.id);
  const cs::Credential cred = stored(before.id);
  EXPECT_EQ(cred.enrollment_metadata.at("acme_account_url"), before.enrollment_metadata.at("acme_account_url"));
  EXPECT_NE(cred.enrollment_metadata.at("acme_order_url"), before.enrollment_metadata.at("acme_order_url"));
  EXPECT_EQ(events("stored ACME order is invalid — placing a new order"), 1u);
  const Counts counts = count(server);
  EXPECT_EQ(counts.accounts_created, 1);
  EXPECT_EQ(counts.orders_created, 2);
  EXPECT_EQ(counts.finalize_requests, 1);
}

TEST_F(AcmeEnrollmentTest, OnARecordedWindowsMachineTheEvidenceCarriesItsHostClaims) {
  qnl_tpm_testing::ScopedEnv machine{"TARNU_HOST_FIXTURE", TARNU_SOURCE_DIR + "/tests/fixtures/hosts/win11-pro"};
  auto server = AttestServer::start();
  auto r = request(server);
  r.claim_source = lc::host_rats_claim_source;
  auto enrolled = enroll(r);
  ASSERT_TRUE(enrolled) << enrolled.error().report();
  EXPECT_TRUE(LauncherLogCapture::lines("claim unavailable").empty());

  const auto received = evidence_received(server);
  ASSERT_EQ(received.size(), 1u);
  const auto* submods = received[0].find("submods");
  ASSERT_NE(submods, nullptr);
  ASSERT_EQ(member_names(*submods), (std::vector<std::string>{"boot-integrity", "firewall"}));
  const auto& boot = submods->find("boot-integrity")->as_array();
  ASSERT_EQ(boot.size(), 1u);
  EXPECT_EQ(text_of(boot[0], "claim_type"), "boot_integrity");
  EXPECT_EQ(text_of(*boot[0].find("data"), "platform"), "windows");
  EXPECT_EQ(text_of(*boot[0].find("data")->find("secure_boot"), "enabled"), "enabled");
  const auto& firewall = submods->find("firewall")->as_array();
  ASSERT_EQ(firewall.size(), 1u);
  EXPECT_EQ(text_of(firewall[0], "claim_type"), "firewall");
  const auto* state = firewall[0].find("data");
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(text_of(*state, "platform"), "windows");
  EXPECT_EQ(text_of(*state->find("data"), "status"), "verified-enabled");
  EXPECT_EQ(state->find("data")->find("rule_count")->as_u64(), 7u);
  EXPECT_EQ(text_of(server.record_of("/chall/").back(), "decision"), "challenge valid");
}

TEST_F(AcmeEnrollmentTest, ADamagedChallengeCheckpointFailsBeforeAnyRequest) {
  auto server = AttestServer::start();
  const auto r = request(server);
  ASSERT_NO_FATAL_FAILURE(enroll_until(r, Checkpoint::OrderStored));
  const cs::Credential stopped = pending();
  struct Row {
    const char* nonce;
    const char* error;
  };
  const Row rows[] = {
      {"ff", "ACME challenge nonce is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"},
      {"abc", "decode challenge nonce hex: Odd number of digits"},
      {"4g", "decode challenge nonce hex: Invalid character 'g' at position 1"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.nonce);
    ASSERT_TRUE(await(lc::update_enrollment_metadata(*store_, stopped.id, {{"acme_challenge_nonce", row.nonce}})));
    const std::size_t requests = server.record().size();
    auto failed = enroll(r);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().alternate(), row.error);
    EXPECT_EQ(server.record().size(), requests);
  }
  EXPECT_EQ(stored(stopped.id).state, cs::CredentialState::Pending);
}

TEST_F(AcmeEnrollmentTest, APendingCredentialOfAnotherDirectoryIsDeletedWithItsKeys) {
  auto first = AttestServer::start();
  ASSERT_NO_FATAL_FAILURE(enroll_until(request(first), Checkpoint::AccountStored));
  const cs::Credential stale = pending();
  const std::string old_cert_key = stale.enrollment_metadata.at("acme_cert_key_id");
  const std::string old_account_key = stale.enrollment_metadata.at("acme_account_key_id");

  auto second = AttestServer::start();
  auto enrolled = enroll(request(second));
  ASSERT_TRUE(enrolled) << enrolled.error().report();
  EXPECT_NE(enrolled->credential_id, stale.id);
  EXPECT_EQ(stored(enrolled->credential_id).enrollment_metadata.at("acme_directory_url"), second.directory_url());
  EXPECT_FALSE(await(lc::get_device_credential(*store_, stale.id)));
  auto tombstone = await(store_->storage()->get_json("tomb." + cs::to_string(stale.id)));
  ASSERT_TRUE(tombstone) << tombstone.error().report();
  EXPECT_EQ(tombstone->find("deletion_reason")->as_string(), "stale: ACME directory changed");
  EXPECT_FALSE(await(keys_->get_key(old_cert_key)));
  EXPECT_FALSE(await(keys_->get_key(old_account_key)));
  EXPECT_EQ(key_count(), 2u);
  EXPECT_EQ(events("ACME directory changed since last attempt — deleting stale credential"), 1u);
  EXPECT_EQ(count(second).accounts_created, 1);
}

TEST_F(AcmeEnrollmentTest, APendingCredentialWithoutItsAccountKeyIsReplaced) {
  // An "acme" credential that names only a certificate key, beside a pending SCEP credential.
  const std::string lone_key = new_key("acme-cert-lone");
  const std::string scep_key = new_key("scep-cert-other");
  ASSERT_TRUE(await(lc::create_pending_scep_device_credential(*store_, kDevice, scep_key, {})));
  qnl_credstore::CreateCredentialRequest corrupt;
  corrupt.identity = lc::device_identity(kDevice);
  corrupt.key_id = lone_key;
  corrupt.usage = cs::KeyUsage::unit(cs::KeyUsage::Authentication);
  corrupt.enrollment_protocol = "acme";
  auto made = await(store_->create(std::move(corrupt)));
  ASSERT_TRUE(made) << made.error().report();

  auto server = AttestServer::start();
  auto enrolled = enroll(request(server));
  ASSERT_TRUE(enrolled) << enrolled.error().report();
  EXPECT_NE(enrolled->credential_id, made->id);
  EXPECT_FALSE(await(lc::get_device_credential(*store_, made->id)));
  EXPECT_FALSE(await(keys_->get_key(lone_key)));
  EXPECT_TRUE(await(keys_->get_key(scep_key)));  // the SCEP credential is not looked at
  auto scep = await(lc::find_pending_device_credential(*store_, kDevice, "scep"));
  ASSERT_TRUE(scep && *scep);
  EXPECT_EQ(events("pending credential missing required keys — deleting and restarting"), 1u);
}

TEST_F(AcmeEnrollmentTest, PebbleOffersNoAttestationChallengeSoTheOrderStepFails) {
  auto pebble = brevane_testing::Pebble::start();
  auto failed = enroll(request(pebble.directory_url(), pebble.tls_certificate_path().string()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().alternate(),
            "ACME create_order failed: ACME server did not offer qv-device-attest-rats-01 challenge");
  // The account was registered and kept; no order was stored.
  const cs::Credential left = pending();
  EXPECT_TRUE(left.enrollment_metadata.contains("acme_account_url"));
  EXPECT_FALSE(left.enrollment_metadata.contains("acme_order_url"));
}

}  // namespace
