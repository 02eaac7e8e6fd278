#pragma once
// The primitive crypto provider interfaces: digest, HMAC, random, signature verification, RSA
// encryption, symmetric ciphers and key agreement. Providers are immutable objects held through
// shared handles (`std::shared_ptr<const XProvider>`); every operation is a task on the runtime
// and fails with a `CryptoError` carrying the interface's provider kind.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/crypto_error.hpp"
#include "foundation/crypto_vocabulary.hpp"
#include "foundation/public_key.hpp"
#include "foundation/secret_bytes.hpp"
#include "foundation/signature.hpp"

namespace foundation {

// The runtime's task type (`qnl_runtime::Task<T>`).
template <class T = void>
using Task = boost::asio::awaitable<T>;

struct DigestValue {
  DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
  Bytes bytes;
  friend bool operator==(const DigestValue&, const DigestValue&) = default;
};

enum class CipherAlgorithm : std::uint8_t { Aes128, Aes256 };
enum class CipherMode : std::uint8_t { Cfb, Cbc };
using CipherSuite = std::pair<CipherAlgorithm, CipherMode>;

// An RSA public key for encryption.
struct RsaPublicComponents {
  Bytes modulus;  // big-endian, no leading zero byte
  std::uint32_t exponent = 65537;
};

struct RsaPadding {
  enum class Kind : std::uint8_t { Oaep, Pkcs1v15 };
  Kind kind = Kind::Oaep;
  DigestAlgorithm digest = DigestAlgorithm::Sha256;  // OAEP hash and MGF1 hash
  std::optional<Bytes> label;                         // OAEP label

  static RsaPadding oaep(DigestAlgorithm d, std::optional<Bytes> label = std::nullopt) {
    return {Kind::Oaep, d, std::move(label)};
  }
  static RsaPadding pkcs1v15() { return {Kind::Pkcs1v15, DigestAlgorithm::None, std::nullopt}; }
};

struct RsaGeneratedKey {
  SecretBytes private_key_pkcs8;  // PKCS#8 DER
  Bytes modulus;                  // big-endian
  std::uint32_t exponent = 0;
};

class DigestProvider {
 public:
  virtual ~DigestProvider() = default;
  // The digests offered; a provider that must ask a device for them may fail.
  virtual Task<CryptoResult<std::set<DigestAlgorithm>>> supported_digests() const = 0;
  virtual Task<CryptoResult<DigestValue>> digest(DigestAlgorithm algorithm, ByteView data) const = 0;
};

class HmacProvider {
 public:
  virtual ~HmacProvider() = default;
  // As DigestProvider::supported_digests.
  virtual Task<CryptoResult<std::set<DigestAlgorithm>>> supported_digests() const = 0;
  // The pieces are authenticated as if concatenated in order.
  virtual Task<CryptoResult<Bytes>> hmac(DigestAlgorithm hash, ByteView key,
                                         std::span<const ByteView> pieces) const = 0;
};

class RandomProvider {
 public:
  virtual ~RandomProvider() = default;
  // Overwrites every byte of `out`; on failure `out` keeps its contents.
  virtual Task<CryptoResult<void>> fill_random(std::span<std::uint8_t> out) const = 0;

  // N random bytes read little-endian; a failure of `fill_random` is passed on unchanged.
  Task<CryptoResult<std::uint16_t>> random_u16() const;
  Task<CryptoResult<std::uint32_t>> random_u32() const;
  Task<CryptoResult<std::uint64_t>> random_u64() const;
  Task<CryptoResult<unsigned __int128>> random_u128() const;
};

class VerifierProvider {
 public:
  virtual ~VerifierProvider() = default;
  virtual Task<std::set<SigningAlgorithm>> supported_algorithms() const = 0;
  // `digest` names the hash the scheme applies to the (unhashed) message; None for ML-DSA.
  virtual Task<CryptoResult<void>> verify(const PublicKey& key, ByteView message, DigestAlgorithm digest,
                                          const Signature& signature) const = 0;
  // Builds the signature from bare bytes by the key's kind (EC: fixed r||s or DER; RSA and
  // ML-DSA: as they are), then verifies with `verify`.
  Task<CryptoResult<void>> verify_raw(const PublicKey& key, ByteView message, DigestAlgorithm digest,
                                      ByteView signature) const;
};

class RsaEncryptProvider {
 public:
  virtual ~RsaEncryptProvider() = default;
  // (modulus bits, digests usable with OAEP).
  virtual Task<std::vector<std::pair<std::uint32_t, std::set<DigestAlgorithm>>>> supported_key_sizes() const = 0;
  virtual Task<CryptoResult<Bytes>> encrypt_oaep(const RsaPublicComponents& key, const RsaPadding& padding,
                                                 ByteView plaintext) const = 0;
  virtual Task<CryptoResult<RsaGeneratedKey>> generate_key_pair() const = 0;
  virtual Task<CryptoResult<Bytes>> encrypt_pkcs1(const RsaPublicComponents& key, ByteView plaintext) const = 0;
  virtual Task<CryptoResult<SecretBytes>> decrypt_pkcs1(ByteView private_key_pkcs8, ByteView ciphertext) const = 0;
};

class SymmetricCipherProvider {
 public:
  virtual ~SymmetricCipherProvider() = default;
  virtual Task<std::set<CipherSuite>> supported_ciphers() const = 0;
  virtual Task<CryptoResult<Bytes>> encrypt(CipherAlgorithm algorithm, CipherMode mode, ByteView key, ByteView iv,
                                            ByteView data) const = 0;
  virtual Task<CryptoResult<Bytes>> decrypt(CipherAlgorithm algorithm, CipherMode mode, ByteView key, ByteView iv,
                                            ByteView data) const = 0;
};

// An ephemeral EC key pair handed out by key agreement; destroying it wipes the private key.
class EphemeralKey {
 public:
  virtual ~EphemeralKey() = default;
  virtual EccCurve curve() const = 0;
  virtual const EccPublicKey& public_key() const = 0;
  // The raw ECDH shared secret (the x-coordinate of the shared point).
  virtual CryptoResult<SecretBytes> agree(const EccPublicKey& peer) const = 0;
};

class KeyAgreementProvider {
 public:
  virtual ~KeyAgreementProvider() = default;
  virtual Task<std::vector<EccCurve>> supported_curves() const = 0;
  // ECDH with the stored key named by `key_id` ("<scheme>://...").
  virtual Task<CryptoResult<SecretBytes>> agree(std::string_view key_id, const EccPublicKey& peer,
                                                EccCurve curve) const = 0;
  virtual Task<CryptoResult<std::unique_ptr<EphemeralKey>>> generate_ephemeral_key(EccCurve curve) const = 0;
  virtual Task<CryptoResult<SecretBytes>> agree_ephemeral(const EphemeralKey& key, const EccPublicKey& peer) const = 0;
};

}  // namespace foundation
