#include <gtest/gtest.h>

#include "brevane/client.hpp"
#include "brevane_testing/pebble.hpp"
#include "stub_acme.hpp"

using namespace brevane;
using brevane_test::answer;
using brevane_test::b64_text;
using brevane_test::problem_json;
using brevane_test::Seen;
using brevane_test::StubAcme;

namespace {

// The protected header and payload of a signed request body.
struct Posted {
  ProtectedHeader header;
  std::string payload;
  SignedBody body;
};
Posted posted(const Seen& s) {
  auto body = qnl_wire::from_json<SignedBody>(s.body);
  EXPECT_TRUE(body) << s.body;
  auto header = qnl_wire::from_json<ProtectedHeader>(b64_text(body->protected_));
  EXPECT_TRUE(header);
  return {*header, b64_text(body->payload), *body};
}

class TransportTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Task<T> t) {
    return rt.block_on(std::move(t));
  }
  std::shared_ptr<const AcmeClient> client() {
    auto c = run(AcmeClient::from_directory(stub.url("/dir"), stub.client()));
    EXPECT_TRUE(c) << (c ? "" : to_string(c.error()));
    return *c;
  }
  AcmeResult<AcmeResponse> post(const AcmeClient& c, Payload p, std::optional<std::string> nonce,
                                const std::string& path) {
    return run(c.signed_post(std::move(p), std::move(nonce), *signer, stub.url(path)));
  }

  qnl_runtime::Runtime rt{2};
  StubAcme stub{rt};
  std::shared_ptr<brevane_testing::SoftwareSigner> signer =
      brevane_testing::SoftwareSigner::generate(JwsAlgorithm::Es256);
};

TEST_F(TransportTest, DirectoryIsReadWhateverTheStatus) {
  stub.on("GET /dir", [](const Seen&) { return answer(500, R"({"newNonce":"n","newAccount":"a","newOrder":"o"})"); });
  auto c = run(AcmeClient::from_directory(stub.url("/dir"), stub.client()));
  ASSERT_TRUE(c);
  EXPECT_EQ((*c)->directory().new_order, "o");
  auto seen = stub.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.get("User-Agent"), "brevane/0.1.35");
  EXPECT_FALSE(seen[0].headers.contains("Content-Type"));

  stub.on("GET /dir", [](const Seen&) { return answer(200, R"({"newNonce":"n"})"); });
  auto bad = run(AcmeClient::from_directory(stub.url("/dir"), stub.client()));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(to_string(bad.error()).starts_with("failed to (de)serialize JSON: missing field `newAccount`"));

  auto no_url = run(AcmeClient::from_directory("http://[::1", stub.client()));
  ASSERT_FALSE(no_url);
  EXPECT_TRUE(to_string(no_url.error()).starts_with("HTTP request failure: ")) << to_string(no_url.error());

  // The default client speaks HTTPS only.
  auto https_only = run(AcmeClient::from_directory(stub.url("/dir"), std::move(*default_acme_http_client())));
  ASSERT_FALSE(https_only);
  EXPECT_NE(https_only.error().get<AcmeError::Other>(), nullptr);
  EXPECT_EQ(to_string(https_only.error()), "invalid URL: scheme `http` is not https");
}

TEST_F(TransportTest, NonceSupply) {
  auto c = client();
  EXPECT_EQ(run(c->fetch_nonce("mine")), "mine");
  EXPECT_EQ(stub.trace(), (std::vector<std::string>{"GET /dir"}));
  EXPECT_EQ(run(c->fetch_nonce(std::nullopt)), "fresh-1");

  struct Row {
    std::uint16_t status;
    std::string nonce;
    const char* error;
  };
  const Row rows[] = {
      {204, "n", "missing data: error response from newNonce resource"},
      {201, "n", "missing data: error response from newNonce resource"},
      {200, "", "missing data: no nonce found in newNonce response"},
      {200, "\xff\xfe", "missing data: no nonce found in newNonce response"},
  };
  for (const auto& r : rows) {
    stub.on("HEAD /nonce", [r](const Seen&) {
      auto a = qnl_net::Response::empty(r.status);
      if (!r.nonce.empty()) a.headers.add("Replay-Nonce", r.nonce);
      return a;
    });
    auto n = run(c->fetch_nonce(std::nullopt));
    ASSERT_FALSE(n) << r.status;
    EXPECT_EQ(to_string(n.error()), r.error);
  }
}

