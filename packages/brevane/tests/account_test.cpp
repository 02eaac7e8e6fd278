#include <gtest/gtest.h>

#include "brevane/account.hpp"
#include "brevane/order.hpp"
#include "brevane_testing/pebble.hpp"
#include "qnl_aws_lc_prov/digest.hpp"
#include "stub_acme.hpp"

using namespace brevane;
using brevane_test::answer;
using brevane_test::b64_text;
using brevane_test::problem_json;
using brevane_test::Seen;
using brevane_test::StubAcme;

namespace {

class AccountTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> t) {
    return rt.block_on(std::move(t));
  }
  AccountKey key() const { return AccountKey{signer, signer->algorithm(), "acme-account-1"}; }
  AcmeResult<AcmeAccount> create(std::optional<EabKey> eab = std::nullopt, NewAccountRequest req = {{}, true, false}) {
    return run(AcmeAccount::create_with_signer(std::move(req), stub.url("/dir"), signer->jwk(), std::move(eab), key(),
                                               stub.client()));
  }

  qnl_runtime::Runtime rt{2};
  StubAcme stub{rt};
  std::shared_ptr<brevane_testing::SoftwareSigner> signer =
      brevane_testing::SoftwareSigner::generate(JwsAlgorithm::Es256);
};

TEST_F(AccountTest, CreationSendsThePayloadAndTakesTheLocation) {
  stub.on("POST /acct", [](const Seen&) { return answer(201, R"({"status":"valid"})", "n2", "/acct/7"); });
  auto account = create();
  ASSERT_TRUE(account) << to_string(account.error());
  // A relative Location is resolved against the newAccount URL.
  EXPECT_EQ(account->url(), stub.url("/acct/7"));
  EXPECT_EQ(account->record().key().key_ref, "acme-account-1");

  auto seen = stub.seen();
  ASSERT_EQ(stub.trace(), (std::vector<std::string>{"GET /dir", "HEAD /nonce", "POST /acct"}));
  auto body = qnl_wire::from_json<SignedBody>(seen.back().body);
  ASSERT_TRUE(body);
  EXPECT_EQ(b64_text(body->payload), R"({"contact":[],"termsOfServiceAgreed":true})");
  auto header = qnl_wire::from_json<ProtectedHeader>(b64_text(body->protected_));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->jwk, signer->jwk());
  EXPECT_FALSE(header->kid);
  EXPECT_EQ(header->nonce, "fresh-1");
}

TEST_F(AccountTest, ExternalAccountBinding) {
  stub.on("POST /acct", [](const Seen&) { return answer(200, "{}", "", "https://ca.example/acct/1"); });
  const Bytes hmac_key{1, 2, 3, 4, 5};
  auto account = create(EabKey("kid-9", hmac_key), {{"mailto:a@example.org"}, true, true});
  ASSERT_TRUE(account) << to_string(account.error());
  EXPECT_EQ(account->url(), "https://ca.example/acct/1");

  auto outer = qnl_wire::from_json<SignedBody>(stub.seen().back().body);
  ASSERT_TRUE(outer);
  auto payload = qnl_wire::from_json<qnl_wire::JsonValue>(b64_text(outer->payload));
  ASSERT_TRUE(payload);
  const std::string text = b64_text(outer->payload);
  EXPECT_TRUE(text.starts_with(R"({"contact":["mailto:a@example.org"],"termsOfServiceAgreed":true,)"
                               R"("onlyReturnExisting":true,"externalAccountBinding":{"protected":")"))
      << text;
  auto eab_json = text.substr(text.find("\"externalAccountBinding\":") + 25);
  eab_json.pop_back();
  auto binding = qnl_wire::from_json<SignedBody>(eab_json);
  ASSERT_TRUE(binding) << eab_json;
  EXPECT_EQ(b64_text(binding->protected_), R"({"alg":"HS256","kid":"kid-9","url":")" + stub.url("/acct") + R"("})");
  EXPECT_EQ(b64_text(binding->payload), qnl_wire::to_json(signer->jwk()));
  // The tag is HMAC-SHA256 over "<protected>.<payload>" with the binding key.
  const std::string input = binding->protected_ + "." + binding->payload;
  const foundation::ByteView pieces[] = {
      foundation::ByteView(reinterpret_cast<const std::uint8_t*>(input.data()), input.size())};
  auto tag = qnl_aws_lc_prov::hmac_bytes(foundation::DigestAlgorithm::Sha256, hmac_key, pieces);
  ASSERT_TRUE(tag);
  EXPECT_EQ(binding->signature, qnl_wire::base64url_encode(*tag));
  auto header = qnl_wire::from_json<ProtectedHeader>(b64_text(outer->protected_));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->url, stub.url("/acct"));
  EXPECT_TRUE(header->nonce);
}

