// The token client's failures, caused by the stand-in's knobs, as the session manager reports
// them.

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using authenticator::testing::CloudSession;
using namespace std::chrono_literals;

TEST(AuthClientFailures, TextsOfEachFailure) {
  CloudSession s;
  const auto credential = s.seed();

  s.cloud.knob(R"({"route":"api/auth2/challenge","status":503,"body":"maintenance","times":1})");
  auto r = s.get(credential.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().alternate(), "challenge request failed: 503 Service Unavailable - maintenance");

  s.cloud.knob(R"({"route":"api/auth2/token","status":200,"body":"{\"token_type\":\"DPoP\",\"expires_in\":60}","content_type":"application/json","times":1})");
  r = s.get(credential.id);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().alternate().starts_with("failed to parse response: missing field `access_token`"))
      << r.error().alternate();

  s.cloud.knob(R"({"route":"api/auth2/token","status":401,"body":"nope","times":1})");
  r = s.get(credential.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().alternate(), "token exchange failed: 401 Unauthorized - nope");

  // A refusal whose body cannot be read.
  s.cloud.knob(R"({"route":"api/auth2/token","status":401,"truncate":true,"times":1})");
  r = s.get(credential.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().alternate(), "token exchange failed: 401 Unauthorized - unknown error");

  // A token endpoint that never answers, with the time-out shortened for the test.
  s.timeout = 1500ms;
  s.rebuild();
  s.cloud.knob(R"({"route":"api/auth2/token","hang":true,"times":1})");
  r = s.get(credential.id);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().alternate().starts_with("request failed: ")) << r.error().alternate();
  EXPECT_TRUE(s.manager->store()->list()->empty());
  s.timeout = authenticator::AuthClient::kRequestTimeout;
  s.rebuild();

  // An answer larger than the client's limit is not read.
  s.cloud.knob(R"({"route":"api/auth2/challenge","status":200,"body":")" + std::string(1100 * 1024, 'x') +
               R"(","times":1})");
  r = s.get(credential.id);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().alternate().starts_with("failed to parse response: answer body exceeds the limit"))
      << r.error().alternate();

  // Every request reached a stand-in that found nothing wrong with it.
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
  EXPECT_TRUE(s.manager->store()->list()->empty());
  EXPECT_EQ(s.session_keys_settled(0), 0u);

  // With the knobs used up, the next lookup succeeds.
  r = s.get(credential.id);
  EXPECT_TRUE(r) << r.error().alternate();
}

TEST(AuthClientFailures, InactiveCredentialSendsNothing) {
  CloudSession s;
  const auto credential = s.seed(qv_ai_storage::CredentialStatus::Suspended);
  auto r = s.get(credential.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().alternate(), "credential " + credential.id_text() + " is not active");
  EXPECT_TRUE(s.cloud.log().empty());
}

TEST(AuthClientFailures, EndpointsResolveAgainstTheBaseUrl) {
  CloudSession s;
  // A base without its final "/" loses its last segment: the calls go to /api/auth2/...
  s.rebuild("http://127.0.0.1:" + std::to_string(s.cloud.port()) + "/proxy");
  auto challenge = s.rt.block_on(s.auth->request_challenge());
  ASSERT_TRUE(challenge) << challenge.error().alternate();
  EXPECT_EQ(s.cloud.log().back().find("path")->as_string(), "/api/auth2/challenge");

  auto token = s.rt.block_on(s.auth->exchange_token("a.b.c", "d.e.f"));
  ASSERT_FALSE(token);
  EXPECT_TRUE(token.error().message().starts_with("token exchange failed: 401 Unauthorized - ")) << token.error().message();
  const auto entry = s.cloud.log().back();
  EXPECT_EQ(entry.find("body")->as_string(),
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Ajwt-bearer&assertion=a.b.c");
  std::size_t dpop_headers = 0;
  for (const auto& h : entry.find("headers")->as_array()) {
    if (qnl_net::ascii_lower(h.as_array()[0].as_string()) == "dpop") ++dpop_headers;
  }
  EXPECT_EQ(dpop_headers, 1u);
}

}  // namespace
