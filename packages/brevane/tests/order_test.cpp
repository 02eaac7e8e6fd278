// Orders against the scripted server: the wait on a clock of the test's own (no real sleeping),
// Retry-After, the authorization cursor, challenge lookup, the certificate download's outcomes
// and the new-order checks.

#include <gtest/gtest.h>

#include <mutex>

#include "brevane/order.hpp"
#include "brevane_testing/pebble.hpp"
#include "qnl_net/http_date.hpp"
#include "stub_acme.hpp"

using namespace brevane;
using namespace std::chrono_literals;
using brevane_test::answer;
using brevane_test::b64_text;
using brevane_test::problem_json;
using brevane_test::Seen;
using brevane_test::StubAcme;

namespace {

const qnl_wire::UtcTimestamp kWallStart = qnl_wire::from_civil(2026, 3, 1, 12, 0, 0, 0);

// Time that moves only when the wait sleeps; every sleep is recorded.
class FakeClock final : public OrderClock {
 public:
  std::chrono::steady_clock::time_point monotonic_now() const override {
    std::lock_guard lock(mutex_);
    return std::chrono::steady_clock::time_point(std::chrono::hours(1)) + elapsed_;
  }
  qnl_wire::UtcTimestamp wall_now() const override {
    std::lock_guard lock(mutex_);
    const auto ns = elapsed_.count();
    return {kWallStart.seconds + ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
  }
  Task<void> sleep(std::chrono::nanoseconds pause) const override {
    std::lock_guard lock(mutex_);
    elapsed_ += pause;
    sleeps_.push_back(pause);
    co_return;
  }
  std::chrono::nanoseconds elapsed() const {
    std::lock_guard lock(mutex_);
    return elapsed_;
  }
  std::vector<std::chrono::nanoseconds> sleeps() const {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::chrono::nanoseconds elapsed_{0};
  mutable std::vector<std::chrono::nanoseconds> sleeps_;
};

std::string order_json(std::string_view status, std::string_view extra = "") {
  return R"({"status":")" + std::string(status) + R"(","authorizations":[],"finalize":"f")" + std::string(extra) + "}";
}

class OrderTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> t) {
    return rt.block_on(std::move(t));
  }
  AcmeAccount account() {
    auto signer = brevane_testing::SoftwareSigner::generate(JwsAlgorithm::Es256);
    auto a = run(AcmeAccount::attach_signer(stub.url("/acct/1"), AccountKey{signer, JwsAlgorithm::Es256, "k"},
                                            stub.url("/dir"), stub.client()));
    if (!a) throw std::runtime_error(to_string(a.error()));
    return *a;
  }
  AcmeOrder order(std::string_view state_json) {
    auto state = qnl_wire::from_json<OrderState>(std::string(state_json));
    if (!state) throw std::runtime_error("bad order state");
    AcmeOrder o(stub.url("/order/1"), *state, std::nullopt, account().shared_record());
    o.set_clock(clock);
    return o;
  }
  // The order answers in turn; each refresh records the fake time it came at.
  void order_answers(std::vector<qnl_net::Response> answers) {
    bool first = true;
    for (auto& a : answers) {
      auto fn = [this, a](const Seen&) {
        std::lock_guard lock(mutex);
        refresh_times.push_back(clock->elapsed());
        return a;
      };
      if (first) {
        stub.on("POST /order/1", fn);
      } else {
        stub.then("POST /order/1", fn);
      }
      first = false;
    }
  }
  static qnl_net::Response with_retry_after(qnl_net::Response r, const std::string& value) {
    r.headers.add("Retry-After", value);
    return r;
  }

