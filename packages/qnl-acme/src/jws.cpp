#include "qnl_acme/jws.hpp"

#include <array>

#include "qnl_aws_lc_prov/digest.hpp"
#include "qv_ai_domain/spki_jwk.hpp"

namespace qnl_acme {

using foundation::ByteView;
using foundation::Bytes;
using V = AcmeEnrollmentError::Variant;

namespace {

constexpr std::array<std::uint8_t, 32> kP256Order{
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
constexpr std::array<std::uint8_t, 48> kP384Order{
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC7, 0x63, 0x4D, 0x81, 0xF4, 0x37, 0x2D, 0xDF,
    0x58, 0x1A, 0x0D, 0xB2, 0x48, 0xB0, 0xA7, 0x7A, 0xEC, 0xEC, 0x19, 0x6A, 0xCC, 0xC5, 0x29, 0x73};

// `v` left-padded with zero bytes to `width`; nothing when its value needs more bytes.
std::optional<Bytes> to_width(ByteView v, std::size_t width) {
  std::size_t first = 0;
  while (first < v.size() && v[first] == 0 && v.size() - first > width) ++first;
  if (v.size() - first > width) return std::nullopt;
  Bytes out(width - (v.size() - first), 0);
  out.insert(out.end(), v.begin() + static_cast<std::ptrdiff_t>(first), v.end());
  return out;
}

}  // namespace

ByteView p256_order() { return kP256Order; }
ByteView p384_order() { return kP384Order; }

Bytes normalize_low_s(ByteView s, ByteView n) {
  const std::size_t w = s.size();
  // 2s, with the carry out of the first byte.
  Bytes twice(w);
  unsigned carry = 0;
  for (std::size_t i = w; i-- > 0;) {
    const unsigned d = 2u * s[i] + carry;
    twice[i] = static_cast<std::uint8_t>(d & 0xFF);
    carry = d >> 8;
  }
  bool high = carry != 0;
  if (!high) {
    high = true;  // equal counts as "at least n"
    for (std::size_t i = 0; i < w; ++i) {
      if (twice[i] != n[i]) {
        high = twice[i] > n[i];
        break;
      }
    }
  }
  if (!high) return Bytes(s.begin(), s.end());
  Bytes out(w);
  int borrow = 0;
  for (std::size_t i = w; i-- > 0;) {
    int d = static_cast<int>(n[i]) - static_cast<int>(s[i]) - borrow;
    borrow = d < 0 ? 1 : 0;
    if (d < 0) d += 256;
    out[i] = static_cast<std::uint8_t>(d);
  }
  return out;
}

qnl_error::Result<Bytes> ecdsa_signature_to_jws(foundation::Signature signature, brevane::JwsAlgorithm jws_alg) {
  if (signature.form() != foundation::Signature::Form::Ecdsa) {
    return qnl_error::fail("expected ECDSA signature for ACME JWS");
  }
  const ByteView n = jws_alg == brevane::JwsAlgorithm::Es384 ? p384_order() : p256_order();
  const std::size_t w = n.size();
  auto r = to_width(signature.r(), w);
  auto s = to_width(signature.s(), w);
  if (!r || !s) return qnl_error::fail("ECDSA signature component longer than " + std::to_string(w) + " bytes");
  Bytes out = std::move(*r);
  const Bytes low = normalize_low_s(*s, n);
  out.insert(out.end(), low.begin(), low.end());
  return out;
}

qnl_runtime::Task<qnl_error::Result<std::string>> jwk_thumbprint(const qv_ai_domain::Jwk& jwk) {
  const std::string canonical = qv_ai_domain::jwk_thumbprint_input(jwk);
  const ByteView bytes(reinterpret_cast<const std::uint8_t*>(canonical.data()), canonical.size());
  const auto digests = qnl_aws_lc_prov::new_aws_lc_digest_provider();
  auto digest = co_await digests->digest(foundation::DigestAlgorithm::Sha256, bytes);
  if (!digest) {
    co_return std::unexpected(qnl_error::Error::from(std::move(digest.error())).context("SHA-256 for JWK thumbprint"));
  }
  co_return qv_ai_domain::jwk_thumbprint_from_digest(digest->bytes);
}

qnl_runtime::Task<AcmeEnrollResult<ProviderJwsKey>> ProviderJwsKey::from_provider(
    std::shared_ptr<const foundation::KeyProvider2> provider, std::string key_id,
    foundation::SigningAlgorithm signing_alg) {
  using A = foundation::SigningAlgorithm;
  brevane::JwsAlgorithm jws_alg = brevane::JwsAlgorithm::Es256;
  if (signing_alg == A::EcdsaWithSha384) {
    jws_alg = brevane::JwsAlgorithm::Es384;
  } else if (signing_alg != A::EcdsaWithSha256) {
    co_return std::unexpected(AcmeEnrollmentError::with_text(
        V::UnsupportedAlgorithm,
        std::string(foundation::to_string(signing_alg)) + ": ACME account keys must use ES256 (P-256) or ES384 (P-384)"));
  }
  auto info = co_await provider->get_key(key_id);
  if (!info) co_return std::unexpected(AcmeEnrollmentError::with_text(V::KeyUnavailable, to_string(info.error())));

  auto jwk = [&]() -> qnl_error::Result<qv_ai_domain::Jwk> {
    const Bytes spki = foundation::public_key_to_spki_der(info->public_key);
    return qv_ai_domain::spki_der_to_jwk(spki);
  }();
  if (!jwk) {
    co_return std::unexpected(
        AcmeEnrollmentError::other(std::move(jwk.error()).context("convert public key SPKI DER to JWK")));
  }
  auto thumbprint = co_await jwk_thumbprint(*jwk);
  if (!thumbprint) {
    co_return std::unexpected(AcmeEnrollmentError::other(std::move(thumbprint.error()).context("compute JWK thumbprint")));
  }
  ProviderJwsKey key{std::move(key_id), std::move(*thumbprint), std::move(*jwk), std::move(provider), jws_alg,
                     signing_alg};
  co_return key;
}

}  // namespace qnl_acme