TEST_F(TransportTest, BadNonceRefusalsAreRetriedWithTheirNonce) {
  const std::string bad = problem_json(std::string(kBadNonceType));
  stub.on("POST /acct", [bad](const Seen&) { return answer(400, bad, "retry-1"); });
  stub.then("POST /acct", [bad](const Seen&) { return answer(400, bad, "retry-2"); });
  stub.then("POST /acct", [](const Seen&) { return answer(201, "{}", "after", "/acct/1"); });
  auto c = client();
  auto reply = post(*c, Payload::of(EmptyPayload{}), std::nullopt, "/acct");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 201);
  EXPECT_EQ(replay_nonce_of(reply->headers), "after");
  // One newNonce before the first attempt, none after: the refusals carried nonces.
  EXPECT_EQ(stub.trace(), (std::vector<std::string>{"GET /dir", "HEAD /nonce", "POST /acct", "POST /acct", "POST /acct"}));
  EXPECT_EQ(signer->signature_count(), 3);
  auto seen = stub.seen();
  const char* nonces[] = {"fresh-1", "retry-1", "retry-2"};
  for (int i = 0; i < 3; ++i) {
    const auto& s = seen[2 + i];
    EXPECT_EQ(s.headers.get("Content-Type"), "application/jose+json");
    EXPECT_EQ(s.headers.get("User-Agent"), "brevane/0.1.35");
    auto p = posted(s);
    EXPECT_EQ(p.header.nonce, nonces[i]);
    EXPECT_EQ(p.header.url, stub.url("/acct"));
    EXPECT_EQ(p.header.jwk, signer->jwk());
    EXPECT_EQ(p.payload, "{}");
    auto sig = qnl_wire::base64url_decode(p.body.signature);
    ASSERT_TRUE(sig);
    const std::string input = p.body.protected_ + "." + p.body.payload;
    EXPECT_TRUE(signer->verify(Bytes(input.begin(), input.end()), *sig));
  }
}

TEST_F(TransportTest, ThirdBadNonceComesBackToTheCaller) {
  // Refusals without Replay-Nonce: each retry fetches a nonce first.
  stub.on("POST /acct", [](const Seen&) { return answer(400, problem_json(std::string(kBadNonceType))); });
  auto c = client();
  auto reply = post(*c, Payload::none(), "mine", "/acct");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(stub.trace(), (std::vector<std::string>{"GET /dir", "POST /acct", "HEAD /nonce", "POST /acct",
                                                    "HEAD /nonce", "POST /acct"}));
  auto checked = run(check_response(std::move(*reply)));
  ASSERT_FALSE(checked);
  const auto* api = checked.error().get<AcmeError::Api>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->problem.type, std::string(kBadNonceType));
  EXPECT_EQ(to_string(checked.error()), "API error: d (urn:ietf:params:acme:error:badNonce)");
}

TEST_F(TransportTest, OtherRefusalsAreNotRetried) {
  auto c = client();
  stub.on("POST /a", [](const Seen&) { return answer(400, problem_json("urn:ietf:params:acme:error:malformed"), "n"); });
  auto reply = post(*c, Payload::none(), "mine", "/a");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(stub.trace(), (std::vector<std::string>{"GET /dir", "POST /a"}));

  // A 400 whose body is no problem document ends the signed POST itself.
  stub.on("POST /b", [](const Seen&) { return answer(400, "<html>"); });
  auto broken = post(*c, Payload::none(), "mine", "/b");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(to_string(broken.error()).starts_with("failed to (de)serialize JSON: ")) << to_string(broken.error());

  // Any other status comes back as it is.
  stub.on("POST /c", [](const Seen&) { return answer(503, problem_json("urn:x")); });
  auto other = post(*c, Payload::none(), "mine", "/c");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 503);

}

