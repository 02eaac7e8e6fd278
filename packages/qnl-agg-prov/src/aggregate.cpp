// The primitive-provider aggregates: the digest aggregate with its strength policy and walk, and
// the other kinds served by their first provider.

#include "qnl_agg_prov/aggregate.hpp"

#include <fmt/format.h>

#include "proxy_utils/log.hpp"

namespace qnl_agg_prov {

namespace {

namespace log = proxy_utils::log;
using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::DigestAlgorithm;
using foundation::ProviderKind;
using foundation::Task;

constexpr std::string_view kTarget = "qnl_agg_prov::aggregate";

// The first provider of an aggregate, or Internal "no <kind> providers available".
template <class P>
CryptoResult<const P*> first(const AggregateMembers<P>& m, ProviderKind kind, std::string_view word) {
  if (m.providers.empty()) return std::unexpected(CryptoError::internal(kind, fmt::format("no {} providers available", word)));
  return m.providers.front().get();
}

}  // namespace

std::optional<std::uint16_t> digest_strength_bits(DigestAlgorithm d, bool allow_legacy) {
  switch (d) {
    case DigestAlgorithm::None: return 0;
    case DigestAlgorithm::Sha1: return allow_legacy ? std::optional<std::uint16_t>(80) : std::nullopt;
    case DigestAlgorithm::Md5: return allow_legacy ? std::optional<std::uint16_t>(64) : std::nullopt;
    case DigestAlgorithm::Sha224:
    case DigestAlgorithm::Sha3_224: return 112;
    case DigestAlgorithm::Sha256:
    case DigestAlgorithm::Sm3_256:
    case DigestAlgorithm::Sha3_256: return 128;
    case DigestAlgorithm::Sha384:
    case DigestAlgorithm::Streebog256:
    case DigestAlgorithm::Sha3_384: return 192;
    case DigestAlgorithm::Sha512:
    case DigestAlgorithm::Streebog512:
    case DigestAlgorithm::Sha3_512: return 256;
  }
  return std::nullopt;
}

bool digest_acceptable(DigestAlgorithm d, const AggregateConfig& config) {
  auto bits = digest_strength_bits(d, config.allow_legacy_digests != 0);
  return bits && *bits >= config.min_security_bits;
}

Task<CryptoResult<std::set<DigestAlgorithm>>> AggregateDigestProvider::supported_digests() const {
  std::set<DigestAlgorithm> merged;
  std::optional<CryptoError> last_error;
  for (const auto& provider : providers) {
    auto asking = provider->supported_digests();
    auto offered = co_await std::move(asking);
    if (!offered) {
      TLOG_WARN(kTarget, "digest capabilities query failed for provider", log::error(to_string(offered.error())));
      last_error = std::move(offered.error());
      continue;
    }
    std::size_t added = 0;
    for (auto d : *offered) {
      if (digest_acceptable(d, config) && merged.insert(d).second) ++added;
    }
    TLOG_DEBUG(kTarget, "digest capabilities merged",
               log::field("provider", fmt::format("{} as DigestProvider", static_cast<const void*>(provider.get()))),
               log::field("added", static_cast<std::uint64_t>(added)), log::field("total", static_cast<std::uint64_t>(merged.size())));
  }
  if (merged.empty() && last_error) {
    TLOG_WARN(kTarget, "no digest capabilities available; returning last error", log::error(to_string(*last_error)));
    co_return std::unexpected(std::move(*last_error));
  }
  co_return merged;
}

Task<CryptoResult<foundation::DigestValue>> AggregateDigestProvider::digest(DigestAlgorithm algorithm,
                                                                            foundation::ByteView data) const {
  if (!digest_acceptable(algorithm, config)) co_return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Digest, algorithm));
  if (providers.empty()) co_return std::unexpected(CryptoError::internal(ProviderKind::Digest, std::string("no digest providers available")));
  for (std::size_t i = 0; i < providers.size(); ++i) {
    const auto& provider = providers[i];
    auto asking = provider->supported_digests();
    auto offered = co_await std::move(asking);
    if (!offered) co_return std::unexpected(std::move(offered.error()));
    if (!offered->contains(algorithm)) continue;
    auto computing = provider->digest(algorithm, data);
    auto value = co_await std::move(computing);
    if (!value) {
      if (value.error().variant() == CryptoError::Variant::UnsupportedDigest) continue;
      co_return std::unexpected(std::move(value.error()));
    }
    TLOG_INFO(kTarget, "digest success via selection engine", log::field("provider_index", static_cast<std::uint64_t>(i)),
              log::field("alg", std::string(foundation::debug_name(algorithm))));
    co_return std::move(*value);
  }
  co_return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Digest, algorithm));
}

// ---- the kinds nobody calls: their first provider

Task<std::set<foundation::SigningAlgorithm>> AggregateVerifierProvider::supported_algorithms() const {
  if (providers.empty()) co_return std::set<foundation::SigningAlgorithm>{};
  co_return co_await providers.front()->supported_algorithms();
}

