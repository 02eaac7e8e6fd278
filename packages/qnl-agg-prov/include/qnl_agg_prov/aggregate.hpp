#pragma once
// The primitive-provider aggregates of the bundle (bundle.hpp): one object per kind holding that
// kind's providers in order, their names, its own copy of the configuration and the bundle's
// selection observer (this system's bundle has none).
//
// The digest aggregate presents its providers as one `DigestProvider`: `supported_digests` merges
// their answers under the configured minimum strength, skipping providers whose query fails (the
// last failure is answered only when nothing was merged); `digest` refuses an algorithm below the
// minimum at once, then walks the providers in order, skipping those that do not offer the
// algorithm or answer UnsupportedDigest, and answers the first result or the first other failure.
//
//   auto d = co_await bundle.digest->digest(DigestAlgorithm::Sha256, data);
//
// Events, target "qnl_agg_prov::aggregate": DEBUG "digest capabilities merged", WARN "digest
// capabilities query failed for provider", WARN "no digest capabilities available; returning last
// error", INFO "digest success via selection engine" (`provider_index`, `alg`).
//
// The other six aggregates are built and held but called by nobody in this system: each serves
// its interface with its first provider (Internal "no <kind> providers available" without one).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/crypto_providers.hpp"
#include "qnl_agg_prov/config.hpp"

namespace qnl_agg_prov {

// Told which provider an aggregate chose; no implementation in this system.
class SelectionObserver {
 public:
  virtual ~SelectionObserver() = default;
};

// The strength of a digest in bits, or nothing when it is refused (sha1 and md5 unless legacy
// digests are allowed).
std::optional<std::uint16_t> digest_strength_bits(foundation::DigestAlgorithm d, bool allow_legacy);
// Not refused and at least `min_security_bits` strong.
bool digest_acceptable(foundation::DigestAlgorithm d, const AggregateConfig& config);

// What every aggregate holds.
template <class Provider>
struct AggregateMembers {
  std::vector<std::shared_ptr<const Provider>> providers;
  std::vector<std::string> names;  // one per provider, same order
  AggregateConfig config;
  std::shared_ptr<const SelectionObserver> observer;
};

class AggregateDigestProvider final : public foundation::DigestProvider, public AggregateMembers<foundation::DigestProvider> {
 public:
  explicit AggregateDigestProvider(AggregateMembers<foundation::DigestProvider> m) : AggregateMembers(std::move(m)) {}
  foundation::Task<foundation::CryptoResult<std::set<foundation::DigestAlgorithm>>> supported_digests() const override;
  foundation::Task<foundation::CryptoResult<foundation::DigestValue>> digest(foundation::DigestAlgorithm algorithm,
                                                                            foundation::ByteView data) const override;
};

class AggregateVerifierProvider final : public foundation::VerifierProvider, public AggregateMembers<foundation::VerifierProvider> {
 public:
  explicit AggregateVerifierProvider(AggregateMembers<foundation::VerifierProvider> m) : AggregateMembers(std::move(m)) {}
  foundation::Task<std::set<foundation::SigningAlgorithm>> supported_algorithms() const override;
  foundation::Task<foundation::CryptoResult<void>> verify(const foundation::PublicKey& key, foundation::ByteView message,
                                                          foundation::DigestAlgorithm digest,
                                                          const foundation::Signature& signature) const override;
};

class AggregateRandomProvider final : public foundation::RandomProvider, public AggregateMembers<foundation::RandomProvider> {
 public:
  explicit AggregateRandomProvider(AggregateMembers<foundation::RandomProvider> m) : AggregateMembers(std::move(m)) {}
  foundation::Task<foundation::CryptoResult<void>> fill_random(std::span<std::uint8_t> out) const override;
};

class AggregateHmacProvider final : public foundation::HmacProvider, public AggregateMembers<foundation::HmacProvider> {
 public:
  explicit AggregateHmacProvider(AggregateMembers<foundation::HmacProvider> m) : AggregateMembers(std::move(m)) {}
  foundation::Task<foundation::CryptoResult<std::set<foundation::DigestAlgorithm>>> supported_digests() const override;
  foundation::Task<foundation::CryptoResult<foundation::Bytes>> hmac(foundation::DigestAlgorithm hash, foundation::ByteView key,
                                                                     std::span<const foundation::ByteView> pieces) const override;
};

class AggregateRsaProvider final : public foundation::RsaEncryptProvider, public AggregateMembers<foundation::RsaEncryptProvider> {
 public:
  explicit AggregateRsaProvider(AggregateMembers<foundation::RsaEncryptProvider> m) : AggregateMembers(std::move(m)) {}
  foundation::Task<std::vector<std::pair<std::uint32_t, std::set<foundation::DigestAlgorithm>>>> supported_key_sizes() const override;
  foundation::Task<foundation::CryptoResult<foundation::Bytes>> encrypt_oaep(const foundation::RsaPublicComponents& key,
                                                                             const foundation::RsaPadding& padding,
                                                                             foundation::ByteView plaintext) const override;
  foundation::Task<foundation::CryptoResult<foundation::RsaGeneratedKey>> generate_key_pair() const override;
  foundation::Task<foundation::CryptoResult<foundation::Bytes>> encrypt_pkcs1(const foundation::RsaPublicComponents& key,
                                                                              foundation::ByteView plaintext) const override;
  foundation::Task<foundation::CryptoResult<foundation::SecretBytes>> decrypt_pkcs1(foundation::ByteView private_key_pkcs8,
                                                                                    foundation::ByteView ciphertext) const override;
};

class AggregateSymmetricProvider final : public foundation::SymmetricCipherProvider,
                                         public AggregateMembers<foundation::SymmetricCipherProvider> {
 public:
  explicit AggregateSymmetricProvider(AggregateMembers<foundation::SymmetricCipherProvider> m) : AggregateMembers(std::move(m)) {}
  foundation::Task<std::set<foundation::CipherSuite>> supported_ciphers() const override;
  foundation::Task<foundation::CryptoResult<foundation::Bytes>> encrypt(foundation::CipherAlgorithm algorithm,
                                                                        foundation::CipherMode mode, foundation::ByteView key,
                                                                        foundation::ByteView iv,
                                                                        foundation::ByteView data) const override;
  foundation::Task<foundation::CryptoResult<foundation::Bytes>> decrypt(foundation::CipherAlgorithm algorithm,
                                                                        foundation::CipherMode mode, foundation::ByteView key,
                                                                        foundation::ByteView iv,
                                                                        foundation::ByteView data) const override;
};

class AggregateKeyAgreementProvider final : public foundation::KeyAgreementProvider,
                                            public AggregateMembers<foundation::KeyAgreementProvider> {
 public:
  explicit AggregateKeyAgreementProvider(AggregateMembers<foundation::KeyAgreementProvider> m) : AggregateMembers(std::move(m)) {}
  foundation::Task<std::vector<foundation::EccCurve>> supported_curves() const override;
  foundation::Task<foundation::CryptoResult<foundation::SecretBytes>> agree(std::string_view key_id,
                                                                            const foundation::EccPublicKey& peer,
                                                                            foundation::EccCurve curve) const override;
  foundation::Task<foundation::CryptoResult<std::unique_ptr<foundation::EphemeralKey>>> generate_ephemeral_key(
      foundation::EccCurve curve) const override;
  foundation::Task<foundation::CryptoResult<foundation::SecretBytes>> agree_ephemeral(
      const foundation::EphemeralKey& key, const foundation::EccPublicKey& peer) const override;
};

}  // namespace qnl_agg_prov
