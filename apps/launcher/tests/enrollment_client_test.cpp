// The pieces of the enrollment calls that need no peer: where the calls go, the version header,
// the enrollment page, the URL block, the ACME advice and the answers' readers.

#include <gtest/gtest.h>

#include <type_traits>

#include "launcher/credentials/enrollment_client.hpp"

namespace {

namespace lc = launcher::credentials;
using qnl_net::Url;

TEST(EnrollmentClient, CallsGoBelowTheBaseFolderWithTheVersionHeaderWhenItIsUsable) {
  for (const auto& [base, wanted] : std::vector<std::pair<std::string, std::string>>{
           {"http://127.0.0.1:4000/", "http://127.0.0.1:4000/api/enroll/acme/complete"},
           {"http://127.0.0.1:4000/proxy/", "http://127.0.0.1:4000/proxy/api/enroll/acme/complete"}}) {
    auto client = lc::build_service_client(*Url::parse(base), "");
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->service_url("api/enroll/acme/complete").value_or("?"), wanted);
  }
  struct Row {
    std::string version;
    std::optional<std::string> header;
  };
  for (const Row& row : {Row{"", std::nullopt}, Row{"1.21.914", "1.21.914"}, Row{"1.0\n", std::nullopt},
                         Row{"1.0\x7f", std::nullopt}, Row{"1.0\tbeta caf\xc3\xa9", "1.0\tbeta caf\xc3\xa9"}}) {
    auto client = lc::build_service_client(*Url::parse("http://127.0.0.1:4000/"), row.version);
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->version_header(), row.header) << row.version;
  }
}

TEST(EnrollmentClient, EnrollmentPageAndTheUrlBlock) {
  EXPECT_EQ(lc::enrollment_page_url(*Url::parse("http://localhost:5111")).href(),
            "http://localhost:5111/enroll/device?feature-device-cred-enable=true");
  EXPECT_EQ(lc::enrollment_page_url(*Url::parse("http://localhost:5111/some/page?x=1#top")).href(),
            "http://localhost:5111/enroll/device?x=1&feature-device-cred-enable=true#top");
  EXPECT_EQ(lc::enrollment_url_block("https://t.example/enroll/device", false),
            "\n  Enrollment URL:  https://t.example/enroll/device\n\n  Tip: If your browser doesn't open "
            "automatically, copy and paste the URL above.\n\n");
  EXPECT_EQ(lc::enrollment_url_block("u", true),
            "\n  \x1b[1mEnrollment URL:\x1b[0m  u\n\n  \x1b[1;36mTip:\x1b[0m If your browser doesn't open "
            "automatically, copy and paste the URL above.\n\n");
}

