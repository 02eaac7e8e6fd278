#include "qnl_aws_lc_prov/digest_stream.hpp"

#include <openssl/evp.h>

#include "ossl.hpp"

namespace qnl_aws_lc_prov {

using foundation::CryptoError;
using foundation::ProviderKind;

struct DigestStream::State {
  foundation::DigestAlgorithm algorithm;
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

DigestStream::DigestStream(std::unique_ptr<State> s) : s_(std::move(s)) {}
DigestStream::DigestStream(DigestStream&&) noexcept = default;
DigestStream& DigestStream::operator=(DigestStream&&) noexcept = default;
DigestStream::~DigestStream() = default;

foundation::CryptoResult<DigestStream> DigestStream::start(foundation::DigestAlgorithm algorithm) {
  using foundation::DigestAlgorithm;
  bool supported = algorithm == DigestAlgorithm::Sha1 || algorithm == DigestAlgorithm::Sha224 ||
                   algorithm == DigestAlgorithm::Sha256 || algorithm == DigestAlgorithm::Sha384 ||
                   algorithm == DigestAlgorithm::Sha512;
  const EVP_MD* md = supported ? detail::sha_md(algorithm) : nullptr;
  if (!md) return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Digest, algorithm));
  auto s = std::make_unique<State>();
  s->algorithm = algorithm;
  s->ctx = EVP_MD_CTX_new();
  if (!s->ctx || EVP_DigestInit_ex(s->ctx, md, nullptr) != 1)
    return std::unexpected(CryptoError::internal(ProviderKind::Digest, "digest init failed"));
  return DigestStream(std::move(s));
}

foundation::CryptoResult<void> DigestStream::update(foundation::ByteView piece) {
  if (!piece.empty() && EVP_DigestUpdate(s_->ctx, piece.data(), piece.size()) != 1)
    return std::unexpected(CryptoError::internal(ProviderKind::Digest, "digest update failed"));
  return {};
}

foundation::CryptoResult<foundation::DigestValue> DigestStream::finish() && {
  foundation::Bytes out(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  if (EVP_DigestFinal_ex(s_->ctx, out.data(), &len) != 1)
    return std::unexpected(CryptoError::internal(ProviderKind::Digest, "EVP_DigestFinal failed"));
  out.resize(len);
  return foundation::DigestValue{s_->algorithm, std::move(out)};
}

}  // namespace qnl_aws_lc_prov
