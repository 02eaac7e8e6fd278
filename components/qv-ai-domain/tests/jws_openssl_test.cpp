// Compact tokens signed with keys made by OpenSSL and checked by OpenSSL: the signature segment
// must be the fixed-size r || s of the curve.

#include <gtest/gtest.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <memory>

#include "qv_ai_domain/jose.hpp"

using namespace qv_ai_domain;

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

Key make_key(const char* curve) {
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
}

foundation::Bytes sign_der(EVP_PKEY* key, const EVP_MD* md, const std::string& input) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, md, nullptr, key), 1);
  EXPECT_EQ(EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()), 1);
  foundation::Bytes sig(len);
  EXPECT_EQ(EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(input.data()), input.size()), 1);
  sig.resize(len);
  EVP_MD_CTX_free(ctx);
  return sig;
}

// Verifies a JWS r || s signature by turning it back into DER.
bool verify_fixed(EVP_PKEY* key, const EVP_MD* md, const std::string& input, const foundation::Bytes& fixed) {
  const std::size_t half = fixed.size() / 2;
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(fixed.data(), static_cast<int>(half), nullptr),
                 BN_bin2bn(fixed.data() + half, static_cast<int>(half), nullptr));
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(s, &der);
  ECDSA_SIG_free(s);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, key);
  const int ok = EVP_DigestVerify(ctx, der, static_cast<std::size_t>(der_len),
                                  reinterpret_cast<const unsigned char*>(input.data()), input.size());
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  return ok == 1;
}

TEST(JwsWithOpenSsl, Es256AndEs384TokensVerify) {
  struct Case {
    const char* curve;
    const EVP_MD* md;
    JwsAlgorithm alg;
    std::size_t size;
  } cases[] = {{"P-256", EVP_sha256(), JwsAlgorithm::ES256, 64}, {"P-384", EVP_sha384(), JwsAlgorithm::ES384, 96}};
  for (const auto& c : cases) {
    Key key = make_key(c.curve);
    ASSERT_TRUE(key);
    JwtHeader header{JwtType::Dpop, c.alg, {}, Jwk{EccJwk{"crv", "x", "y"}}, {}, {}};
    DpopClaims claims{"jti", "POST", "https://api.example/token", 1700000000, std::nullopt};
    auto input = dpop_signing_input(header, claims);
    ASSERT_TRUE(input);
    // Several signatures, so that short r or s values (leading zero bytes) come up too.
    for (int i = 0; i < 16; ++i) {
      auto parts = foundation::ecdsa_der_to_parts(sign_der(key.get(), c.md, *input));
      ASSERT_TRUE(parts);
      auto token = append_jws_signature(*input, foundation::Signature::ecdsa(parts->first, parts->second), c.alg);
      ASSERT_TRUE(token);
      ASSERT_EQ(token->substr(0, input->size() + 1), *input + ".");
      auto sig = qnl_wire::base64url_decode(token->substr(input->size() + 1));
      ASSERT_TRUE(sig);
      ASSERT_EQ(sig->size(), c.size) << c.curve;
      EXPECT_TRUE(verify_fixed(key.get(), c.md, *input, *sig)) << c.curve;
    }
  }
}

}  // namespace
