// Sessions made against the stand-in cloud proxy, over plain HTTP and over TLS: the stand-in
// checks the assertion, both proofs and the token, and the log shows exactly what was sent.

#include <gtest/gtest.h>

#include "qv_ai_core/session.hpp"
#include "support.hpp"

namespace {

using authenticator::testing::CloudSession;

std::vector<std::string> checks_of(const qnl_wire::JsonValue& entry) {
  std::vector<std::string> out;
  for (const auto& c : entry.find("checks")->as_array()) out.push_back(c.as_string());
  return out;
}

std::string verdict(const qnl_wire::JsonValue& entry) { return entry.find("verdict")->as_string(); }

class CloudSessions : public ::testing::TestWithParam<bool> {
 protected:
  CloudSession s{{.tls = GetParam()}};

  // Sends a request signed with the session and returns the status.
  int call(const qv_ai_core::SharedSession& session, qnl_net::Method method, const std::string& url,
           std::optional<std::string> proof_override = std::nullopt, std::string* proof_out = nullptr) {
    const std::string method_text(qnl_net::method_name(method));
    auto proof = s.rt.block_on(
        qv_ai_core::build_session_dpop_proof(s.sessions->handle(session), method_text, qnl_net::Url::parse(url).value()));
    EXPECT_TRUE(proof) << proof.error().alternate();
    if (proof_out) *proof_out = *proof;
    auto http = qnl_net::HttpClient::create().value();
    qnl_net::ClientRequest request;
    request.method = method;
    request.url = url;
    request.headers.add("authorization", "Bearer " + session->access_token);
    request.headers.add("dpop", proof_override.value_or(*proof));
    auto answer = s.rt.block_on(http.fetch(std::move(request)));
    EXPECT_TRUE(answer) << to_string(answer.error());
    return answer ? answer->status : 0;
  }
};

TEST_P(CloudSessions, SessionIsCreatedOnceAndSignsRequests) {
  const auto credential = s.seed();
  auto session = s.get(credential.id);
  ASSERT_TRUE(session) << session.error().alternate();

  auto challenges = s.cloud.requests("api/auth2/challenge");
  auto tokens = s.cloud.requests("api/auth2/token");
  ASSERT_EQ(challenges.size(), 1u);
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(verdict(tokens[0]), "ok") << tokens[0].find("reason")->is_null();
  const auto passed = checks_of(tokens[0]);
  for (const char* check : {"assertion header", "assertion aud", "assertion lifetime", "challenge issued and unused",
                            "assertion signature", "dpop signature", "dpop htu", "dpop no ath", "dpop no kid",
                            "dpop jti is the challenge", "cnf.jkt"}) {
    EXPECT_NE(std::find(passed.begin(), passed.end(), check), passed.end()) << check;
  }
  EXPECT_EQ(s.cloud.failed_checks(), 0u);

  // A second lookup sends nothing.
  auto again = s.get(credential.id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), session->get());
  EXPECT_EQ(s.cloud.log().size(), 2u);

  // A proof for a GET with a query passes the resource check (ath, htu without the query, a
  // fresh jti); the same proof again is a replay.
  const std::string url = s.cloud.base_url() + "api/echo?x=1&y=%20";
  std::string proof;
  EXPECT_EQ(call(*session, qnl_net::Method::Get, url, std::nullopt, &proof), 200);
  auto echoes = s.cloud.requests("api/echo");
  ASSERT_EQ(echoes.size(), 1u);
  EXPECT_EQ(verdict(echoes[0]), "ok");
  const auto echo_checks = checks_of(echoes[0]);
  for (const char* check : {"token known", "dpop ath", "dpop htu", "dpop key bound", "dpop jti fresh", "dpop iat"}) {
    EXPECT_NE(std::find(echo_checks.begin(), echo_checks.end(), check), echo_checks.end()) << check;
  }
  EXPECT_EQ(s.cloud.failed_checks(), 0u);

  EXPECT_EQ(call(*session, qnl_net::Method::Get, url, proof), 401);
  EXPECT_EQ(call(*session, qnl_net::Method::Post, url, proof), 401);
  auto refused = s.cloud.requests("api/echo");
  ASSERT_EQ(refused.size(), 3u);
  EXPECT_NE(refused[1].find("reason")->as_string().find("seen before"), std::string::npos);
  EXPECT_NE(refused[2].find("reason")->as_string().find("htm"), std::string::npos);
}