TEST(EnrollmentClient, AcmeAdviceFollowsTheWholeErrorText) {
  const Url dir = *Url::parse("https://127.0.0.1:9000/acme/dir");
  const std::string url = dir.href();
  const std::string dev_cert = "\n\nFor the local dev stack the cert is at:\n\n  $TARNU_REPO/vendor/step-ca-test/pki/certs/root_ca.crt\n";
  struct Row {
    qnl_error::Error error;
    std::optional<std::string> ca;
    std::string text;
  };
  const Row rows[] = {
      {qnl_error::Error("tcp connect error: Connection refused").context("ACME create_hardware_account failed"),
       std::nullopt,
       "Cannot reach ACME server at " + url +
           "\n\nCheck that the local dev stack is running:\n\n  just up\n\nThen verify the ACME directory is "
           "reachable:\n\n  curl -sk " + url + " | jq .\n"},
      {qnl_error::Error("invalid certificate: UnknownIssuer").context("x"), std::nullopt,
       "TLS certificate verification failed for " + url +
           "\n\nACME_CA_CERT is not set \u2014 set it to the root CA certificate for 127.0.0.1" + dev_cert},
      {qnl_error::Error("self-signed certificate in chain"), std::string("/etc/ca.pem"),
       "TLS certificate verification failed for " + url +
           "\n\nACME_CA_CERT is set to: /etc/ca.pem\nConfirm this file exists and is the correct root CA for "
           "127.0.0.1" + dev_cert},
      {qnl_error::Error("connection refused").context("ACME client init"), std::nullopt,
       "ACME device enrollment failed\n\nCause: ACME client init: connection refused"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(lc::explain_acme_enrollment_error(row.error, dir, row.ca).message(), row.text);
  }
}

TEST(EnrollmentRecords, AnswersAreReadLenientlyAndStrictlyWhereTheyMustBe) {
  const std::string id = "1c9e4b20-6a7f-4d3e-8b51-2f0a9c7d3e64";
  const std::string base = R"("credential_id":")" + id + R"(","user_id":")" + id + R"(","tenant_id":")" + id +
                           R"(","status":"suspended","enrolled_via":"social","enrolled_at":1767225600)";
  struct Row {
    std::string json;
    std::string error;  // empty: read
  };
  const Row rows[] = {
      {"{" + base + "}", ""},
      {"{" + base + R"(,"email":null,"acme_sync_token":null,"extra":[1,{}]})", ""},
      {"{" + base + R"(,"acme_enrolled_at":"2026-01-01T01:00:00+01:00","acme_sync_token":"s"})", ""},
      {"{" + base + R"(,"acme_enrolled_at":1767225600})", "invalid type"},
      {R"({"credential_id":")" + id + R"(","status":"x"})", "missing field `user_id`"},
      {"{" + base + R"(,"status":"again"})", "duplicate field `status`"},
      {R"({"credential_id":"{)" + id + R"(}","user_id":"urn:uuid:)" + id + R"(","tenant_id":"1c9e4b206a7f4d3e8b512f0a9c7d3e64","status":"a","enrolled_via":"b","enrolled_at":0})",
       ""},
  };
  for (const Row& row : rows) {
    auto dto = qnl_wire::from_json<lc::CredentialDto>(row.json);
    if (row.error.empty()) {
      EXPECT_TRUE(dto) << row.json << ": " << dto.error().text();
    } else {
      ASSERT_FALSE(dto) << row.json;
      EXPECT_NE(dto.error().text().find(row.error), std::string::npos) << dto.error().text();
    }
  }
  auto with_time = qnl_wire::from_json<lc::CredentialDto>(rows[2].json);
  ASSERT_TRUE(with_time);
  EXPECT_EQ(qnl_wire::format_rfc3339(*with_time->acme_enrolled_at), "2026-01-01T00:00:00Z");

  auto sync = qnl_wire::from_json<lc::AcmeEnrollCompleteResponse>(R"({"device_credential_id":")" + id +
                                                                  R"(","enrolled_at":"2026-01-01T00:00:00Z"})");
  ASSERT_TRUE(sync) << sync.error().text();
  EXPECT_FALSE(sync->rats_trust_tier);
  EXPECT_FALSE(qnl_wire::from_json<lc::AcmeEnrollCompleteResponse>(R"({"device_credential_id":")" + id + R"("})"));
  auto init = qnl_wire::from_json<lc::EnrollInitResponse>(R"(["n", -30])");
  ASSERT_TRUE(init) << init.error().text();
  EXPECT_EQ(init->nonce_expires_at.seconds, -30);

  lc::AcmeEnrollCompleteRequest request{*qnl_wire::parse_uuid(id), "AQ", "PEM", std::nullopt, "sync"};
  EXPECT_EQ(qnl_wire::to_json(request), R"({"device_id":")" + id +
                                            R"(","public_key_der":"AQ","certificate_pem":"PEM","acme_sync_token":"sync"})");
}