TEST_F(AccountTest, AccountUrlMustBeUsable) {
  struct Row {
    std::uint16_t status;
    std::string location;
    const char* result;
  };
  const Row rows[] = {
      {201, "https://ca.example/acct/2", "https://ca.example/acct/2"},
      {201, "", "missing data: failed to get account URL"},
      {201, "https://ca.example/\x80", "missing data: failed to get account URL"},
      {403, "https://ca.example/acct/3", "API error: d (urn:ietf:params:acme:error:unauthorized)"},
  };
  for (const auto& r : rows) {
    stub.on("POST /acct", [r](const Seen&) {
      auto a = answer(r.status, r.status == 201 ? "{}" : problem_json("urn:ietf:params:acme:error:unauthorized"));
      if (!r.location.empty()) a.headers.add("Location", r.location);
      return a;
    });
    auto account = create();
    EXPECT_EQ(account ? account->url() : to_string(account.error()), r.result) << r.location;
  }
  // An empty Location counts as missing: later requests would be signed with an empty "kid".
  stub.on("POST /acct", [](const Seen&) {
    auto a = answer(201, "{}");
    a.headers.add("Location", "");
    return a;
  });
  auto empty = create();
  ASSERT_FALSE(empty);
  EXPECT_EQ(to_string(empty.error()), "missing data: failed to get account URL");
}

TEST_F(AccountTest, AttachedAccountSignsWithItsUrlAndKeepsTheNonceSlot) {
  auto account = run(AcmeAccount::attach_signer(stub.url("/acct/5"), key(), stub.url("/dir"), stub.client()));
  ASSERT_TRUE(account);
  EXPECT_EQ(stub.trace(), (std::vector<std::string>{"GET /dir"}));

  stub.on("POST /thing", [](const Seen&) { return answer(200, R"({"status":"valid"})", "next"); });
  std::optional<std::string> slot = "mine";
  auto value = run(account->record().fetch<qnl_wire::JsonValue>(slot, stub.url("/thing")));
  ASSERT_TRUE(value);
  EXPECT_EQ(slot, "next");
  auto header = qnl_wire::from_json<ProtectedHeader>(
      b64_text(qnl_wire::from_json<SignedBody>(stub.seen().back().body)->protected_));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->kid, stub.url("/acct/5"));
  EXPECT_EQ(header->nonce, "mine");
  EXPECT_FALSE(header->jwk);

  // An error reply still refreshes the slot; a reply without Replay-Nonce empties it.
  stub.on("POST /thing", [](const Seen&) { return answer(404, problem_json("urn:x"), "after-error"); });
  EXPECT_FALSE(run(account->record().fetch<qnl_wire::JsonValue>(slot, stub.url("/thing"))));
  EXPECT_EQ(slot, "after-error");
  stub.on("POST /thing", [](const Seen&) { return answer(200, "{}"); });
  EXPECT_TRUE(run(account->record().fetch<qnl_wire::JsonValue>(slot, stub.url("/thing"))));
  EXPECT_EQ(slot, std::nullopt);

  // A failed request leaves the slot empty.
  slot = "unused";
  stub.on("HEAD /nonce", [](const Seen&) { return qnl_net::Response::empty(500); });
  stub.on("POST /thing", [](const Seen&) { return answer(400, problem_json(std::string(kBadNonceType))); });
  EXPECT_FALSE(run(account->record().fetch<qnl_wire::JsonValue>(slot, stub.url("/thing"))));
  EXPECT_EQ(slot, std::nullopt);
}

TEST_F(AccountTest, LoadOrderStartsWithAFreshNonce) {
  auto account = run(AcmeAccount::attach_signer(stub.url("/acct/5"), key(), stub.url("/dir"), stub.client()));
  ASSERT_TRUE(account);
  stub.on("POST /order/1", [](const Seen&) {
    return answer(200, R"({"status":"ready","authorizations":["a"],"finalize":"f"})", "order-nonce");
  });
  auto order = run(account->load_order(stub.url("/order/1")));
  ASSERT_TRUE(order) << to_string(order.error());
  EXPECT_EQ(stub.trace(), (std::vector<std::string>{"GET /dir", "HEAD /nonce", "POST /order/1"}));
  EXPECT_EQ(order->url(), stub.url("/order/1"));
  EXPECT_EQ(order->state().status, OrderStatus::Ready);
  EXPECT_EQ(order->nonce(), "order-nonce");
  EXPECT_EQ(&order->account(), &account->record());
  EXPECT_FALSE(order->retry_after());

  stub.on("POST /order/2", [](const Seen&) { return answer(200, R"({"status":"ready"})", "n"); });
  auto broken = run(account->load_order(stub.url("/order/2")));
  ASSERT_FALSE(broken);
  EXPECT_TRUE(to_string(broken.error()).starts_with("failed to (de)serialize JSON: missing field `authorizations`"));
}

}  // namespace
