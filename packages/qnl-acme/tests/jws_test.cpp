// Provider-held account keys in JWS form: the JWK and its thumbprint (checked against RFC 7638 and
// python3-cryptography), the key's refusals, and the JWS signature form with the low s (checked
// against OpenSSL's big numbers).

#include <gtest/gtest.h>
#include <openssl/bn.h>

#include "qnl_acme/jws.hpp"
#include "support.hpp"

namespace {

using namespace acme_key_test;
using foundation::KeyProviderError;
using foundation::KeyType;
using foundation::Signature;
using foundation::SigningAlgorithm;
using qnl_acme::ProviderJwsKey;
using V = qnl_acme::AcmeEnrollmentError::Variant;

TEST(JwkThumbprint, RsaExampleKeyOfTheThumbprintRfc) {
  qv_ai_domain::RsaJwk rsa{
      "0vx7agoebGcQSuuPiLJXZptN9nndrQmbXEps2aiAFbWhM78LhWx4cbbfAAtVT86zwu1RK7aPFFxuhDR1L6tSoc_BJECPebWKRXjBZCiFV4n3oknjhMst"
      "n64tZ_2W-5JsGY4Hc5n9yBXArwl93lqt7_RN5w6Cf0h4QyQ5v-65YGjQR0_FDW2QvzqY368QQMicAtaSqzs8KJZgnYb9c7d0zgdAZHzu6qMQvRL5hajrn1n"
      "91CbOpbISD08qNLyrdkt-bFTWhAI4vMQFh6WeZu0fM4lFd2NcRwr3XPksINHaQ-G_xBniIqbw0Ls1jF44-csFCur-kEgU8awapJzKnqDKgw",
      "AQAB"};
  auto t = await(qnl_acme::jwk_thumbprint(qv_ai_domain::Jwk(rsa)));
  ASSERT_TRUE(t) << t.error().alternate();
  EXPECT_EQ(*t, "NzbLsXh8uDCcd-6MNwXF4W_7noWXFZAfHkxZsRGC9Xs");
}

// The thumbprint python3-cryptography computes from the exported public key.
std::string python_thumbprint(const std::filesystem::path& folder, const Bytes& spki) {
  write_bytes(folder / "pub.der", spki);
  return run_shell(
      "python3 -c \"import sys, json, hashlib, base64\n"
      "from cryptography.hazmat.primitives.serialization import load_der_public_key\n"
      "k = load_der_public_key(open(sys.argv[1], 'rb').read())\n"
      "n = k.public_numbers(); w = (k.curve.key_size + 7) // 8\n"
      "b = lambda i: base64.urlsafe_b64encode(i.to_bytes(w, 'big')).rstrip(b'=').decode()\n"
      "crv = {'secp256r1': 'P-256', 'secp384r1': 'P-384'}[k.curve.name]\n"
      "t = json.dumps({'kty': 'EC', 'y': b(n.y), 'x': b(n.x), 'crv': crv}, separators=(',', ':'), sort_keys=True)\n"
      "print(base64.urlsafe_b64encode(hashlib.sha256(t.encode()).digest()).rstrip(b'=').decode(), end='')\" '" +
      (folder / "pub.der").string() + "'");
}

TEST(ProviderJwsKey, SoftwareKeysGiveTheThumbprintPythonComputes) {
  SoftwareKeys keys;
  struct Row {
    KeyType type;
    SigningAlgorithm algorithm;
    brevane::JwsAlgorithm jws;
    const char* crv;
    std::size_t coordinate_length;
  };
  for (const Row& row : {Row{KeyType::EccP256, SigningAlgorithm::EcdsaWithSha256, brevane::JwsAlgorithm::Es256,
                             "P-256", 43},
                         Row{KeyType::EccP384, SigningAlgorithm::EcdsaWithSha384, brevane::JwsAlgorithm::Es384,
                             "P-384", 64}}) {
    SCOPED_TRACE(row.crv);
    const auto info = keys.create(row.type);
    auto key = await(ProviderJwsKey::from_provider(keys.provider, info.key_id, row.algorithm));
    ASSERT_TRUE(key) << to_string(key.error());
    EXPECT_EQ(key->key_id, info.key_id);
    EXPECT_EQ(key->jws_alg, row.jws);
    EXPECT_EQ(key->signing_alg, row.algorithm);
    EXPECT_EQ(key->provider, keys.provider);
    const auto& ec = std::get<qv_ai_domain::EccJwk>(key->jwk);
    EXPECT_EQ(ec.crv, row.crv);
    EXPECT_EQ(ec.x.size(), row.coordinate_length);
    EXPECT_EQ(ec.y.size(), row.coordinate_length);
    EXPECT_EQ(key->thumbprint.size(), 43u);
    EXPECT_EQ(key->thumbprint, python_thumbprint(keys.dir.path(), foundation::public_key_to_spki_der(info.public_key)));
    // Asked again: the same thumbprint.
    auto again = await(ProviderJwsKey::from_provider(keys.provider, info.key_id, row.algorithm));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->thumbprint, key->thumbprint);
  }
}

