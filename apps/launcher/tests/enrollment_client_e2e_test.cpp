// The enrollment calls against the stand-in cloud: the nonce, a token signed through the key
// provider that the stand-in's own ES256 checker accepts, the ACME credential in the completion
// and in the sync, the texts of failure answers, unreadable answers, a refused connection and a
// cloud that never answers.

#include "authenticator_testing/cloud_proxy_peer.hpp"
#include "credentials_support.hpp"
#include "launcher/credentials/enrollment_client.hpp"
#include "launcher/credentials/enrollment_token.hpp"
#include "qnl_platform_testing/test_process.hpp"

namespace {

using namespace credentials_test;
using authenticator_testing::CloudProxyPeer;

const qnl_wire::Uuid kDevice = *qnl_wire::parse_uuid("1c9e4b20-6a7f-4d3e-8b51-2f0a9c7d3e64");

std::string header_of(const qnl_wire::JsonValue& entry, std::string_view name) {
  for (const auto& pair : entry.find("headers")->as_array()) {
    std::string key = pair.as_array()[0].as_string();
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (key == name) return pair.as_array()[1].as_string();
  }
  return "<absent>";
}

std::vector<std::string> member_names(const qnl_wire::JsonValue& object) {
  std::vector<std::string> out;
  for (const auto& [name, value] : object.as_object()) out.push_back(name);
  return out;
}

class EnrollmentClientTest : public CredentialsTest {
 protected:
  std::shared_ptr<const lc::EnrollmentServiceClient> client(const std::string& base, std::string_view version = "",
                                                            lc::EnrollmentCallLimits limits = {}) {
    auto c = lc::build_service_client(*qnl_net::Url::parse(base), version, limits);
    EXPECT_TRUE(c) << c.error().report();
    return *c;
  }
  // A token for `nonce`, signed with a new key of the software provider.
  std::string token_for(const CloudProxyPeer& cloud, const std::string& nonce) {
    const std::string key_id = new_key("tarnu-credential-test");
    auto info = await(keys_->get_key(key_id));
    const std::int64_t now = qnl_wire::utc_now().seconds;
    qv_ai_domain::EnrollmentTokenClaims claims;
    claims.aud = cloud.base_url();
    claims.exp = now + 300;
    claims.nbf = now;
    claims.iat = now;
    claims.nonce = nonce;
    claims.claim_parameters = {{"code", "c-1"}, {"identity_provider_id", "idp"}, {"redirect_uri", "http://x/"}};
    claims.device_id = kDevice;
    auto jwt = await(lc::sign_enrollment_token(keys_, key_id, info->public_key, std::move(claims)));
    EXPECT_TRUE(jwt) << jwt.error().report();
    return jwt ? *jwt : std::string();
  }
};

TEST_F(EnrollmentClientTest, NonceTokenAndAcmeCredentialReachTheCloudAsItExpectsThem) {
  CloudProxyPeer cloud;
  const auto c = client(cloud.base_url(), "1.21.914");
  auto init = await(c->enroll_init());
  ASSERT_TRUE(init) << init.error().report();
  EXPECT_FALSE(init->nonce.empty());
  const auto inits = cloud.requests("api/enroll/init");
  ASSERT_EQ(inits.size(), 1u);
  EXPECT_EQ(inits[0].find("body")->as_string(), "{}");
  EXPECT_EQ(header_of(inits[0], "content-type"), "application/json");
  EXPECT_EQ(header_of(inits[0], "x-tarnu-version"), "1.21.914");
  EXPECT_EQ(header_of(inits[0], "authorization"), "<absent>");

  // Bytes whose base64 form holds "+" and "/" travel as "-" and "_".
  const foundation::Bytes spki{0xfb, 0xff, 0xbf, 0x01};
  const std::string jwt = token_for(cloud, init->nonce);
  auto dto = await(c->enroll_complete(jwt, lc::AcmeCredentialInfo{spki, "PEM", "tok-1"}));
  ASSERT_TRUE(dto) << dto.error().report();
  EXPECT_EQ(cloud.failed_checks(), 0u);
  EXPECT_EQ(dto->status, "active");
  ASSERT_TRUE(dto->acme_sync_token);
  EXPECT_TRUE(dto->acme_rats_trust_tier);
  const auto enrolled = cloud.enrollments().find("enrollments")->as_array();
  ASSERT_EQ(enrolled.size(), 1u);
  EXPECT_EQ(enrolled[0].find("credential_id")->as_string(), qnl_wire::format_uuid(dto->credential_id));
  const auto& acme = *enrolled[0].find("acme");
  EXPECT_EQ(member_names(acme), (std::vector<std::string>{"public_key_der", "certificate_pem", "acme_challenge_token"}));
  EXPECT_EQ(acme.find("public_key_der")->as_string(), "-_-_AQ");

  // The nonce is spent: the same token is refused, and the refusal's text carries the answer.
  auto again = await(c->enroll_complete(jwt, std::nullopt));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().message().starts_with("Enrollment complete failed (401 Unauthorized): {")) << again.error().message();
  EXPECT_EQ(member_names(*qnl_wire::from_json<qnl_wire::JsonValue>(cloud.requests("api/enroll/complete").back().find("body")->as_string())),
            std::vector<std::string>{"enrollment_jwt"});

