// The TPM digest service: every call asks the TPM; nothing is cached.

#include "locked.hpp"
#include "qnl_tpm/crypto_client.hpp"

namespace qnl_tpm_prov {

namespace {

using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::DigestAlgorithm;
using foundation::ProviderKind;

class TpmDigestProvider final : public foundation::DigestProvider {
 public:
  explicit TpmDigestProvider(TpmServiceRecord record) : record_(std::move(record)) {}

  foundation::Task<CryptoResult<std::set<DigestAlgorithm>>> supported_digests() const override {
    return detail::tpm_digest_set(record_, ProviderKind::Digest, "Failed to query TPM digest capabilities: ");
  }

  foundation::Task<CryptoResult<foundation::DigestValue>> digest(DigestAlgorithm algorithm,
                                                                 foundation::ByteView data) const override {
    TpmServiceRecord record = record_;
    auto guard = co_await detail::lock(*record, ProviderKind::Digest);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    auto bytes = co_await qnl_tpm::compute_hash(record->tpm, data, algorithm);
    guard->unlock();
    if (bytes) co_return foundation::DigestValue{algorithm, std::move(*bytes)};
    switch (bytes.error().kind) {
      case qnl_tpm::TpmDigestErrorKind::UnsupportedDigest:
        co_return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Digest, algorithm));
      case qnl_tpm::TpmDigestErrorKind::ResourceBusy:
        co_return std::unexpected(CryptoError::resource_busy(ProviderKind::Digest));
      case qnl_tpm::TpmDigestErrorKind::Other:
        break;
    }
    co_return std::unexpected(CryptoError::internal(ProviderKind::Digest, std::move(bytes.error().source)));
  }

 private:
  TpmServiceRecord record_;
};

}  // namespace

std::shared_ptr<const foundation::DigestProvider> new_tpm_digest_provider(TpmServiceRecord record) {
  return std::make_shared<TpmDigestProvider>(std::move(record));
}

}  // namespace qnl_tpm_prov
