#include "signing_key.hpp"

#include <openssl/rsa.h>

#include <algorithm>
#include <utility>

namespace qnl_aws_lc_prov::detail {

using foundation::ByteView;
using foundation::Bytes;
using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::DigestAlgorithm;
using foundation::ProviderKind;
using foundation::SigningAlgorithm;

namespace {

CryptoError signer_internal(std::string message) { return CryptoError::internal(ProviderKind::Signer, std::move(message)); }

// The digests, fetched from the default provider once: OpenSSL's built-in EVP_sha256() and kin
// look their implementation up again on every use.
const EVP_MD* fetched_md(DigestAlgorithm d) {
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA2-256", nullptr);
  static EVP_MD* const sha384 = EVP_MD_fetch(nullptr, "SHA2-384", nullptr);
  static EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA2-512", nullptr);
  switch (d) {
    case DigestAlgorithm::Sha256: return sha256 ? sha256 : sha_md(d);
    case DigestAlgorithm::Sha384: return sha384 ? sha384 : sha_md(d);
    case DigestAlgorithm::Sha512: return sha512 ? sha512 : sha_md(d);
    default: return sha_md(d);
  }
}

struct RsaScheme {
  int padding;
  DigestAlgorithm hash;
};

std::optional<RsaScheme> rsa_scheme(SigningAlgorithm a) {
  switch (a) {
    case SigningAlgorithm::RsaWithSha256: return RsaScheme{RSA_PKCS1_PADDING, DigestAlgorithm::Sha256};
    case SigningAlgorithm::RsaWithSha384: return RsaScheme{RSA_PKCS1_PADDING, DigestAlgorithm::Sha384};
    case SigningAlgorithm::RsaWithSha512: return RsaScheme{RSA_PKCS1_PADDING, DigestAlgorithm::Sha512};
    case SigningAlgorithm::RsaPssWithSha256: return RsaScheme{RSA_PKCS1_PSS_PADDING, DigestAlgorithm::Sha256};
    case SigningAlgorithm::RsaPssWithSha384: return RsaScheme{RSA_PKCS1_PSS_PADDING, DigestAlgorithm::Sha384};
    case SigningAlgorithm::RsaPssWithSha512: return RsaScheme{RSA_PKCS1_PSS_PADDING, DigestAlgorithm::Sha512};
    default: return std::nullopt;
  }
}

}  // namespace

CryptoResult<std::shared_ptr<const SigningKey>> SigningKey::open_rsa(ByteView pkcs8, SigningAlgorithm algorithm) {
  auto key = load_pkcs8(pkcs8, EVP_PKEY_RSA);
  if (!key) return std::unexpected(signer_internal(to_string(key.error())));
  const int bits = rsa_bits(key->get());
  if (bits < 2048 || bits > 8192) return std::unexpected(signer_internal("Unspecified"));
  auto scheme = rsa_scheme(algorithm);
  if (!scheme) {
    return std::unexpected(CryptoError::unsupported_signature(
        ProviderKind::Signer, "unsupported RSA signing algorithm: " + std::string(to_string(algorithm))));
  }
  return std::make_shared<const SigningKey>(std::move(*key), algorithm, fetched_md(scheme->hash), scheme->padding);
}

CryptoResult<std::shared_ptr<const SigningKey>> SigningKey::open_ecdsa(ByteView pkcs8, SigningAlgorithm algorithm) {
  foundation::EccCurve curve;
  if (algorithm == SigningAlgorithm::EcdsaWithSha256) {
    curve = foundation::EccCurve::P256;
  } else if (algorithm == SigningAlgorithm::EcdsaWithSha384) {
    curve = foundation::EccCurve::P384;
  } else {
    return std::unexpected(CryptoError::unsupported_signature(
        ProviderKind::Signer, "unsupported ECDSA signing algorithm: " + std::string(to_string(algorithm))));
  }
  auto key = load_ec_pkcs8(pkcs8, curve);
  if (!key) return std::unexpected(signer_internal(std::string("failed to load ECDSA keypair: ") + to_string(key.error())));
  const auto hash = curve == foundation::EccCurve::P256 ? DigestAlgorithm::Sha256 : DigestAlgorithm::Sha384;
  return std::make_shared<const SigningKey>(std::move(*key), algorithm, fetched_md(hash), 0);
}

CryptoResult<std::shared_ptr<const SigningKey>> SigningKey::open(ByteView pkcs8, SigningAlgorithm algorithm) {
  const bool ecdsa = algorithm == SigningAlgorithm::EcdsaWithSha256 || algorithm == SigningAlgorithm::EcdsaWithSha384;
  return ecdsa ? open_ecdsa(pkcs8, algorithm) : open_rsa(pkcs8, algorithm);
}

SigningKey::SigningKey(PkeyPtr key, SigningAlgorithm algorithm, const EVP_MD* md, int padding)
    : key_(std::move(key)), algorithm_(algorithm), md_(md), padding_(padding) {
  context_ = new_context();
}

PkeyCtxPtr SigningKey::new_context() const {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key_.get(), nullptr));
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_signature_md(ctx.get(), md_) != 1) return nullptr;
  if (padding_ != 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding_) != 1) return nullptr;
  if (padding_ == RSA_PKCS1_PSS_PADDING &&
      (EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md_) != 1 ||
       EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) != 1)) {
    return nullptr;
  }
  return ctx;
}

CryptoResult<Bytes> SigningKey::sign(ByteView message) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (!md_ || EVP_Digest(message.data(), message.size(), digest, &digest_len, md_, nullptr) != 1) {
    return std::unexpected(signer_internal("Unspecified"));
  }
  std::unique_lock lock(busy_, std::try_to_lock);
  PkeyCtxPtr own;
  EVP_PKEY_CTX* ctx = context_.get();
  if (!lock.owns_lock() || !ctx) {
    own = new_context();
    ctx = own.get();
  }
  std::size_t len = 0;
  if (!ctx || EVP_PKEY_sign(ctx, nullptr, &len, digest, digest_len) != 1) return std::unexpected(signer_internal("Unspecified"));
  Bytes out(len, 0);
  if (EVP_PKEY_sign(ctx, out.data(), &len, digest, digest_len) != 1) return std::unexpected(signer_internal("Unspecified"));
  out.resize(len);
  return out;
}

std::shared_ptr<const SigningKey> OpenedKeys::find(std::string_view key_id, std::string_view stored,
                                                   SigningAlgorithm algorithm) const {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key_id == key_id; });
  if (it == entries_.end() || it->stored != stored || it->key->algorithm() != algorithm) return nullptr;
  std::rotate(it, it + 1, entries_.end());
  return entries_.back().key;
}

void OpenedKeys::keep(std::string key_id, std::string stored, std::shared_ptr<const SigningKey> key) {
  std::vector<Entry> dropped;  // freed after the lock is released
  std::lock_guard lock(mutex_);
  auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key_id == key_id; });
  if (same != entries_.end()) {
    dropped.push_back(std::move(*same));
    entries_.erase(same);
  }
  entries_.push_back(Entry{std::move(key_id), std::move(stored), std::move(key)});
  while (entries_.size() > capacity_) {
    dropped.push_back(std::move(entries_.front()));
    entries_.erase(entries_.begin());
  }
}

void OpenedKeys::forget(std::string_view key_id) {
  std::vector<Entry> dropped;
  std::lock_guard lock(mutex_);
  auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key_id == key_id; });
  if (it == entries_.end()) return;
  dropped.push_back(std::move(*it));
  entries_.erase(it);
}

std::size_t OpenedKeys::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace qnl_aws_lc_prov::detail