  // The sync, without a challenge token: the key is left out.
  auto synced = await(c->acme_enroll_complete(kDevice, lc::AcmeCredentialInfo{spki, "PEM", std::nullopt},
                                              qnl_storage::SecretString(*dto->acme_sync_token)));
  ASSERT_TRUE(synced) << synced.error().report();
  EXPECT_EQ(synced->rats_trust_tier, std::optional<std::string>("hardware-attested"));
  const auto syncs = cloud.enrollments().find("acme_syncs")->as_array();
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(member_names(syncs[0]),
            (std::vector<std::string>{"device_id", "public_key_der", "certificate_pem", "acme_sync_token"}));
  EXPECT_EQ(syncs[0].find("device_id")->as_string(), qnl_wire::format_uuid(kDevice));
}

TEST_F(EnrollmentClientTest, FailureAnswersAndUnreadableAnswersNameTheCall) {
  CloudProxyPeer cloud;
  const auto c = client(cloud.base_url());
  struct Row {
    const char* knob;
    const char* call;  // "init", "complete" or "sync"
    const char* error;  // the whole text, causes included; empty: success
  };
  const Row rows[] = {
      {R"({"route":"api/enroll/init","status":503,"body":"down","times":1})", "init",
       "Enrollment init failed (503 Service Unavailable): down"},
      {R"({"route":"api/enroll/init","status":300,"body":" keep  spaces ","times":1})", "init",
       "Enrollment init failed (300 Multiple Choices):  keep  spaces "},
      {R"({"route":"api/enroll/init","status":599,"body":"x","times":1})", "init",
       "Enrollment init failed (599 <unknown status code>): x"},
      {R"({"route":"api/enroll/complete","status":503,"body":"","times":1})", "complete",
       "Enrollment complete failed (503 Service Unavailable): "},
      {R"({"route":"api/enroll/acme/complete","status":502,"body":"bad gateway","times":1})", "sync",
       "ACME enrollment sync failed (502 Bad Gateway): bad gateway"},
      {R"({"route":"api/enroll/init","status":201,"body":"{\"nonce\":\"n\",\"nonce_expires_at\":-5}","times":1})",
       "init", ""},
      {R"({"route":"api/enroll/init","status":200,"body":"not json","times":1})", "init",
       "Failed to parse enrollment init response: "},
      {R"({"route":"api/enroll/init","status":200,"body":"{\"nonce\":\"n\",\"nonce_expires_at\":1.5}","times":1})",
       "init", "Failed to parse enrollment init response: "},
      {R"({"route":"api/enroll/init","status":200,"body":"","times":1})", "init",
       "Failed to parse enrollment init response: "},
      {R"({"route":"api/enroll/complete","status":200,"body":"{\"credential_id\":\"1c9e4b20-6a7f-4d3e-8b51-2f0a9c7d3e64\",\"user_id\":\"1c9e4b20-6a7f-4d3e-8b51-2f0a9c7d3e64\",\"tenant_id\":\"1c9e4b20-6a7f-4d3e-8b51-2f0a9c7d3e64\",\"status\":\"active\",\"enrolled_via\":\"oauth\",\"enrolled_at\":\"2026-01-01T00:00:00Z\"}","times":1})",
       "complete", "Failed to parse enrollment complete response: "},
      {R"({"route":"api/enroll/acme/complete","status":200,"body":"{\"device_credential_id\":\"1c9e4b20-6a7f-4d3e-8b51-2f0a9c7d3e64\",\"enrolled_at\":5}","times":1})",
       "sync", "Failed to parse /enroll/acme/complete response: "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.knob);
    cloud.knob(row.knob);
    qnl_error::Result<void> outcome;
    const std::string call = row.call;
    if (call == "init") {
      auto r = await(c->enroll_init());
      if (!r) outcome = std::unexpected(r.error());
    } else if (call == "complete") {
      auto r = await(c->enroll_complete("a.b.c", std::nullopt));
      if (!r) outcome = std::unexpected(r.error());
    } else {
      auto r = await(c->acme_enroll_complete(kDevice, lc::AcmeCredentialInfo{{1}, "PEM", std::nullopt},
                                             qnl_storage::SecretString("sync")));
      if (!r) outcome = std::unexpected(r.error());
    }
    if (std::string(row.error).empty()) {
      EXPECT_TRUE(outcome) << outcome.error().alternate();
    } else {
      ASSERT_FALSE(outcome);
      EXPECT_TRUE(outcome.error().alternate().starts_with(row.error)) << outcome.error().alternate();
    }
  }
}

TEST_F(EnrollmentClientTest, ARefusedConnectionOrACloudThatNeverAnswersEndsTheCall) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(qnl_platform_testing::free_port()) + "/";
  auto refused = await(client(closed)->enroll_init());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Failed to call /enroll/init");
  EXPECT_EQ(refused.error().cause_count(), 1u);

  // The stand-in takes the request and never answers: the total time-out ends the call.
  CloudProxyPeer cloud;
  cloud.knob(R"({"route":"api/enroll/init","hang":true})");
  lc::EnrollmentCallLimits limits;
  limits.total_timeout = std::chrono::milliseconds(300);
  auto hung = await(client(cloud.base_url(), "", limits)->enroll_init());
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message(), "Failed to call /enroll/init");
  EXPECT_NE(hung.error().alternate().find("timed out"), std::string::npos) << hung.error().alternate();
}

}  // namespace
