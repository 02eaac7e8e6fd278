// The TPM HMAC service: HMAC-SHA-256/384/512 under a key given on every call, loaded into the TPM
// for that one computation.

#include "locked.hpp"
#include "qnl_tpm/crypto_client.hpp"
#include "qnl_tpm_prov/errors.hpp"

namespace qnl_tpm_prov {

namespace {

using foundation::CryptoError;
using foundation::CryptoResult;
using foundation::DigestAlgorithm;
using foundation::ProviderKind;

bool hmac_digest(DigestAlgorithm d) {
  return d == DigestAlgorithm::Sha256 || d == DigestAlgorithm::Sha384 || d == DigestAlgorithm::Sha512;
}

CryptoError hmac_internal(qnl_error::Error source) {
  return CryptoError::internal(ProviderKind::Hmac, qnl_error::Error::from(TpmHmacError{TpmErrorKind::Other, std::move(source)}));
}

class TpmHmacProvider final : public foundation::HmacProvider {
 public:
  explicit TpmHmacProvider(TpmServiceRecord record) : record_(std::move(record)) {}

  foundation::Task<CryptoResult<std::set<DigestAlgorithm>>> supported_digests() const override {
    std::string prefix = "Failed to query TPM digest capabilities for HMAC: ";
    TpmServiceRecord record = record_;
    auto set = co_await detail::tpm_digest_set(std::move(record), ProviderKind::Hmac, std::move(prefix));
    if (!set) co_return std::unexpected(std::move(set.error()));
    std::erase_if(*set, [](DigestAlgorithm d) { return !hmac_digest(d); });
    co_return std::move(*set);
  }

  foundation::Task<CryptoResult<foundation::Bytes>> hmac(DigestAlgorithm algorithm, foundation::ByteView key,
                                                         std::span<const foundation::ByteView> pieces) const override {
    if (!hmac_digest(algorithm)) co_return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Hmac, algorithm));
    TpmServiceRecord record = record_;
    auto guard = co_await detail::lock(*record, ProviderKind::Hmac);
    if (!guard) co_return std::unexpected(std::move(guard.error()));
    std::vector<foundation::Bytes> parts;
    parts.reserve(pieces.size());
    for (auto p : pieces) parts.emplace_back(p.begin(), p.end());
    qnl_tpm::TpmWorkerCommand command = qnl_tpm::cmd::ComputeHmac{foundation::SecretBytes(key), std::move(parts), algorithm};
    auto reply = co_await qnl_tpm::call(record->tpm, std::move(command));
    if (reply) {
      if (auto* mac = std::get_if<qnl_tpm::resp::HmacBytes>(&*reply)) co_return std::move(mac->value);
      co_return std::unexpected(hmac_internal(qnl_tpm::unexpected_response("Unexpected worker response for ComputeHmac: ", *reply)));
    }
    switch (classify_tpm_key_error(reply.error())) {
      case TpmErrorKind::UnsupportedConfig:
        co_return std::unexpected(CryptoError::unsupported_digest(ProviderKind::Hmac, algorithm));
      case TpmErrorKind::ResourceBusy:
        co_return std::unexpected(CryptoError::resource_busy(ProviderKind::Hmac));
      case TpmErrorKind::Other:
        break;
    }
    co_return std::unexpected(hmac_internal(std::move(reply.error())));
  }

 private:
  TpmServiceRecord record_;
};

}  // namespace

std::shared_ptr<const foundation::HmacProvider> new_tpm_hmac_provider(TpmServiceRecord record) {
  return std::make_shared<TpmHmacProvider>(std::move(record));
}

}  // namespace qnl_tpm_prov
