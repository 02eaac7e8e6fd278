#include "qnl_aws_lc_prov/rsa.hpp"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "blocking.hpp"
#include "ossl.hpp"

namespace qnl_aws_lc_prov {

using foundation::ByteView;
using foundation::Bytes;
using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::DigestAlgorithm;
using foundation::ProviderKind;
using foundation::SecretBytes;
using foundation::Task;

namespace {

CryptoError internal(std::string m) { return CryptoError::internal(ProviderKind::RsaEncrypt, std::move(m)); }
CryptoError refused_key() { return CryptoError::unsupported_key(ProviderKind::RsaEncrypt, "Unspecified"); }

bool oaep_digest(DigestAlgorithm d) {
  return d == DigestAlgorithm::Sha256 || d == DigestAlgorithm::Sha384 || d == DigestAlgorithm::Sha512;
}

// Encrypts with an initialised padding on `ctx`, into a buffer of the modulus length.
CryptoResult<Bytes> encrypt_with(EVP_PKEY_CTX* ctx, std::size_t modulus_len, ByteView plaintext) {
  std::size_t len = modulus_len;
  Bytes out(len, 0);
  static const std::uint8_t kEmpty = 0;
  if (EVP_PKEY_encrypt(ctx, out.data(), &len, plaintext.empty() ? &kEmpty : plaintext.data(), plaintext.size()) != 1) {
    return std::unexpected(internal("Unspecified"));
  }
  out.resize(len);
  return out;
}

// Reads a BIGNUM parameter of a key as big-endian bytes.
std::optional<Bytes> bn_param(EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return std::nullopt;
  detail::BnPtr bn(raw);
  Bytes out(static_cast<std::size_t>(BN_num_bytes(bn.get())));
  BN_bn2bin(bn.get(), out.data());
  return out;
}

class AwsLcRsaEncryptProvider final : public foundation::RsaEncryptProvider {
 public:
  Task<std::vector<std::pair<std::uint32_t, std::set<DigestAlgorithm>>>> supported_key_sizes() const override {
    const std::set<DigestAlgorithm> d{DigestAlgorithm::Sha256, DigestAlgorithm::Sha384, DigestAlgorithm::Sha512};
    co_return std::vector<std::pair<std::uint32_t, std::set<DigestAlgorithm>>>{{2048, d}, {3072, d}, {4096, d}};
  }

  Task<CryptoResult<Bytes>> encrypt_oaep(const foundation::RsaPublicComponents& key, const foundation::RsaPadding& padding,
                                         ByteView plaintext) const override {
    if (padding.kind == foundation::RsaPadding::Kind::Pkcs1v15) {
      return ready<Bytes>(std::unexpected(CryptoError::unsupported_config(ProviderKind::RsaEncrypt)));
    }
    if (!oaep_digest(padding.digest)) {
      return ready<Bytes>(std::unexpected(CryptoError::unsupported_digest(ProviderKind::RsaEncrypt, padding.digest)));
    }
    if (key.modulus.empty()) {
      return ready<Bytes>(std::unexpected(CryptoError::unsupported_key(ProviderKind::RsaEncrypt, "empty modulus")));
    }
    return detail::run_blocking<Bytes>(
        ProviderKind::RsaEncrypt, "RSA encryption task failed: ",
        [n = key.modulus, e = rsa_exponent_bytes(key.exponent), d = padding.digest, label = padding.label,
         pt = Bytes(plaintext.begin(), plaintext.end())] {
          std::optional<ByteView> l;
          if (label) l = ByteView(*label);
          return rsa_encrypt_oaep(n, e, d, l, pt);
        });
  }

  Task<CryptoResult<foundation::RsaGeneratedKey>> generate_key_pair() const override {
    return detail::run_blocking<foundation::RsaGeneratedKey>(ProviderKind::RsaEncrypt, "RSA key generation task failed: ",
                                                             [] { return rsa_generate_key_pair(2048); });
  }

  Task<CryptoResult<Bytes>> encrypt_pkcs1(const foundation::RsaPublicComponents& key, ByteView plaintext) const override {
    return detail::run_blocking<Bytes>(ProviderKind::RsaEncrypt, "PKCS1v15 encrypt task failed: ",
                                       [n = key.modulus, e = rsa_exponent_bytes(key.exponent),
                                        pt = Bytes(plaintext.begin(), plaintext.end())] {
                                         return rsa_encrypt_pkcs1(n, e, pt);
                                       });
  }

  Task<CryptoResult<SecretBytes>> decrypt_pkcs1(ByteView private_key_pkcs8, ByteView ciphertext) const override {
    // The key copy is secret and owned by the task.
    return detail::run_blocking<SecretBytes>(
        ProviderKind::RsaEncrypt, "PKCS1v15 decrypt task failed: ",
        [key = std::make_shared<SecretBytes>(private_key_pkcs8), ct = Bytes(ciphertext.begin(), ciphertext.end())] {
          return rsa_decrypt_pkcs1(key->view(), ct);
        });
  }

