// DPoP proofs: the header and claims as written, the htu form of URLs, and the failure texts.

#include <gtest/gtest.h>

#include <filesystem>

#include "qnl_aws_lc_prov/digest.hpp"
#include "qnl_aws_lc_prov/key_provider.hpp"
#include "qnl_wire/value.hpp"
#include "qv_ai_core/dpop.hpp"
#include "qv_ai_core/session.hpp"
#include "support.hpp"

namespace {

using qv_ai_core::DpopError;
using qv_ai_core::DpopErrorVariant;
using qv_ai_core::DpopProofRequest;

struct Decoded {
  std::string header;
  std::string claims;
};

Decoded decode(const std::string& token) {
  auto a = token.find('.');
  auto b = token.find('.', a + 1);
  auto h = qnl_wire::base64url_decode(token.substr(0, a)).value();
  auto c = qnl_wire::base64url_decode(token.substr(a + 1, b - a - 1)).value();
  return {std::string(h.begin(), h.end()), std::string(c.begin(), c.end())};
}

class Dpop : public ::testing::Test {
 protected:
  void SetUp() override {
    auto keys = rt.block_on(qnl_aws_lc_prov::new_aws_lc_key_provider_v2(":memory:", dir.path() / "seal.key"));
    ASSERT_TRUE(keys) << keys.error().report();
    signer = {qnl_aws_lc_prov::new_aws_lc_digest_provider(), *keys};
    foundation::CreateKeyRequest req;
    req.label = "session-key";
    auto created = rt.block_on((*keys)->create_key(std::move(req), foundation::UsageSecrets::none(), std::nullopt,
                                                   std::nullopt));
    ASSERT_TRUE(created);
    key = created->info;
  }

  std::expected<std::string, DpopError> proof(std::string method, std::string url,
                                              std::optional<std::string> token = std::nullopt,
                                              std::optional<std::string> jti = std::nullopt) {
    DpopProofRequest req{std::move(jti), signer, std::move(method), qnl_net::Url::parse(url).value(),
                         key.public_key, key.key_id, std::move(token)};
    return rt.block_on(qv_ai_core::build_dpop_proof(std::move(req)));
  }

  qv_ai_core::testing::TempDir dir;
  qnl_runtime::Runtime rt{2};
  qv_ai_core::SigningProviders signer;
  foundation::KeyInfo key;
};

TEST_F(Dpop, HeaderAndClaimsAreWrittenInOrder) {
  const auto& ec = std::get<foundation::EccPublicKey>(key.public_key);
  const std::string jwk = R"({"kty":"EC","crv":"P-256","x":")" + qnl_wire::base64url_encode(ec.x) + R"(","y":")" +
                          qnl_wire::base64url_encode(ec.y) + R"("})";

  auto p = proof("get", "https://h.example:8443/v1/x?q=1#f", std::nullopt, "challenge-text");
  ASSERT_TRUE(p) << to_string(p.error());
  auto d = decode(*p);
  EXPECT_EQ(d.header, R"({"typ":"dpop+jwt","alg":"ES256","jwk":)" + jwk + "}");
  auto claims = qnl_wire::from_json<qnl_wire::JsonValue>(d.claims).value();
  std::vector<std::string> keys;
  for (const auto& [k, v] : claims.as_object()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"jti", "htm", "htu", "iat"}));
  EXPECT_EQ(claims.find("jti")->as_string(), "challenge-text");
  EXPECT_EQ(claims.find("htm")->as_string(), "GET");
  EXPECT_EQ(claims.find("htu")->as_string(), "https://h.example:8443/v1/x");
  EXPECT_NEAR(static_cast<double>(static_cast<std::int64_t>(claims.find("iat")->as_u64())), static_cast<double>(std::time(nullptr)), 5);
}

TEST_F(Dpop, AccessTokenHash) {
  struct Row {
    std::optional<std::string> token;
    std::optional<std::string> ath;
  };
  const Row rows[] = {
      {std::nullopt, std::nullopt},
      {"", "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"},
      // RFC 9449's example token and hash.
      {"Kz~8mXK1EalYznwH-LC-1fBAo.4Ljp~zsPE_NeO.gxU", "fUHyO2r2Z3DZ53EsNrWBb0xWXoaNy59IiKCAqksmQEo"},
  };
  for (const auto& r : rows) {
    auto p = proof("POST", "http://127.0.0.1:9/api", r.token);
    ASSERT_TRUE(p);
    auto claims = qnl_wire::from_json<qnl_wire::JsonValue>(decode(*p).claims).value();
    const auto* ath = claims.find("ath");
    if (!r.ath) {
      EXPECT_EQ(ath, nullptr);
      EXPECT_EQ(claims.as_object().size(), 4u);
    } else {
      ASSERT_NE(ath, nullptr);
      EXPECT_EQ(ath->as_string(), *r.ath);
      EXPECT_EQ(claims.as_object().back().first, "ath");
    }
  }
}