TEST_F(TransportTest, PostAsGetSignsAnEmptyPayload) {
  auto c = client();
  stub.on("POST /o", [](const Seen&) { return answer(200, "{}"); });
  ASSERT_TRUE(post(*c, Payload::none(), "mine", "/o"));
  auto p = posted(stub.seen().back());
  EXPECT_EQ(p.body.payload, "");
  EXPECT_EQ(p.header.nonce, "mine");
  auto sig = qnl_wire::base64url_decode(p.body.signature);
  ASSERT_TRUE(sig);
  const std::string input = p.body.protected_ + ".";
  EXPECT_TRUE(signer->verify(Bytes(input.begin(), input.end()), *sig));
}

TEST_F(TransportTest, SignerFailuresComeBackUnchanged) {
  struct Failing final : JwsSigner {
    ProtectedHeader protected_header(std::optional<std::string> n, std::string u) const override {
      return ProtectedHeader::with_kid(JwsAlgorithm::Es256, "k", std::move(n), std::move(u));
    }
    Task<AcmeResult<Bytes>> sign(Bytes) const override {
      co_return std::unexpected(AcmeError::wrapped(qnl_error::Error("JWS signing failed: provider gone")));
    }
  } failing;
  auto c = client();
  auto r = run(c->signed_post(Payload::none(), std::string("mine"), failing, stub.url("/x")));
  ASSERT_FALSE(r);
  EXPECT_EQ(to_string(r.error()), "JWS signing failed: provider gone");
  EXPECT_EQ(stub.trace(), (std::vector<std::string>{"GET /dir"}));
}

TEST_F(TransportTest, CheckResponseAndReaders) {
  auto c = client();
  struct Row {
    std::uint16_t status;
    std::string body;
    std::string content_type;
    const char* result;
  };
  const Row rows[] = {
      {200, "ok", "text/plain", "ok"},
      {399, "three-nine-nine", "text/plain", "three-nine-nine"},
      {400, problem_json("urn:t", "bad"), "text/html", "API error: bad (urn:t)"},
      {500, "{}", "application/json", "API error"},
      {502, "<html>", "text/html", "failed to (de)serialize JSON: "},
  };
  for (const auto& r : rows) {
    stub.on("POST /r", [r](const Seen&) {
      qnl_net::Response a;
      a.status = r.status;
      a.body = r.body;
      a.headers.add("Content-Type", r.content_type);
      return a;
    });
    auto reply = post(*c, Payload::none(), "mine", "/r");
    ASSERT_TRUE(reply);
    auto checked = run(check_response(std::move(*reply)));
    const std::string got = checked ? *checked : to_string(checked.error());
    EXPECT_TRUE(got.starts_with(r.result)) << r.status << ": " << got;
  }
  stub.on("POST /r", [](const Seen&) { return answer(200, R"({"status":"bogus"})"); });
  auto reply = post(*c, Payload::none(), "mine", "/r");
  ASSERT_TRUE(reply);
  auto order = run(read_json_response<OrderState>(std::move(*reply)));
  ASSERT_FALSE(order);
  EXPECT_TRUE(to_string(order.error()).starts_with("failed to (de)serialize JSON: unknown variant `bogus`"));
}

TEST(Jws, HeadersAndSigningInput) {
  qnl_runtime::Runtime rt{1};
  auto signer = brevane_testing::SoftwareSigner::generate(JwsAlgorithm::Es384);
  auto header = ProtectedHeader::with_kid(JwsAlgorithm::Es384, "https://ca/acct/1", std::nullopt, "https://ca/o");
  auto body = rt.block_on(build_jws(header, std::optional<std::string>(R"({"a":1})"), *signer));
  ASSERT_TRUE(body);
  EXPECT_EQ(b64_text(body->protected_), R"({"alg":"ES384","kid":"https://ca/acct/1","url":"https://ca/o"})");
  EXPECT_EQ(b64_text(body->payload), R"({"a":1})");
  auto sig = qnl_wire::base64url_decode(body->signature);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->size(), 96u);
  const std::string input = body->protected_ + "." + body->payload;
  EXPECT_TRUE(signer->verify(Bytes(input.begin(), input.end()), *sig));
  for (const auto& part : {body->protected_, body->payload, body->signature}) {
    EXPECT_EQ(part.find_first_of("+/="), std::string::npos);
  }
}

}  // namespace
