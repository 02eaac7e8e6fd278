#include "qnl_aws_lc_prov/verifier.hpp"

#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "blocking.hpp"
#include "qnl_aws_lc_prov/mldsa.hpp"
#include "ossl.hpp"
#include "signing_key.hpp"

namespace qnl_aws_lc_prov {

using foundation::ByteView;
using foundation::Bytes;
using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::DigestAlgorithm;
using foundation::ProviderKind;
using foundation::SigningAlgorithm;
using foundation::Task;

namespace {

enum class Padding { Pkcs1, Pss };
struct RsaCandidate {
  Padding padding;
  DigestAlgorithm hash;
  int min_bits;
};

std::vector<RsaCandidate> rsa_candidates(foundation::RsaKeySize size, DigestAlgorithm d) {
  using foundation::RsaKeySize;
  if (size == RsaKeySize::Rsa1024) {
    if (d == DigestAlgorithm::Sha256) return {{Padding::Pkcs1, d, 1024}};
    return {};
  }
  const bool ok = d == DigestAlgorithm::Sha256 || d == DigestAlgorithm::Sha384 ||
                  (d == DigestAlgorithm::Sha512 && size == RsaKeySize::Rsa4096);
  if (!ok) return {};
  return {{Padding::Pkcs1, d, 2048}, {Padding::Pss, d, 2048}};
}

// One DigestVerify with optional RSA padding settings.
bool digest_verify(EVP_PKEY* key, const EVP_MD* md, std::optional<Padding> padding, ByteView message, ByteView sig) {
  detail::MdCtxPtr ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), &pctx, EVP_MD_get0_name(md), nullptr, nullptr, key, nullptr) != 1) {
    return false;
  }
  if (padding == Padding::Pkcs1 && EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
  if (padding == Padding::Pss &&
      (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
       EVP_PKEY_CTX_set_rsa_mgf1_md(pctx, md) != 1 || EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1)) {
    return false;
  }
  return EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), message.data(), message.size()) == 1;
}

CryptoResult<void> verify_rsa(const foundation::RsaPublicKey& key, ByteView message, DigestAlgorithm digest,
                              ByteView sig) {
  auto candidates = rsa_candidates(key.size, digest);
  if (candidates.empty()) {
    return std::unexpected(CryptoError::unsupported_signature(
        ProviderKind::Verifier, "Unsupported RSA parameters: " + std::string(debug_name(key.size)) + " with digest " +
                                    std::string(debug_name(digest))));
  }
  for (const auto& c : candidates) {
    detail::PkeyPtr pkey = detail::rsa_public_key(key.n, key.e, c.min_bits);
    if (pkey && digest_verify(pkey.get(), detail::sha_md(c.hash), c.padding, message, sig)) return {};
  }
  return std::unexpected(
      CryptoError::verification_failed(ProviderKind::Verifier, "verification failed for RSA (both PKCS1 and PSS)"));
}

CryptoResult<void> verify_ecdsa(const foundation::EccPublicKey& key, ByteView message, DigestAlgorithm digest,
                                ByteView sig) {
  if (digest != DigestAlgorithm::Sha256 && digest != DigestAlgorithm::Sha384) {
    return std::unexpected(CryptoError::unsupported_signature(
        ProviderKind::Verifier, "Unsupported signature parameters: Ecc with digest " + std::string(to_string(digest))));
  }
  detail::PkeyPtr pkey = detail::ec_public_key(key.curve, foundation::ec_point_uncompressed(key));
  if (!pkey || !digest_verify(pkey.get(), detail::sha_md(digest), std::nullopt, message, sig)) {
    return std::unexpected(CryptoError::verification_failed(ProviderKind::Verifier, "Unspecified"));
  }
  return {};
}

// ML-DSA verification. The key and digest have been checked; this is where the ML-DSA verifier
// plugs in. Until then ML-DSA signatures are answered as unsupported.
CryptoResult<void> verify_mldsa(const foundation::PqcPublicKey& key, ByteView message, ByteView sig) {
  mldsa::ParameterSet set = key.algorithm == SigningAlgorithm::MlDsa44   ? mldsa::ParameterSet::MlDsa44
                            : key.algorithm == SigningAlgorithm::MlDsa65 ? mldsa::ParameterSet::MlDsa65
                                                                         : mldsa::ParameterSet::MlDsa87;
  // The reason of a refusal stays internal: callers see the one verification failure text.
  if (!mldsa::verify(set, key.key, message, sig)) {
    return std::unexpected(CryptoError::verification_failed(ProviderKind::Verifier, "Unspecified"));
  }
  return {};
}