  qnl_runtime::Runtime rt{2};
  StubAcme stub{rt};
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::mutex mutex;
  std::vector<std::chrono::nanoseconds> refresh_times;
};

TEST_F(OrderTest, ProcessingForeverGivesUpAfterFiveRefreshes) {
  order_answers({answer(200, order_json("processing"))});
  auto o = order(order_json("processing"));
  auto pem = run(o.wait_for_certificate(OrderWaitPolicy::certificate_wait()));
  ASSERT_FALSE(pem);
  EXPECT_EQ(to_string(pem.error()), "timed out waiting for an order update");
  EXPECT_EQ(refresh_times, (std::vector<std::chrono::nanoseconds>{250ms, 750ms, 1750ms, 3750ms, 7750ms}));
  EXPECT_EQ(clock->elapsed(), 15750ms);
  const auto* timeout = std::get_if<AcmeError::Timeout>(&pem.error().value());
  ASSERT_NE(timeout, nullptr);
  EXPECT_FALSE(timeout->deadline);
}

TEST_F(OrderTest, RetryAfterPacesTheWait) {
  stub.on("POST /cert/1", [](const Seen&) { return answer(200, "PEM"); });
  const std::string valid = order_json("valid", R"(,"certificate":")" + stub.url("/cert/1") + R"(")");
  struct Case {
    std::string name;
    std::vector<std::string> retry_after;  // of the "processing" answers, in turn ("" = none)
    std::vector<std::chrono::nanoseconds> sleeps;
  };
  const std::string in_two_seconds = qnl_net::format_http_date({kWallStart.seconds + 2 + 0, 0});
  const std::vector<Case> cases = {
      // The server's pause does not grow the back-off.
      {"seconds", {"3", ""}, {250ms, 3s, 500ms}},
      {"plus sign and spaces", {" +3\t"}, {250ms, 3s}},
      {"zero", {"0"}, {250ms, 0s}},
      {"date ahead", {in_two_seconds}, {250ms, 1750ms}},
      {"date in the past", {"Sun, 06 Nov 1994 08:49:37 GMT"}, {250ms, 500ms}},
      {"unreadable", {"soon"}, {250ms, 500ms}},
      {"negative", {"-5"}, {250ms, 500ms}},
      {"sign alone", {"+"}, {250ms, 500ms}},
      {"beyond any date", {"99999999999999999999"}, {250ms, 500ms}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clock = std::make_shared<FakeClock>();
    refresh_times.clear();
    std::vector<qnl_net::Response> answers;
    for (const auto& ra : c.retry_after) {
      auto r = answer(200, order_json("processing"));
      answers.push_back(ra.empty() ? r : with_retry_after(r, ra));
    }
    answers.push_back(answer(200, valid));
    order_answers(std::move(answers));
    auto o = order(order_json("processing"));
    auto pem = run(o.wait_for_certificate(OrderWaitPolicy::certificate_wait()));
    ASSERT_TRUE(pem) << to_string(pem.error());
    EXPECT_EQ(*pem, "PEM");
    EXPECT_EQ(clock->sleeps(), c.sleeps);
  }
}

TEST_F(OrderTest, RetryAfterPastTheDeadlineFailsAtOnce) {
  order_answers({with_retry_after(answer(200, order_json("processing")), "120")});
  auto o = order(order_json("processing"));
  OrderWaitPolicy policy{5s, 2.0f, 30s};
  auto pem = run(o.wait_for_certificate(policy));
  ASSERT_FALSE(pem);
  EXPECT_EQ(to_string(pem.error()), "timed out waiting for an order update");
  EXPECT_EQ(clock->sleeps(), (std::vector<std::chrono::nanoseconds>{5s}));
  const auto* timeout = std::get_if<AcmeError::Timeout>(&pem.error().value());
  ASSERT_NE(timeout, nullptr);
  ASSERT_TRUE(timeout->deadline);
  EXPECT_EQ(timeout->deadline->seconds, kWallStart.seconds + 125);
}

TEST_F(OrderTest, WaitEndsOnProblemsAndInvalidOrders) {
  struct Case {
    std::string name;
    std::string state;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"invalid with error", order_json("invalid", R"(,"error":{"type":"urn:ietf:params:acme:error:badCSR","detail":"no"})"),
       "API error: no (urn:ietf:params:acme:error:badCSR)"},
      {"invalid", order_json("invalid"), "missing data: invalid order state"},
      {"valid without certificate URL", order_json("valid"), "missing data: no certificate URL found"},
      {"processing with error", order_json("processing", R"(,"error":{"detail":"stop"})"), "API error: stop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    order_answers({answer(200, c.state)});
    auto o = order(order_json("processing"));
    auto pem = run(o.wait_for_certificate(OrderWaitPolicy::certificate_wait()));
    ASSERT_FALSE(pem);
    EXPECT_EQ(to_string(pem.error()), c.error);
  }
}

TEST_F(OrderTest, CertificateDownload) {
  const std::string cert_url = stub.url("/cert/1");
  const std::string valid = order_json("valid", R"(,"certificate":")" + cert_url + R"(")");
  // Still processing after its one refresh: nothing yet.
  order_answers({answer(200, order_json("processing"))});
  {
    auto o = order(order_json("processing"));
    auto pem = run(o.certificate());
    ASSERT_TRUE(pem) << to_string(pem.error());
    EXPECT_FALSE(*pem);
  }
  for (std::string_view status : {"pending", "ready", "invalid"}) {
    auto o = order(order_json(status));
    auto pem = run(o.certificate());
    ASSERT_FALSE(pem);
    EXPECT_EQ(to_string(pem.error()), "missing data: invalid order state");
  }
  // The chain comes back byte for byte; a body that is not UTF-8 is refused.
  const std::string chain = "text before\n-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  stub.on("POST /cert/1", [chain](const Seen&) { return answer(200, chain, "after-cert"); });
  auto o = order(valid);
  auto pem = run(o.certificate());
  ASSERT_TRUE(pem && *pem);
  EXPECT_EQ(**pem, chain);
  EXPECT_EQ(o.nonce(), "after-cert");
  stub.on("POST /cert/1", [](const Seen&) { return answer(200, "caf\xe9"); });
  auto bad = run(o.certificate());
  ASSERT_FALSE(bad);
  EXPECT_EQ(to_string(bad.error()), "missing data: unable to decode certificate as UTF-8");
}

TEST_F(OrderTest, AuthorizationsAreFetchedOncePerOrderState) {
  const std::string authz_a = R"({"identifier":{"type":"dns","value":"a.example"},"status":"pending","challenges":[)"
                              R"({"type":"http-01","url":"u1","token":"t1","status":"pending"},)"
                              R"({"type":"qv-device-attest-rats-01","url":"u2","token":"t2","status":"pending"},)"
                              R"({"type":"http-01","url":"u3","token":"t3","status":"pending"}]})";
  stub.on("POST /authz/a", [authz_a](const Seen&) { return answer(200, authz_a, "n-a"); });
  stub.on("POST /authz/b", [](const Seen&) { return answer(404, problem_json("urn:x"), "n-b"); });
  const std::string closed = "http://127.0.0.1:1/authz/c";  // nothing listens: a transport failure
  auto o = order(R"({"status":"pending","authorizations":[")" + stub.url("/authz/a") + R"(",")" + stub.url("/authz/b") +
                 R"(",")" + closed + R"("],"finalize":"f"})");
  auto cursor = o.authorizations();
  auto first = run(cursor.next());
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->url(), stub.url("/authz/a"));
  EXPECT_EQ(o.nonce(), "n-a");
  auto http = (*first)->challenge(ChallengeType{KnownChallengeType::Http01});
  ASSERT_TRUE(http);
  EXPECT_EQ(http->challenge().url, "u1");  // the first of two, in the server's order
  EXPECT_FALSE((*first)->challenge(ChallengeType{KnownChallengeType::Dns01}));
  EXPECT_FALSE((*first)->challenge(ChallengeType{std::string("x-01")}));

  // A problem answer refills the slot; the cursor moves on past a failure either way.
  auto second = run(cursor.next());
  ASSERT_FALSE(second);
  EXPECT_EQ(o.nonce(), "n-b");
  auto third = run(cursor.next());
  ASSERT_FALSE(third);
  EXPECT_EQ(o.nonce(), std::nullopt);
  auto end = run(cursor.next());
  ASSERT_TRUE(end);
  EXPECT_FALSE(*end);

  // A second cursor sends nothing for the entry already fetched.
  const auto before = stub.seen().size();
  auto again = o.authorizations();
  ASSERT_TRUE(run(again.next()));
  EXPECT_EQ(stub.seen().size(), before);
  EXPECT_TRUE(o.entries()[0].state);
  EXPECT_FALSE(o.entries()[1].state);

  // An order without authorizations: the end at once.
  auto empty = order(order_json("ready"));
  auto none = run(empty.authorizations().next());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(OrderTest, EvidenceAndFinalizePayloads) {
  const std::string authz = R"({"identifier":{"type":"dns","value":"a.example"},"status":"pending","challenges":[)"
                            R"({"type":"qv-device-attest-rats-01","url":")" + stub.url("/chall/1") +
                            R"(","token":"t","status":"pending"},)"
                            R"({"type":"http-01","url":")" + stub.url("/chall/2") + R"(","token":"t","status":"pending"}]})";
  stub.on("POST /authz/a", [authz](const Seen&) { return answer(200, authz); });
  stub.on("POST /chall/1", [](const Seen&) { return answer(200, R"({"type":"qv-device-attest-rats-01","url":"u","token":"t","status":"valid"})"); });
  stub.on("POST /finalize", [](const Seen&) { return answer(200, order_json("processing"), "after-finalize"); });
  auto o = order(R"({"status":"pending","authorizations":[")" + stub.url("/authz/a") + R"("],"finalize":")" +
                 stub.url("/finalize") + R"("})");
  auto cursor = o.authorizations();
  auto a = run(cursor.next());
  ASSERT_TRUE(a && *a);
  auto attest = (*a)->challenge(ChallengeType{KnownChallengeType::QvDeviceAttestRats01});
  ASSERT_TRUE(attest);
  ASSERT_TRUE(run(attest->submit_evidence(Bytes{})));
  EXPECT_EQ(b64_text(qnl_wire::from_json<SignedBody>(stub.seen().back().body)->payload), R"({"evidence":""})");
  ASSERT_TRUE(run(attest->submit_evidence(Bytes{0xfb, 0xff})));
  EXPECT_EQ(b64_text(qnl_wire::from_json<SignedBody>(stub.seen().back().body)->payload), R"({"evidence":"-_8"})");

  // Another type is refused before anything is sent.
  const auto before = stub.seen().size();
  auto http = (*a)->challenge(ChallengeType{KnownChallengeType::Http01});
  auto refused = run(http->submit_evidence(Bytes{1}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_string(refused.error()), "missing data: challenge type should be qv-device-attest-rats-01");
  EXPECT_EQ(stub.seen().size(), before);

  // A 200 answer whose challenge carries an error is a failure.
  stub.on("POST /chall/1", [](const Seen&) {
    return answer(200, R"({"type":"qv-device-attest-rats-01","url":"u","token":"t","status":"invalid",)"
                       R"("error":{"type":"urn:ietf:params:acme:error:badAttestationStatement","detail":"stale"}})");
  });
  auto stale = run(attest->submit_evidence(Bytes{1}));
  ASSERT_FALSE(stale);
  EXPECT_EQ(to_string(stale.error()), "API error: stale (urn:ietf:params:acme:error:badAttestationStatement)");

  ASSERT_TRUE(run(o.finalize(Bytes{})));
  EXPECT_EQ(b64_text(qnl_wire::from_json<SignedBody>(stub.seen().back().body)->payload), R"({"csr":""})");
  EXPECT_EQ(o.state().status, OrderStatus::Processing);
  EXPECT_EQ(o.nonce(), "after-finalize");
}