Task<CryptoResult<void>> AggregateVerifierProvider::verify(const foundation::PublicKey& key, foundation::ByteView message,
                                                          DigestAlgorithm digest, const foundation::Signature& signature) const {
  auto p = first(*this, ProviderKind::Verifier, "verifier");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->verify(key, message, digest, signature);
}

Task<CryptoResult<void>> AggregateRandomProvider::fill_random(std::span<std::uint8_t> out) const {
  auto p = first(*this, ProviderKind::Random, "random");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->fill_random(out);
}

Task<CryptoResult<std::set<DigestAlgorithm>>> AggregateHmacProvider::supported_digests() const {
  auto p = first(*this, ProviderKind::Hmac, "hmac");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->supported_digests();
}

Task<CryptoResult<foundation::Bytes>> AggregateHmacProvider::hmac(DigestAlgorithm hash, foundation::ByteView key,
                                                                  std::span<const foundation::ByteView> pieces) const {
  auto p = first(*this, ProviderKind::Hmac, "hmac");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->hmac(hash, key, pieces);
}

Task<std::vector<std::pair<std::uint32_t, std::set<DigestAlgorithm>>>> AggregateRsaProvider::supported_key_sizes() const {
  if (providers.empty()) co_return std::vector<std::pair<std::uint32_t, std::set<DigestAlgorithm>>>{};
  co_return co_await providers.front()->supported_key_sizes();
}

Task<CryptoResult<foundation::Bytes>> AggregateRsaProvider::encrypt_oaep(const foundation::RsaPublicComponents& key,
                                                                         const foundation::RsaPadding& padding,
                                                                         foundation::ByteView plaintext) const {
  auto p = first(*this, ProviderKind::RsaEncrypt, "rsa");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->encrypt_oaep(key, padding, plaintext);
}

Task<CryptoResult<foundation::RsaGeneratedKey>> AggregateRsaProvider::generate_key_pair() const {
  auto p = first(*this, ProviderKind::RsaEncrypt, "rsa");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->generate_key_pair();
}

Task<CryptoResult<foundation::Bytes>> AggregateRsaProvider::encrypt_pkcs1(const foundation::RsaPublicComponents& key,
                                                                          foundation::ByteView plaintext) const {
  auto p = first(*this, ProviderKind::RsaEncrypt, "rsa");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->encrypt_pkcs1(key, plaintext);
}

Task<CryptoResult<foundation::SecretBytes>> AggregateRsaProvider::decrypt_pkcs1(foundation::ByteView private_key_pkcs8,
                                                                                foundation::ByteView ciphertext) const {
  auto p = first(*this, ProviderKind::RsaEncrypt, "rsa");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->decrypt_pkcs1(private_key_pkcs8, ciphertext);
}

Task<std::set<foundation::CipherSuite>> AggregateSymmetricProvider::supported_ciphers() const {
  if (providers.empty()) co_return std::set<foundation::CipherSuite>{};
  co_return co_await providers.front()->supported_ciphers();
}

Task<CryptoResult<foundation::Bytes>> AggregateSymmetricProvider::encrypt(foundation::CipherAlgorithm algorithm,
                                                                          foundation::CipherMode mode, foundation::ByteView key,
                                                                          foundation::ByteView iv, foundation::ByteView data) const {
  auto p = first(*this, ProviderKind::SymmetricCipher, "symmetric");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->encrypt(algorithm, mode, key, iv, data);
}

Task<CryptoResult<foundation::Bytes>> AggregateSymmetricProvider::decrypt(foundation::CipherAlgorithm algorithm,
                                                                          foundation::CipherMode mode, foundation::ByteView key,
                                                                          foundation::ByteView iv, foundation::ByteView data) const {
  auto p = first(*this, ProviderKind::SymmetricCipher, "symmetric");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->decrypt(algorithm, mode, key, iv, data);
}

Task<std::vector<foundation::EccCurve>> AggregateKeyAgreementProvider::supported_curves() const {
  if (providers.empty()) co_return std::vector<foundation::EccCurve>{};
  co_return co_await providers.front()->supported_curves();
}

Task<CryptoResult<foundation::SecretBytes>> AggregateKeyAgreementProvider::agree(std::string_view key_id,
                                                                                 const foundation::EccPublicKey& peer,
                                                                                 foundation::EccCurve curve) const {
  auto p = first(*this, ProviderKind::KeyAgreement, "kagree");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->agree(key_id, peer, curve);
}

Task<CryptoResult<std::unique_ptr<foundation::EphemeralKey>>> AggregateKeyAgreementProvider::generate_ephemeral_key(
    foundation::EccCurve curve) const {
  auto p = first(*this, ProviderKind::KeyAgreement, "kagree");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->generate_ephemeral_key(curve);
}

Task<CryptoResult<foundation::SecretBytes>> AggregateKeyAgreementProvider::agree_ephemeral(
    const foundation::EphemeralKey& key, const foundation::EccPublicKey& peer) const {
  auto p = first(*this, ProviderKind::KeyAgreement, "kagree");
  if (!p) co_return std::unexpected(std::move(p.error()));
  co_return co_await (*p)->agree_ephemeral(key, peer);
}

}  // namespace qnl_agg_prov