TEST_F(Dpop, EveryProofHasItsOwnJti) {
  auto a = proof("GET", "http://127.0.0.1:9/a", "t");
  auto b = proof("GET", "http://127.0.0.1:9/a", "t");
  ASSERT_TRUE(a && b);
  auto ja = qnl_wire::from_json<qnl_wire::JsonValue>(decode(*a).claims).value().find("jti")->as_string();
  auto jb = qnl_wire::from_json<qnl_wire::JsonValue>(decode(*b).claims).value().find("jti")->as_string();
  EXPECT_NE(ja, jb);
  EXPECT_EQ(ja.size(), 36u);
  EXPECT_EQ(ja[14], '4');
}

TEST(NormalizeHtu, UrlForms) {
  struct Row {
    const char* url;
    const char* htu;
  };
  const Row rows[] = {
      {"https://h.example:8443/a/b?q=1#frag", "https://h.example:8443/a/b"},
      {"https://h.example:443/a", "https://h.example/a"},
      {"https://h.example/a", "https://h.example/a"},
      {"http://h.example:80/", "http://h.example/"},
      {"http://h.example:443/", "http://h.example:443/"},
      {"http://[::1]:8080", "http://[::1]:8080/"},
      {"https://user:pass@h.example/x%20y", "https://h.example/x%20y"},
      {"HTTPS://H.EXAMPLE/", "https://h.example/"},
  };
  for (const auto& r : rows) {
    auto htu = qv_ai_core::normalize_htu(qnl_net::Url::parse(r.url).value());
    ASSERT_TRUE(htu) << r.url;
    EXPECT_EQ(*htu, r.htu) << r.url;
  }
  for (const char* hostless : {"mailto:a@b.example", "data:text/plain,x"}) {
    auto htu = qv_ai_core::normalize_htu(qnl_net::Url::parse(hostless).value());
    ASSERT_FALSE(htu);
    EXPECT_EQ(to_string(htu.error()), "invalid URL: missing host");
  }
}

TEST_F(Dpop, FailureTexts) {
  auto no_host = proof("GET", "mailto:a@b.example", "token");
  ASSERT_FALSE(no_host);
  EXPECT_EQ(to_string(no_host.error()), "invalid URL: missing host");

  key.key_id = "aws-lc://key?v=1&id=" + std::string(64, '0');
  auto unknown = proof("GET", "https://h.example/");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(to_string(unknown.error()),
            "signature failed: signing failed: signing failed: key not found: " + key.key_id);

  qv_ai_core::Session bare;
  bare.access_token = "t";
  auto shared = std::make_shared<const qv_ai_core::Session>(bare);
  auto session_proof = rt.block_on(
      qv_ai_core::build_session_dpop_proof({shared, signer}, "GET", qnl_net::Url::parse("https://h.example/").value()));
  ASSERT_FALSE(session_proof);
  EXPECT_EQ(session_proof.error().message(), "session missing public key");

  auto with_key = bare;
  with_key.public_key = key.public_key;
  with_key.key_id = key.key_id;
  auto missing = rt.block_on(qv_ai_core::build_session_dpop_proof(
      {std::make_shared<const qv_ai_core::Session>(with_key), signer}, "GET",
      qnl_net::Url::parse("https://h.example/").value()));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "failed to build DPoP proof: signature failed: signing failed: signing failed: key not found: " +
                key.key_id);
}

TEST(DpopErrorKind, EveryVariantDisplaysItsText) {
  using V = DpopErrorVariant;
  struct Row {
    DpopError error;
    const char* text;
  };
  const Row rows[] = {
      {DpopError(V::InvalidUrl, "missing host"), "invalid URL: missing host"},
      {DpopError(V::Serialization, qnl_error::Error("EOF")), "serialization failed: EOF"},
      {DpopError(V::Signature, "x"), "signature failed: x"},
      {DpopError(V::Base64, qnl_error::Error("Invalid padding")), "base64 decode failed: Invalid padding"},
      {DpopError(V::InvalidFormat), "invalid DPoP format"},
      {DpopError(V::InvalidType), "invalid DPoP type header"},
      {DpopError(V::KeyMismatch), "key mismatch between header and session"},
      {DpopError(V::Replay), "replay detected (jti already used)"},
      {DpopError(V::Storage, qnl_error::Error("lock poisoned")), "storage error: lock poisoned"},
      {DpopError(V::InvalidTimestamp), "invalid timestamp"},
      {DpopError(V::MethodMismatch), "HTTP method mismatch"},
      {DpopError::url_mismatch("https://a/", "https://b/"), "URL mismatch: expected https://a/, got https://b/"},
      {DpopError(V::AccessTokenHashMismatch), "access token hash mismatch"},
  };
  for (const auto& r : rows) EXPECT_EQ(to_string(r.error), r.text);
}

}  // namespace