TEST(ProviderJwsKey, RsaKeyStillGivesARecord) {
  // The account key refuses it later; here it is only described.
  SoftwareKeys keys;
  const auto info = keys.create(KeyType::Rsa2048);
  auto key = await(ProviderJwsKey::from_provider(keys.provider, info.key_id, SigningAlgorithm::EcdsaWithSha256));
  ASSERT_TRUE(key) << to_string(key.error());
  const auto& rsa = std::get<qv_ai_domain::RsaJwk>(key->jwk);
  EXPECT_EQ(rsa.e, "AQAB");
  EXPECT_EQ(rsa.n.size(), 342u);
  EXPECT_EQ(key->thumbprint.size(), 43u);
}

TEST(ProviderJwsKey, Refusals) {
  SoftwareKeys keys;
  const auto info = keys.create(KeyType::EccP256);
  auto provider = std::make_shared<ForwardingProvider>(keys.provider);
  // Algorithms other than the two of account keys: refused before the provider is asked.
  for (auto [alg, name] : {std::pair{SigningAlgorithm::EcdsaWithSha512, "ecdsa-sha512"},
                           std::pair{SigningAlgorithm::RsaWithSha256, "rsa256"},
                           std::pair{SigningAlgorithm::HmacWithSha256, "hmac-sha256"}}) {
    auto key = await(ProviderJwsKey::from_provider(provider, info.key_id, alg));
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().variant(), V::UnsupportedAlgorithm);
    EXPECT_EQ(to_string(key.error()), std::string("unsupported signing algorithm for ACME: ") + name +
                                          ": ACME account keys must use ES256 (P-256) or ES384 (P-384)");
  }
  EXPECT_EQ(provider->get_key_calls.load(), 0);

  // The provider's failure, with its own text.
  std::string id = info.key_id;  // well formed, never created
  id.back() = id.back() == '0' ? '1' : '0';
  auto missing = await(ProviderJwsKey::from_provider(provider, id, SigningAlgorithm::EcdsaWithSha256));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().variant(), V::KeyUnavailable);
  EXPECT_EQ(to_string(missing.error()), "ACME signing key unavailable: key not found: " + id);
}

// ---------------------------------------------------------------- the JWS signature form

Bytes from_bn(const BIGNUM* b, std::size_t width) {
  Bytes out(width);
  BN_bn2binpad(b, out.data(), static_cast<int>(width));
  return out;
}

// The low form of `s` as OpenSSL's big numbers give it: n - s when s > (n - 1) / 2.
Bytes expected_low_s(const Bytes& s, ByteView order) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* n = BN_bin2bn(order.data(), static_cast<int>(order.size()), nullptr);
  BIGNUM* v = BN_bin2bn(s.data(), static_cast<int>(s.size()), nullptr);
  BIGNUM* half = BN_dup(n);
  BN_rshift1(half, half);
  if (BN_cmp(v, half) > 0) BN_sub(v, n, v);
  Bytes out = from_bn(v, order.size());
  BN_free(half);
  BN_free(v);
  BN_free(n);
  BN_CTX_free(ctx);
  return out;
}

// n + delta (delta small), shifted right by `shift` bits, as `order.size()` bytes.
Bytes order_relative(ByteView order, int delta, int shift) {
  BIGNUM* v = BN_bin2bn(order.data(), static_cast<int>(order.size()), nullptr);
  if (delta >= 0) BN_add_word(v, static_cast<BN_ULONG>(delta));
  else BN_sub_word(v, static_cast<BN_ULONG>(-delta));
  if (shift != 0) BN_rshift(v, v, shift);
  Bytes out = from_bn(v, order.size());
  BN_free(v);
  return out;
}