// The answers' rows: the record written back, or the start of the reader's error.
TEST(EnrollmentRecords, ReadRows) {
  const auto as = []<class T>(std::type_identity<T>, std::string_view json) -> std::string {
    auto r = qnl_wire::from_json<T>(json);
    return r ? qnl_wire::to_json(*r) : "error: " + r.error().message;
  };
  constexpr std::type_identity<lc::CredentialDto> dto;
  constexpr std::type_identity<lc::AcmeEnrollCompleteResponse> acme;
  constexpr std::type_identity<lc::EnrollInitResponse> init;
  const std::string id = "1c9e4b20-6a7f-4d3e-8b51-2f0a9c7d3e64";
  const std::string q = "\"" + id + "\"";
  const std::string required = R"("credential_id":)" + q + R"(,"user_id":)" + q + R"(,"tenant_id":)" + q +
                               R"(,"status":"pending","enrolled_via":"","enrolled_at":0)";
  const std::string array9 = "[" + q + "," + q + "," + q + R"(,null,"active","sso",-1,null,null)";
  const std::string nine_out = R"({"credential_id":)" + q + R"(,"user_id":)" + q + R"(,"tenant_id":)" + q +
                               R"(,"status":"active","enrolled_via":"sso","enrolled_at":-1})";
  struct Row {
    std::string got;
    std::string want;
  };
  const Row rows[] = {
      {as(dto, "{" + required + "}"), "{" + required + "}"},
      {as(dto, " {" + required + R"(,"email":null,"Status":"x","deep":[[[{"a":[]}]]]} )" "\n"), "{" + required + "}"},
      {as(dto, "{" + required + R"(,"email":null,"email":null})"), "error: duplicate field `email`"},
      {as(dto, R"({"credential_id":)" + q + R"(,"tenant_id":)" + q + "}"), "error: missing field `user_id`"},
      {as(dto, R"({"credential_id":)" + q + R"(,"user_id":)" + q + R"(,"tenant_id":)" + q +
                   R"(,"Status":"x","enrolled_via":"","enrolled_at":0})"),
       "error: missing field `status`"},
      {as(dto, array9 + "]"), nine_out},
      {as(dto, array9.substr(0, array9.rfind(",null")) + "]"),
       "error: invalid length 8, expected struct CredentialDto with 12 elements"},
      {as(dto, "[" + q + "," + q + "," + q + "]"), "error: invalid length 4, expected struct CredentialDto with 12 elements"},
      {as(dto, "[]"), "error: invalid length 0, expected struct CredentialDto with 12 elements"},
      {as(dto, array9 + R"(,null,null,null,null])"), "error: trailing characters"},
      {as(dto, "[" + q + "," + q + "," + q + R"(,"t",null])"), "error: invalid type: null, expected a string"},
      {as(dto, R"({"credential_id":"did:)" + id + R"("})"), "error: UUID parsing failed: "},
      {as(dto, "{" + required.substr(0, required.rfind(":0")) + R"(:1.5})"),
       "error: invalid type: floating point `1.5`, expected a unix timestamp in seconds"},
      {as(dto, "{" + required.substr(0, required.rfind(":0")) + R"(:"1970-01-01T00:00:00Z"})"),
       "error: invalid type: string \"1970-01-01T00:00:00Z\", expected a unix timestamp in seconds"},
      {as(dto, "{" + required.substr(0, required.rfind(":0")) + R"(:9223372036854775807})"),
       "error: value is not a legal timestamp: 9223372036854775807"},
      {as(dto, "{" + required + R"(,"acme_enrolled_at":"2026-01-01T02:00:00+02:00"})"),
       "{" + required + R"(,"acme_enrolled_at":"2026-01-01T00:00:00Z"})"},
      {as(dto, "{" + required + R"(,"acme_enrolled_at":"2026-01-01T02:00:00"})"), "error: premature end of input"},
      {as(dto, "{" + required + "} {}"), "error: trailing characters"},
      {as(acme, R"({"device_credential_id":")" + std::string("{1C9E4B20-6A7F-4D3E-8B51-2F0A9C7D3E64}") +
                    R"(","enrolled_at":"2026-01-01T03:04:05+02:00"})"),
       R"({"device_credential_id":)" + q + R"(,"enrolled_at":"2026-01-01T01:04:05Z"})"},
      {as(acme, "[" + q + "]"), "error: invalid length 2, expected struct AcmeEnrollCompleteResponse with 3 elements"},
      {as(acme, "[" + q + ",null]"), "error: invalid length 2, expected struct AcmeEnrollCompleteResponse with 3 elements"},
      {as(acme, "[]"), "error: invalid length 0, expected struct AcmeEnrollCompleteResponse with 3 elements"},
      {as(acme, R"({"device_credential_id":"1c9e4b20-6a7f-4d3e-8b51-2f0a9c7d3e6"})"), "error: UUID parsing failed: "},
      {as(init, R"({"nonce":"n","nonce_expires_at":0})"), R"({"nonce":"n","nonce_expires_at":0})"},
      {as(init, R"({"nonce":"n"})"), "error: missing field `nonce_expires_at`"},
      {as(init, "{}"), "error: missing field `nonce`"},
      {as(init, R"({"nonce":"n","nonce_expires_at":"5"})"),
       "error: invalid type: string \"5\", expected a unix timestamp in seconds"},
  };
  for (const auto& r : rows) EXPECT_TRUE(r.got.starts_with(r.want)) << r.got << "\n  want: " << r.want;

  // The completion request: four members without a challenge token, five with one (even empty).
  const auto device = *qnl_wire::parse_uuid("1C9E4B20-6A7F-4D3E-8B51-2F0A9C7D3E64");
  EXPECT_EQ(qnl_wire::to_json(lc::AcmeEnrollCompleteRequest{device, "_-8", "P", std::string(), "s"}),
            R"({"device_id":)" + q + R"(,"public_key_der":"_-8","certificate_pem":"P","acme_challenge_token":"","acme_sync_token":"s"})");
}

}  // namespace