 private:
  template <class T>
  static Task<CryptoResult<T>> ready(CryptoResult<T> r) {
    co_return r;
  }
};

}  // namespace

Bytes rsa_exponent_bytes(std::uint32_t exponent) {
  Bytes out{static_cast<std::uint8_t>(exponent >> 24), static_cast<std::uint8_t>(exponent >> 16),
            static_cast<std::uint8_t>(exponent >> 8), static_cast<std::uint8_t>(exponent)};
  while (out.size() > 1 && out.front() == 0) out.erase(out.begin());
  return out;
}

CryptoResult<Bytes> rsa_encrypt_oaep(ByteView modulus, ByteView exponent, DigestAlgorithm digest,
                                     std::optional<ByteView> label, ByteView plaintext) {
  detail::PkeyPtr key = detail::rsa_public_key(modulus, exponent, 2048);
  if (!key) return std::unexpected(refused_key());
  const EVP_MD* md = oaep_digest(digest) ? detail::sha_md(digest) : nullptr;
  if (!md) return std::unexpected(CryptoError::unsupported_digest(ProviderKind::RsaEncrypt, digest));
  const std::size_t k = modulus.size();
  const std::size_t h = static_cast<std::size_t>(EVP_MD_get_size(md));
  if (k < 2 * h + 2 || plaintext.size() > k - 2 * h - 2) {
    return std::unexpected(CryptoError::unsupported_config(ProviderKind::RsaEncrypt));
  }
  detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), md) != 1 || EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md) != 1) {
    return std::unexpected(internal("Unspecified"));
  }
  if (label && !label->empty()) {
    // OpenSSL takes ownership of the label buffer.
    void* copy = OPENSSL_memdup(label->data(), label->size());
    if (!copy || EVP_PKEY_CTX_set0_rsa_oaep_label(ctx.get(), copy, static_cast<int>(label->size())) != 1) {
      OPENSSL_free(copy);
      return std::unexpected(internal("Unspecified"));
    }
  }
  return encrypt_with(ctx.get(), k, plaintext);
}

CryptoResult<Bytes> rsa_encrypt_pkcs1(ByteView modulus, ByteView exponent, ByteView plaintext) {
  detail::PkeyPtr key = detail::rsa_public_key(modulus, exponent, 2048);
  if (!key) return std::unexpected(refused_key());
  detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return std::unexpected(internal("Unspecified"));
  }
  return encrypt_with(ctx.get(), modulus.size(), plaintext);
}

CryptoResult<SecretBytes> rsa_decrypt_pkcs1(ByteView private_key_pkcs8, ByteView ciphertext) {
  auto key = detail::load_pkcs8(private_key_pkcs8, EVP_PKEY_RSA);
  if (!key) return std::unexpected(internal(detail::to_string(key.error())));
  const int bits = detail::rsa_bits(key->get());
  if (bits < 2048 || bits > 8192) return std::unexpected(internal("Unspecified"));
  detail::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key->get(), nullptr));
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    return std::unexpected(internal("Unspecified"));
  }
  std::size_t len = static_cast<std::size_t>(EVP_PKEY_get_size(key->get()));
  SecretBytes out(len);
  if (ciphertext.empty() ||
      EVP_PKEY_decrypt(ctx.get(), out.data(), &len, ciphertext.data(), ciphertext.size()) != 1) {
    return std::unexpected(internal("Unspecified"));
  }
  out.truncate(len);
  return out;
}

CryptoResult<foundation::RsaGeneratedKey> rsa_generate_key_pair(unsigned bits) {
  detail::PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
  if (!key) return std::unexpected(internal("Unspecified"));
  detail::Pkcs8Ptr info(EVP_PKEY2PKCS8(key.get()));
  if (!info) return std::unexpected(internal("Unspecified"));
  unsigned char* der = nullptr;
  const int der_len = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  if (der_len <= 0) return std::unexpected(internal("Unspecified"));
  SecretBytes pkcs8(ByteView(der, static_cast<std::size_t>(der_len)));
  OPENSSL_clear_free(der, static_cast<std::size_t>(der_len));
  auto n = bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N);
  auto e = bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E);
  if (!n || !e || e->empty() || e->size() > 4) return std::unexpected(internal("Unspecified"));
  std::uint32_t exponent = 0;
  for (std::uint8_t b : *e) exponent = (exponent << 8) | b;
  return foundation::RsaGeneratedKey{std::move(pkcs8), std::move(*n), exponent};
}

std::shared_ptr<const foundation::RsaEncryptProvider> new_aws_lc_rsa_encrypt_provider() {
  return std::make_shared<const AwsLcRsaEncryptProvider>();
}

}  // namespace qnl_aws_lc_prov