TEST_P(CloudSessions, RefreshMakesNewChallengeTokenAndKey) {
  const auto credential = s.seed();
  auto first = s.get(credential.id);
  ASSERT_TRUE(first);
  const std::string old_key = (*first)->key_id;
  auto second = s.refresh(credential.id);
  ASSERT_TRUE(second) << second.error().alternate();
  EXPECT_EQ(s.cloud.requests("api/auth2/challenge").size(), 2u);
  EXPECT_EQ(s.cloud.requests("api/auth2/token").size(), 2u);
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
  EXPECT_NE((*second)->key_id, old_key);
  EXPECT_NE((*second)->thumbprint, (*first)->thumbprint);

  EXPECT_EQ(s.session_keys_settled(2), 2u);
  first->reset();
  EXPECT_EQ(s.session_keys_settled(1), 1u);
  auto gone = s.rt.block_on(s.session_keys->get_key(old_key));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().variant(), foundation::KeyProviderError::Variant::KeyNotFound);

  // The new session's token is the one the cloud knows.
  EXPECT_EQ(call(*second, qnl_net::Method::Post, s.cloud.base_url() + "api/signals/nonce?count=3"), 200);
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

TEST_P(CloudSessions, KnobsRefuseWithoutCountingAsFailedChecks) {
  const auto credential = s.seed();
  auto session = s.get(credential.id);
  ASSERT_TRUE(session);
  const std::string url = s.cloud.base_url() + "api/echo";

  // A demanded DPoP nonce: 401 with a DPoP-Nonce header, logged as a refusal.
  s.cloud.settings(R"({"require_dpop_nonce":true})");
  EXPECT_EQ(call(*session, qnl_net::Method::Post, url), 401);
  auto last = s.cloud.log().back();
  EXPECT_EQ(verdict(last), "refused");
  s.cloud.settings(R"({"require_dpop_nonce":false,"unauthorized_once":true})");

  // A token refused once, then accepted with a fresh proof.
  EXPECT_EQ(call(*session, qnl_net::Method::Post, url), 401);
  EXPECT_EQ(call(*session, qnl_net::Method::Post, url), 200);
  EXPECT_EQ(s.cloud.failed_checks(), 0u);

  // A gated stream: the first chunk arrives on its own, the rest once the gate opens.
  s.cloud.settings(R"({"unauthorized_once":false})");
  s.cloud.knob(R"({"route":"api/echo","chunks":["data: one\n\n","data: two\n\n"],"gate":"g1","times":1})");
  auto proof = s.rt.block_on(qv_ai_core::build_session_dpop_proof(s.sessions->handle(*session), "POST",
                                                                   qnl_net::Url::parse(url).value()));
  ASSERT_TRUE(proof);
  auto body = s.rt.block_on([](qnl_net::ClientRequest request, authenticator_testing::CloudProxyPeer* cloud)
                                -> qnl_runtime::Task<std::vector<std::string>> {
    std::vector<std::string> chunks;
    auto http = qnl_net::HttpClient::create().value();
    auto send = http.send(std::move(request));
    auto response = co_await std::move(send);
    if (!response) co_return chunks;
    auto first = co_await response->next_chunk();
    if (first && *first) chunks.push_back(**first);
    cloud->open_gate("g1");
    while (true) {
      auto next = co_await response->next_chunk();
      if (!next || !*next) break;
      chunks.push_back(**next);
    }
    co_return chunks;
  }(
      [&] {
        qnl_net::ClientRequest r;
        r.method = qnl_net::Method::Post;
        r.url = url;
        r.headers.add("authorization", "Bearer " + (*session)->access_token);
        r.headers.add("dpop", *proof);
        return r;
      }(),
      &s.cloud));
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(body.front(), "data: one\n\n");
  std::string rest;
  for (std::size_t i = 1; i < body.size(); ++i) rest += body[i];
  EXPECT_EQ(rest, "data: two\n\n");
  EXPECT_EQ(s.cloud.failed_checks(), 0u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, CloudSessions, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

}  // namespace
