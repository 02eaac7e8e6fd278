#include "qnl_aws_lc_prov/digest.hpp"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

#include "blocking.hpp"
#include "ossl.hpp"

namespace qnl_aws_lc_prov {

using foundation::ByteView;
using foundation::Bytes;
using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::DigestAlgorithm;
using foundation::DigestValue;
using foundation::ProviderKind;
using foundation::Task;

namespace {

const std::set<DigestAlgorithm> kDigests{DigestAlgorithm::Sha1, DigestAlgorithm::Sha224, DigestAlgorithm::Sha256,
                                         DigestAlgorithm::Sha384, DigestAlgorithm::Sha512};
const std::set<DigestAlgorithm> kHmacDigests{DigestAlgorithm::Sha256, DigestAlgorithm::Sha384,
                                             DigestAlgorithm::Sha512};

CryptoError digest_fault(const char* what) { return CryptoError::internal(ProviderKind::Digest, what); }

class AwsLcDigestProvider final : public foundation::DigestProvider {
 public:
  Task<CryptoResult<std::set<DigestAlgorithm>>> supported_digests() const override { co_return kDigests; }

  Task<CryptoResult<DigestValue>> digest(DigestAlgorithm algorithm, ByteView data) const override {
    const EVP_MD* md = kDigests.contains(algorithm) ? detail::sha_md(algorithm) : nullptr;
    if (!md) co_return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Digest, algorithm));
    detail::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) co_return std::unexpected(digest_fault("digest init failed"));
    while (!data.empty()) {
      const std::size_t n = std::min(kDigestChunkSize, data.size());
      if (EVP_DigestUpdate(ctx.get(), data.data(), n) != 1) co_return std::unexpected(digest_fault("digest update failed"));
      data = data.subspan(n);
      // Let other ready tasks run before the next chunk.
      co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    }
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) co_return std::unexpected(digest_fault("EVP_DigestFinal failed"));
    out.resize(len);
    co_return DigestValue{algorithm, std::move(out)};
  }
};

class AwsLcHmacProvider final : public foundation::HmacProvider {
 public:
  Task<CryptoResult<std::set<DigestAlgorithm>>> supported_digests() const override { co_return kHmacDigests; }

  Task<CryptoResult<Bytes>> hmac(DigestAlgorithm hash, ByteView key, std::span<const ByteView> pieces) const override {
    co_return hmac_bytes(hash, key, pieces);
  }
};

class AwsLcRandomProvider final : public foundation::RandomProvider {
 public:
  Task<CryptoResult<void>> fill_random(std::span<std::uint8_t> out) const override {
    const std::size_t n = out.size();
    auto work = [n]() -> CryptoResult<foundation::SecretBytes> {
      foundation::SecretBytes buf(n);
      if (auto r = random_fill(buf.mut_view()); !r) return std::unexpected(std::move(r.error()));
      return buf;
    };
    auto filled = co_await detail::run_blocking<foundation::SecretBytes>(ProviderKind::Random, "Random task failed: ",
                                                                         std::move(work));
    if (!filled) co_return std::unexpected(std::move(filled.error()));
    std::copy(filled->data(), filled->data() + filled->size(), out.begin());
    co_return CryptoResult<void>{};
  }
};

}  // namespace

CryptoResult<DigestValue> digest_bytes(DigestAlgorithm algorithm, ByteView data) {
  const EVP_MD* md = kDigests.contains(algorithm) ? detail::sha_md(algorithm) : nullptr;
  if (!md) return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Digest, algorithm));
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) {
    return std::unexpected(digest_fault("EVP_DigestFinal failed"));
  }
  out.resize(len);
  return DigestValue{algorithm, std::move(out)};
}

CryptoResult<Bytes> hmac_bytes(DigestAlgorithm hash, ByteView key, std::span<const ByteView> pieces) {
  const EVP_MD* md = kHmacDigests.contains(hash) ? detail::sha_md(hash) : nullptr;
  if (!md) return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Hmac, hash));
  if (key.size() > INT_MAX) return std::unexpected(CryptoError::internal(ProviderKind::Hmac, "Unable to create HmacContext"));
  std::size_t total = 0;
  for (ByteView p : pieces) total += p.size();
  // The pieces are joined into one buffer and authenticated in one pass; the buffer may hold
  // secret material, so it is wiped afterwards.
  foundation::SecretBytes joined(total);
  std::size_t at = 0;
  for (ByteView p : pieces) {
    std::copy(p.begin(), p.end(), joined.data() + at);
    at += p.size();
  }
  Bytes tag(EVP_MAX_MD_SIZE);
  unsigned len = 0;
  static const std::uint8_t kEmpty = 0;
  if (!HMAC(md, key.empty() ? &kEmpty : key.data(), static_cast<int>(key.size()), joined.empty() ? &kEmpty : joined.data(),
            joined.size(), tag.data(), &len)) {
    return std::unexpected(CryptoError::internal(ProviderKind::Hmac, "HMAC_Final failed"));
  }
  tag.resize(len);
  return tag;
}

CryptoResult<void> random_fill(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const std::size_t n = std::min<std::size_t>(out.size(), INT_MAX);
    if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
      return std::unexpected(CryptoError::internal(ProviderKind::Random, "Unspecified"));
    }
    out = out.subspan(n);
  }
  return {};
}

std::shared_ptr<const foundation::DigestProvider> new_aws_lc_digest_provider() {
  return std::make_shared<const AwsLcDigestProvider>();
}
std::shared_ptr<const foundation::HmacProvider> new_aws_lc_hmac_provider() {
  return std::make_shared<const AwsLcHmacProvider>();
}
std::shared_ptr<const foundation::RandomProvider> new_aws_lc_random_provider() {
  return std::make_shared<const AwsLcRandomProvider>();
}

}  // namespace qnl_aws_lc_prov
