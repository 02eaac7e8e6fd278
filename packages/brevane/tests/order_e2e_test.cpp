// Orders against real servers: pebble for the standard road (http-01, finalize, chain checked
// by openssl), the attesting ACME server of tests/peers for the device-attestation answer,
// renewal information, Retry-After and faults.

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "brevane/order.hpp"
#include "brevane_testing/attest_server.hpp"
#include "brevane_testing/evidence.hpp"
#include "brevane_testing/pebble.hpp"
#include "qnl_net/client.hpp"

using namespace brevane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  return out;
}

Bytes read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A P-256 key and a CSR naming `names`, made by openssl; the CSR's DER bytes.
Bytes openssl_csr(const fs::path& folder, const std::vector<std::string>& names) {
  std::string san;
  for (const auto& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  const std::string out = run_shell("cd '" + folder.string() +
                                    "' && openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
                                    "-keyout leaf-key.pem -subj /CN=" + names.front() + " -addext subjectAltName=" +
                                    san + " -outform DER -out csr.der");
  Bytes der = read_bytes(folder / "csr.der");
  if (der.empty()) ADD_FAILURE() << out;
  return der;
}

// Writes the chain's first certificate to leaf.pem and the whole chain to chain.pem.
void split_chain(const std::string& pem, const fs::path& folder) {
  const std::string end = "-----END CERTIFICATE-----\n";
  const auto first_end = pem.find(end);
  ASSERT_NE(first_end, std::string::npos) << pem;
  std::ofstream(folder / "leaf.pem") << pem.substr(0, first_end + end.size());
  std::ofstream(folder / "chain.pem") << pem;
}

class OrderE2eTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> t) {
    return rt.block_on(std::move(t));
  }
  AcmeAccount account_at(const std::string& directory, const std::string& root_pem) {
    NetClientOptions o;
    o.root_ca_pem = root_pem;
    auto http = net_acme_http_client(std::move(o));
    if (!http) throw std::runtime_error(to_string(http.error()));
    auto a = run(AcmeAccount::create_with_signer({{}, true, false}, directory, signer->jwk(), std::nullopt,
                                                 AccountKey{signer, signer->algorithm(), "k"}, std::move(*http)));
    if (!a) throw std::runtime_error(to_string(a.error()));
    return *a;
  }
  // The first authorization's challenge of `type`.
  std::optional<ChallengeRef> first_challenge(AcmeOrder& order, KnownChallengeType type) {
    auto cursor = order.authorizations();
    auto authz = run(cursor.next());
    if (!authz || !*authz) {
      ADD_FAILURE() << "no authorization";
      return std::nullopt;
    }
    return (*authz)->challenge(ChallengeType{type});
  }
  // Refreshes until `status` (a few times, without any timing claim).
  void refresh_until(AcmeOrder& order, OrderStatus status) {
    for (int i = 0; i < 100 && order.state().status != status; ++i) {
      auto s = run(order.refresh());
      ASSERT_TRUE(s) << to_string(s.error());
      if (order.state().status != status) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(order.state().status, status);
  }

  qnl_runtime::Runtime rt{2};
  std::shared_ptr<brevane_testing::SoftwareSigner> signer =
      brevane_testing::SoftwareSigner::generate(JwsAlgorithm::Es256);
  brevane_testing::TempFolder folder;
};

TEST_F(OrderE2eTest, PebbleIssuesAChainOpensslVerifies) {
  auto pebble = brevane_testing::Pebble::start();
  auto account = account_at(pebble.directory_url(), pebble.tls_certificate_pem());
  NewOrderRequest request{std::nullopt, collect_dns_identifiers({"host.example"}), std::nullopt};
  auto order = run(account.new_order(request));
  ASSERT_TRUE(order) << to_string(order.error());

  auto http01 = first_challenge(*order, KnownChallengeType::Http01);
  ASSERT_TRUE(http01);
  // The standard answer: an empty object to the challenge URL.
  Payload empty = Payload::of(EmptyPayload{});
  std::optional<std::string> nonce = std::exchange(order->nonce_slot(), std::nullopt);
  auto answered = run(order->account().post(std::move(empty), std::move(nonce), http01->challenge().url));
  ASSERT_TRUE(answered) << to_string(answered.error());
  order->nonce_slot() = replay_nonce_of(answered->headers);
  ASSERT_TRUE(run(check_response(std::move(*answered))));
  refresh_until(*order, OrderStatus::Ready);

  ASSERT_TRUE(run(order->finalize(openssl_csr(folder.path(), {"host.example"}))));
  auto pem = run(order->wait_for_certificate(OrderWaitPolicy::certificate_wait()));
  ASSERT_TRUE(pem) << to_string(pem.error());
  ASSERT_NO_FATAL_FAILURE(split_chain(*pem, folder.path()));

  // Pebble's issuing root, from its management port.
  qnl_net::ClientConfig config;
  config.root_ca_pem = pebble.tls_certificate_pem();
  auto client = qnl_net::HttpClient::create(config);
  ASSERT_TRUE(client);
  auto root = run(client->fetch(qnl_net::ClientRequest::get("https://127.0.0.1:" +
                                                           std::to_string(pebble.management_port()) + "/roots/0")));
  ASSERT_TRUE(root && root->status == 200);
  std::ofstream(folder.path() / "root.pem") << root->body;
  EXPECT_EQ(run_shell("cd '" + folder.path().string() + "' && openssl verify -CAfile root.pem -untrusted chain.pem leaf.pem"),
            "leaf.pem: OK\n");
}