TEST_F(OrderTest, NewOrderChecks) {
  auto acct = account();
  stub.on("POST /order", [](const Seen&) { return answer(201, order_json("pending"), "n1", "/order/9"); });
  NewOrderRequest plain{std::nullopt, collect_dns_identifiers({"a.example", "b.example"}), std::nullopt};
  auto o = run(acct.new_order(plain));
  ASSERT_TRUE(o) << to_string(o.error());
  EXPECT_EQ(o->url(), stub.url("/order/9"));
  EXPECT_EQ(o->nonce(), "n1");
  EXPECT_EQ(b64_text(qnl_wire::from_json<SignedBody>(stub.seen().back().body)->payload),
            R"({"identifiers":[{"type":"dns","value":"a.example"},{"type":"dns","value":"b.example"}]})");

  // Without a usable Location the accepted order has no URL.
  for (std::string location : {"", "https://ca.example/order/\xc3\xa9"}) {
    stub.on("POST /order", [location](const Seen&) {
      auto r = answer(201, order_json("pending"));
      r.headers.add("Location", location);
      return r;
    });
    auto none = run(acct.new_order(plain));
    ASSERT_FALSE(none);
    EXPECT_EQ(to_string(none.error()), "missing data: no order URL found");
  }
  // A problem in the body is reported before the Location is looked at.
  stub.on("POST /order", [](const Seen&) { return answer(403, problem_json("urn:x", "nope")); });
  EXPECT_EQ(to_string(run(acct.new_order(plain)).error()), "API error: nope (urn:x)");

  // Renewal information needs the directory's renewalInfo: nothing is sent without it.
  const auto before = stub.seen().size();
  NewOrderRequest renewal{CertificateIdentifier{"aki", "01"}, collect_dns_identifiers({"a.example"}), std::nullopt};
  auto ari = run(acct.new_order(renewal));
  ASSERT_FALSE(ari);
  EXPECT_EQ(to_string(ari.error()), "ACME server does not support: ACME renewal information (ARI)");
  EXPECT_EQ(stub.seen().size(), before);
}

TEST(RetryAfter, HeaderForms) {
  const qnl_wire::UtcTimestamp now{1'700'000'000, 5};
  struct Case {
    std::optional<std::string> value;
    std::optional<qnl_wire::UtcTimestamp> at;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"120", qnl_wire::UtcTimestamp{now.seconds + 120, 5}},
      {"+7", qnl_wire::UtcTimestamp{now.seconds + 7, 5}},
      {"  9 ", qnl_wire::UtcTimestamp{now.seconds + 9, 5}},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT", qnl_wire::from_civil(1994, 11, 6, 8, 49, 37, 0)},
      {"Sun, 06 Nov 1994 08:49:37 GMT\x01", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 G\xc3\x89T", std::nullopt},
  };
  for (const auto& c : cases) {
    qnl_net::Headers h;
    if (c.value) h.add("Retry-After", *c.value);
    EXPECT_EQ(parse_retry_after(h, now), c.at) << c.value.value_or("<none>");
  }
}

}  // namespace
