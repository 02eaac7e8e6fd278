#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <stdexcept>

#include "brevane_testing/pebble.hpp"

namespace brevane_testing {

struct SoftwareSigner::Key {
  EVP_PKEY* pkey = nullptr;
  ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

std::size_t coordinate_size(brevane::JwsAlgorithm a) { return a == brevane::JwsAlgorithm::Es384 ? 48 : 32; }
const EVP_MD* digest_of(brevane::JwsAlgorithm a) { return a == brevane::JwsAlgorithm::Es384 ? EVP_sha384() : EVP_sha256(); }

std::string coordinate(EVP_PKEY* pkey, const char* name, std::size_t size) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) throw std::runtime_error("EC public key coordinate");
  brevane::Bytes out(size);
  BN_bn2binpad(bn, out.data(), static_cast<int>(size));
  BN_free(bn);
  return qnl_wire::base64url_encode(out);
}

}  // namespace

SoftwareSigner::~SoftwareSigner() = default;

std::shared_ptr<SoftwareSigner> SoftwareSigner::generate(brevane::JwsAlgorithm algorithm) {
  const bool p384 = algorithm == brevane::JwsAlgorithm::Es384;
  std::shared_ptr<SoftwareSigner> s(new SoftwareSigner());
  s->algorithm_ = algorithm;
  s->key_ = std::make_unique<Key>();
  s->key_->pkey = EVP_EC_gen(p384 ? "P-384" : "P-256");
  if (!s->key_->pkey) throw std::runtime_error("EC key generation failed");
  const std::size_t n = coordinate_size(algorithm);
  s->jwk_ = brevane::AcmeJwk{algorithm,
                             p384 ? "P-384" : "P-256",
                             "EC",
                             "sig",
                             coordinate(s->key_->pkey, OSSL_PKEY_PARAM_EC_PUB_X, n),
                             coordinate(s->key_->pkey, OSSL_PKEY_PARAM_EC_PUB_Y, n)};
  return s;
}

brevane::ProtectedHeader SoftwareSigner::protected_header(std::optional<std::string> nonce, std::string url) const {
  return brevane::ProtectedHeader::with_jwk(algorithm_, jwk_, std::move(nonce), std::move(url));
}

brevane::Task<brevane::AcmeResult<brevane::Bytes>> SoftwareSigner::sign(brevane::Bytes input) const {
  ++count_;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  brevane::Bytes der;
  bool ok = EVP_DigestSignInit(ctx, nullptr, digest_of(algorithm_), nullptr, key_->pkey) == 1 &&
            EVP_DigestSign(ctx, nullptr, &len, input.data(), input.size()) == 1;
  if (ok) {
    der.resize(len);
    ok = EVP_DigestSign(ctx, der.data(), &len, input.data(), input.size()) == 1;
    der.resize(len);
  }
  EVP_MD_CTX_free(ctx);
  if (!ok) co_return std::unexpected(brevane::AcmeError(brevane::AcmeError::Simple::Crypto));
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
  if (!sig) co_return std::unexpected(brevane::AcmeError(brevane::AcmeError::Simple::Crypto));
  const std::size_t n = coordinate_size(algorithm_);
  brevane::Bytes raw(2 * n);
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), static_cast<int>(n));
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + n, static_cast<int>(n));
  ECDSA_SIG_free(sig);
  co_return raw;
}

bool SoftwareSigner::verify(const brevane::Bytes& input, const brevane::Bytes& signature) const {
  const std::size_t n = coordinate_size(algorithm_);
  if (signature.size() != 2 * n) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(signature.data(), static_cast<int>(n), nullptr),
                 BN_bin2bn(signature.data() + n, static_cast<int>(n), nullptr));
  unsigned char* der = nullptr;
  int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = der_len > 0 && EVP_DigestVerifyInit(ctx, nullptr, digest_of(algorithm_), nullptr, key_->pkey) == 1 &&
            EVP_DigestVerify(ctx, der, static_cast<std::size_t>(der_len), input.data(), input.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  return ok;
}

}  // namespace brevane_testing