CryptoResult<void> verify_pqc(const foundation::PqcPublicKey& key, ByteView message, DigestAlgorithm digest,
                              ByteView sig) {
  if (digest != DigestAlgorithm::None) {
    return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Verifier, digest));
  }
  if (key.algorithm != SigningAlgorithm::MlDsa44 && key.algorithm != SigningAlgorithm::MlDsa65 &&
      key.algorithm != SigningAlgorithm::MlDsa87) {
    return std::unexpected(CryptoError::unsupported_signature(
        ProviderKind::Verifier, "unsupported PQC signing algorithm: " + std::string(to_string(key.algorithm))));
  }
  return verify_mldsa(key, message, sig);
}

class AwsLcVerifierProvider final : public foundation::VerifierProvider {
 public:
  Task<std::set<SigningAlgorithm>> supported_algorithms() const override { co_return verifier_algorithms(); }

  Task<CryptoResult<void>> verify(const foundation::PublicKey& key, ByteView message, DigestAlgorithm digest,
                                  const foundation::Signature& signature) const override {
    // The task owns copies of everything it reads.
    return detail::run_blocking<void>(
        ProviderKind::Verifier, "Verification task failed: ",
        [key, msg = Bytes(message.begin(), message.end()), digest, sig = foundation::signature_to_der_bytes(signature)] {
          return verify_signature_bytes(key, msg, digest, sig);
        });
  }
};

// Signing.

CryptoError signer_internal(std::string message) { return CryptoError::internal(ProviderKind::Signer, std::move(message)); }

}  // namespace

const std::set<SigningAlgorithm>& verifier_algorithms() {
  static const std::set<SigningAlgorithm> kSet{
      SigningAlgorithm::RsaWithSha256,    SigningAlgorithm::RsaWithSha384,    SigningAlgorithm::RsaWithSha512,
      SigningAlgorithm::RsaPssWithSha256, SigningAlgorithm::RsaPssWithSha384, SigningAlgorithm::RsaPssWithSha512,
      SigningAlgorithm::EcdsaWithSha256,  SigningAlgorithm::EcdsaWithSha384,  SigningAlgorithm::MlDsa44,
      SigningAlgorithm::MlDsa65,          SigningAlgorithm::MlDsa87};
  return kSet;
}

CryptoResult<void> verify_signature_bytes(const foundation::PublicKey& key, ByteView message, DigestAlgorithm digest,
                                          ByteView signature) {
  if (const auto* rsa = std::get_if<foundation::RsaPublicKey>(&key)) return verify_rsa(*rsa, message, digest, signature);
  if (const auto* ec = std::get_if<foundation::EccPublicKey>(&key)) return verify_ecdsa(*ec, message, digest, signature);
  return verify_pqc(std::get<foundation::PqcPublicKey>(key), message, digest, signature);
}

CryptoResult<Bytes> sign_rsa(ByteView private_key_pkcs8, SigningAlgorithm algorithm, ByteView message) {
  auto key = detail::SigningKey::open_rsa(private_key_pkcs8, algorithm);
  if (!key) return std::unexpected(std::move(key.error()));
  return (*key)->sign(message);
}

CryptoResult<Bytes> sign_ecdsa(ByteView private_key_pkcs8, SigningAlgorithm algorithm, ByteView message) {
  auto key = detail::SigningKey::open_ecdsa(private_key_pkcs8, algorithm);
  if (!key) return std::unexpected(std::move(key.error()));
  return (*key)->sign(message);
}

qnl_error::Result<Bytes> sign_with_software_key(ByteView private_key_pkcs8, SigningAlgorithm algorithm,
                                                ByteView message) {
  CryptoResult<Bytes> r = std::unexpected(signer_internal("Unspecified"));
  switch (algorithm) {
    case SigningAlgorithm::EcdsaWithSha256:
    case SigningAlgorithm::EcdsaWithSha384: r = sign_ecdsa(private_key_pkcs8, algorithm, message); break;
    case SigningAlgorithm::RsaWithSha256:
    case SigningAlgorithm::RsaWithSha512: r = sign_rsa(private_key_pkcs8, algorithm, message); break;
    default: return qnl_error::fail("unsupported signing algorithm: " + std::string(to_string(algorithm)));
  }
  if (!r) return std::unexpected(qnl_error::Error::from(std::move(r.error())));
  return std::move(*r);
}

std::shared_ptr<const foundation::VerifierProvider> new_aws_lc_verifier_provider() {
  return std::make_shared<const AwsLcVerifierProvider>();
}

}  // namespace qnl_aws_lc_prov