// ---- the attesting server ----

// An evidence bundle as the enrollment sends it, for the account key `jwk`.
Bytes evidence_bundle(const std::string& nonce, const AcmeJwk& jwk, std::int64_t iat) {
  return brevane_testing::attestation_evidence(nonce, brevane_testing::p256_spki_of(jwk), iat);
}

std::string text_of(const qnl_wire::JsonValue& v, std::string_view key) {
  const auto* m = v.find(key);
  return m != nullptr && m->is_string() ? m->as_string() : std::string();
}

TEST_F(OrderE2eTest, DeviceAttestationAnswerMakesTheOrderReady) {
  auto server = brevane_testing::AttestServer::start();
  auto account = account_at(server.directory_url(), server.ca_pem());
  NewOrderRequest request{std::nullopt, collect_dns_identifiers({"device.example"}), std::nullopt};
  auto order = run(account.new_order(request));
  ASSERT_TRUE(order) << to_string(order.error());

  // The http-01 challenge refuses evidence without sending anything.
  auto http01 = first_challenge(*order, KnownChallengeType::Http01);
  ASSERT_TRUE(http01);
  auto refused = run(http01->submit_evidence(Bytes{1, 2, 3}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(to_string(refused.error()), "missing data: challenge type should be qv-device-attest-rats-01");
  const std::string http01_path = http01->challenge().url.substr(http01->challenge().url.find("/chall/"));
  EXPECT_TRUE(server.record_of(http01_path).empty());

  // A nonce that is not the token is refused in strict mode; the right bundle passes.
  auto attest = first_challenge(*order, KnownChallengeType::QvDeviceAttestRats01);
  ASSERT_TRUE(attest);
  const std::string token = attest->challenge().token;
  auto stale = run(attest->submit_evidence(evidence_bundle("not-the-token", signer->jwk(), std::time(nullptr))));
  ASSERT_FALSE(stale);
  EXPECT_NE(to_string(stale.error()).find("eat_nonce does not hold the challenge token"), std::string::npos)
      << to_string(stale.error());

  auto second = run(account.new_order(request));
  ASSERT_TRUE(second);
  auto good = first_challenge(*second, KnownChallengeType::QvDeviceAttestRats01);
  ASSERT_TRUE(good);
  auto ok = run(good->submit_evidence(evidence_bundle(good->challenge().token, signer->jwk(), std::time(nullptr))));
  ASSERT_TRUE(ok) << to_string(ok.error());
  auto state = run(second->refresh());
  ASSERT_TRUE(state) << to_string(state.error());
  EXPECT_EQ(state->status, OrderStatus::Ready);
  // The server read the bundle it was given.
  auto answers = server.record_of(good->challenge().url.substr(good->challenge().url.find("/chall/")));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(text_of(answers[0], "decision"), "challenge valid");
  const auto* evidence = answers[0].find("evidence");
  ASSERT_NE(evidence, nullptr);
  EXPECT_NE(evidence->find("cnf_public_key_spki_der"), nullptr);

  // A finalize with the wrong names is refused; the right one gives a chain from the server's CA.
  auto wrong = run(second->finalize(openssl_csr(folder.path(), {"other.example"})));
  ASSERT_FALSE(wrong);
  EXPECT_NE(to_string(wrong.error()).find("urn:ietf:params:acme:error:badCSR"), std::string::npos);
  ASSERT_TRUE(run(second->finalize(openssl_csr(folder.path(), {"device.example"}))));
  auto pem = run(second->wait_for_certificate(OrderWaitPolicy::certificate_wait()));
  ASSERT_TRUE(pem) << to_string(pem.error());
  ASSERT_NO_FATAL_FAILURE(split_chain(*pem, folder.path()));
  EXPECT_EQ(run_shell("cd '" + folder.path().string() + "' && openssl verify -CAfile '" + server.ca_file().string() +
                      "' -untrusted chain.pem leaf.pem"),
            "leaf.pem: OK\n");
}

TEST(AttestServer, SelfTestOfItsSignatureChecks) {
  EXPECT_EQ(run_shell("/usr/bin/python3 " + TARNU_SOURCE_DIR + "/tests/peers/acme_attest_server.py --self-test"),
            "{\"failures\": []}\n");
}

TEST_F(OrderE2eTest, AttestServerExternalAccountBinding) {
  const Bytes hmac_key(32, 0x5a);
  brevane_testing::AttestServer::Options options;
  options.settings = R"({"eab_required": true})";
  options.eab_key = qnl_wire::base64url_encode(hmac_key);
  auto server = brevane_testing::AttestServer::start(options);
  auto create = [&](std::optional<EabKey> eab) {
    NetClientOptions o;
    o.root_ca_pem = server.ca_pem();
    auto http = net_acme_http_client(std::move(o));
    return run(AcmeAccount::create_with_signer({{}, true, false}, server.directory_url(), signer->jwk(), std::move(eab),
                                               AccountKey{signer, signer->algorithm(), "k"}, std::move(*http)));
  };
  auto without = create(std::nullopt);
  ASSERT_FALSE(without);
  EXPECT_NE(to_string(without.error()).find("externalAccountRequired"), std::string::npos);
  auto wrong = create(EabKey("kid-1", Bytes(32, 0x00)));
  ASSERT_FALSE(wrong);
  auto with = create(EabKey("kid-1", hmac_key));
  ASSERT_TRUE(with) << to_string(with.error());
  auto again = create(EabKey("kid-1", hmac_key));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->url(), with->url());
}

TEST_F(OrderE2eTest, RenewalInformation) {
  auto server = brevane_testing::AttestServer::start(R"({"renewal_info": false, "replaces": "omit"})");
  auto account = account_at(server.directory_url(), server.ca_pem());
  NewOrderRequest renewal{CertificateIdentifier{"aki", "01"}, collect_dns_identifiers({"device.example"}), std::nullopt};
  auto unsupported = run(account.new_order(renewal));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(to_string(unsupported.error()), "ACME server does not support: ACME renewal information (ARI)");
  EXPECT_TRUE(server.record_of("/order").empty());

  auto with_ari = brevane_testing::AttestServer::start(R"({"replaces": "omit"})");
  auto account2 = account_at(with_ari.directory_url(), with_ari.ca_pem());
  auto omitted = run(account2.new_order(renewal));
  ASSERT_FALSE(omitted);
  EXPECT_EQ(to_string(omitted.error()),
            R"(replaces field mismatch: expected Some(CertificateIdentifier { authority_key_identifier: "aki", serial: "01" }), found None)");
  with_ari.settings(R"({"replaces": "alter"})");
  auto altered = run(account2.new_order(renewal));
  ASSERT_FALSE(altered);
  EXPECT_NE(to_string(altered.error()).find(R"(found Some(CertificateIdentifier { authority_key_identifier: "aki", serial: "010" }))"),
            std::string::npos)
      << to_string(altered.error());
  with_ari.settings(R"({"replaces": "echo", "profiles": {"short": "a short-lived profile"}})");
  NewOrderRequest profiled = renewal;
  profiled.profile = "short";
  auto echoed = run(account2.new_order(profiled));
  ASSERT_TRUE(echoed) << to_string(echoed.error());
  EXPECT_EQ(echoed->state().replaces, renewal.replaces);
  EXPECT_EQ(echoed->state().profile, "short");
}

TEST_F(OrderE2eTest, FaultsAndResumption) {
  auto server = brevane_testing::AttestServer::start(R"({"strict": false, "order_location": "relative"})");
  auto account = account_at(server.directory_url(), server.ca_pem());
  NewOrderRequest request{std::nullopt, collect_dns_identifiers({"device.example"}), std::nullopt};
  auto order = run(account.new_order(request));
  ASSERT_TRUE(order) << to_string(order.error());
  EXPECT_TRUE(order->url().starts_with("https://127.0.0.1:")) << order->url();  // resolved

  // Refused nonces, with and without a new one in the refusal, are made good by the transport.
  for (std::string_view with_nonce : {"true", "false"}) {
    server.settings(R"({"bad_nonce": 2, "bad_nonce_with_nonce": )" + std::string(with_nonce) + "}");
    const auto before = server.record_of("/order").size();
    auto retried = run(account.new_order(request));
    ASSERT_TRUE(retried) << to_string(retried.error());
    auto orders = server.record_of("/order");
    ASSERT_EQ(orders.size(), before + 3);
    EXPECT_EQ(text_of(orders[before], "decision"), "problem badNonce: nonce refused on purpose");
    EXPECT_EQ(text_of(orders[before + 2], "decision"), "order created");
  }

  // Finalizing before the order is ready is the server's refusal.
  auto early = run(order->finalize(openssl_csr(folder.path(), {"device.example"})));
  ASSERT_FALSE(early);
  EXPECT_NE(to_string(early.error()).find("urn:ietf:params:acme:error:orderNotReady"), std::string::npos);

  // Any evidence passes in lenient mode; a second answer to a valid challenge too.
  auto attest = first_challenge(*order, KnownChallengeType::QvDeviceAttestRats01);
  ASSERT_TRUE(attest);
  ASSERT_TRUE(run(attest->submit_evidence(Bytes{0xde, 0xad})));
  ASSERT_TRUE(run(attest->submit_evidence(Bytes{0xde, 0xad})));
  refresh_until(*order, OrderStatus::Ready);

  // A finalize that fails once (500, then a dropped connection) is made again by the caller.
  server.settings(R"({"fail_once": {"finalize": "500"}})");
  auto failed = run(order->finalize(openssl_csr(folder.path(), {"device.example"})));
  ASSERT_FALSE(failed);
  EXPECT_NE(to_string(failed.error()).find("serverInternal"), std::string::npos);
  // A connection dropped without an answer is made again by the HTTP client on a new connection.
  server.settings(R"({"fail_once": {"finalize": "drop"}, "processing_refreshes": 2, "retry_after": "0"})");
  ASSERT_TRUE(run(order->finalize(openssl_csr(folder.path(), {"device.example"}))));
  EXPECT_EQ(order->state().status, OrderStatus::Processing);
  std::vector<std::string> decisions;
  for (const auto& e : server.record_of("/finalize/")) decisions.push_back(text_of(e, "decision"));
  EXPECT_EQ(decisions, (std::vector<std::string>{"problem orderNotReady: order is pending",
                                                 "problem serverInternal: failing once", "dropped once",
                                                 "finalized, order processing"}));

  // The download's faults.
  server.settings(R"({"cert_not_utf8": true})");
  auto not_utf8 = run(order->wait_for_certificate(OrderWaitPolicy::certificate_wait()));
  ASSERT_FALSE(not_utf8);
  EXPECT_EQ(to_string(not_utf8.error()), "missing data: unable to decode certificate as UTF-8");
  server.settings(R"({"cert_not_utf8": false, "problem_not_json": true, "fail_once": {"cert": "500"}})");
  auto text_problem = run(order->certificate());
  ASSERT_FALSE(text_problem);
  EXPECT_TRUE(to_string(text_problem.error()).starts_with("failed to (de)serialize JSON")) << to_string(text_problem.error());
  auto chain = run(order->certificate());
  ASSERT_TRUE(chain && *chain) << (chain ? "nothing" : to_string(chain.error()));
  EXPECT_TRUE((*chain)->starts_with("-----BEGIN CERTIFICATE-----"));

  // Orders that end badly.
  for (auto [setting, text] : {std::pair<std::string, std::string>{R"({"problem_not_json": false, "order_invalid": "with-error"})",
                                                                     "API error: refused on purpose (urn:ietf:params:acme:error:badCSR)"},
                               {R"({"order_invalid": "without-error"})", "missing data: invalid order state"},
                               {R"({"order_invalid": null, "valid_without_cert_url": true})",
                                "missing data: no certificate URL found"}}) {
    server.settings(setting);
    auto next = run(account.new_order(request));
    ASSERT_TRUE(next);
    auto c = first_challenge(*next, KnownChallengeType::QvDeviceAttestRats01);
    ASSERT_TRUE(c && run(c->submit_evidence(Bytes{1})));
    refresh_until(*next, OrderStatus::Ready);
    ASSERT_TRUE(run(next->finalize(openssl_csr(folder.path(), {"device.example"}))));
    auto pem = run(next->wait_for_certificate(OrderWaitPolicy::certificate_wait()));
    ASSERT_FALSE(pem);
    EXPECT_EQ(to_string(pem.error()), text) << setting;
  }
}

}  // namespace