TEST(NormalizeLowS, TableAgainstBigNumbers) {
  for (ByteView order : {qnl_acme::p256_order(), qnl_acme::p384_order()}) {
    const std::size_t w = order.size();
    SCOPED_TRACE(w);
    Bytes one(w, 0);
    one.back() = 1;
    Bytes top(w, 0);
    top.front() = 0x80;
    Bytes ones(w, 0x7F);
    Bytes small_with_zeros(w, 0);
    small_with_zeros[w - 2] = 0x12;
    small_with_zeros[w - 1] = 0x34;
    struct Row {
      const char* name;
      Bytes s;
    };
    const Row rows[] = {
        {"(n-1)/2", order_relative(order, -1, 1)}, {"(n+1)/2", order_relative(order, 1, 1)},
        {"n-1", order_relative(order, -1, 0)},     {"1", one},
        {"first byte 0x80", top},                  {"7f...7f", ones},
        {"leading zeros", small_with_zeros},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      const Bytes low = qnl_acme::normalize_low_s(row.s, order);
      EXPECT_EQ(low.size(), w);
      EXPECT_EQ(low, expected_low_s(row.s, order));
    }
    // The two boundaries and n - 1 by value too.
    EXPECT_EQ(qnl_acme::normalize_low_s(order_relative(order, -1, 1), order), order_relative(order, -1, 1));
    EXPECT_EQ(qnl_acme::normalize_low_s(order_relative(order, 1, 1), order), order_relative(order, -1, 1));
    EXPECT_EQ(qnl_acme::normalize_low_s(order_relative(order, -1, 0), order), one);
  }
}

TEST(EcdsaSignatureToJws, WidthLowSAndRefusals) {
  const ByteView n256 = qnl_acme::p256_order();
  const Bytes high_s = order_relative(n256, -5, 0);  // n - 5
  Bytes five(32, 0);
  five.back() = 5;
  Bytes r31(31, 0xAB);
  Bytes r32(32, 0xCD);

  // A 31-byte r comes out padded; a high s comes out as n - s.
  auto jws = qnl_acme::ecdsa_signature_to_jws(Signature::ecdsa(r31, high_s), brevane::JwsAlgorithm::Es256);
  ASSERT_TRUE(jws) << jws.error().message();
  Bytes expected(1, 0);
  expected.insert(expected.end(), r31.begin(), r31.end());
  expected.insert(expected.end(), five.begin(), five.end());
  EXPECT_EQ(*jws, expected);

  // ES384: 96 bytes, r first and unchanged; a short s is padded as well.
  Bytes r48(48, 0x11);
  auto es384 = qnl_acme::ecdsa_signature_to_jws(Signature::ecdsa(r48, Bytes{0x07}), brevane::JwsAlgorithm::Es384);
  ASSERT_TRUE(es384);
  ASSERT_EQ(es384->size(), 96u);
  EXPECT_TRUE(std::equal(r48.begin(), r48.end(), es384->begin()));
  EXPECT_EQ(es384->back(), 0x07);
  EXPECT_EQ((*es384)[48], 0x00);

  // A leading zero byte beyond the width is not a longer number.
  Bytes r33_zero(1, 0);
  r33_zero.insert(r33_zero.end(), r32.begin(), r32.end());
  auto zero_led = qnl_acme::ecdsa_signature_to_jws(Signature::ecdsa(r33_zero, five), brevane::JwsAlgorithm::Es256);
  ASSERT_TRUE(zero_led);
  EXPECT_EQ(zero_led->size(), 64u);

  struct Bad {
    const char* name;
    Signature sig;
    brevane::JwsAlgorithm alg;
    std::string text;
  };
  const Bad bad[] = {
      {"DER bytes", Signature::raw(Bytes{0x30, 0x00}), brevane::JwsAlgorithm::Es256,
       "expected ECDSA signature for ACME JWS"},
      {"RSA form", Signature::rsa(Bytes(256, 1)), brevane::JwsAlgorithm::Es384, "expected ECDSA signature for ACME JWS"},
      {"33-byte r", Signature::ecdsa(Bytes(33, 0x01), five), brevane::JwsAlgorithm::Es256,
       "ECDSA signature component longer than 32 bytes"},
      {"P-384 s under ES256", Signature::ecdsa(r32, Bytes(48, 0x01)), brevane::JwsAlgorithm::Es256,
       "ECDSA signature component longer than 32 bytes"},
  };
  for (const auto& row : bad) {
    SCOPED_TRACE(row.name);
    auto r = qnl_acme::ecdsa_signature_to_jws(row.sig, row.alg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), row.text);
  }
}

}  // namespace
