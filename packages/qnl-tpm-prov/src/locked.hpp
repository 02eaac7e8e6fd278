#pragma once
// The mutex of a service record, taken for one call.

#include "foundation/crypto_error.hpp"
#include "qnl_tpm/crypto_client.hpp"
#include "qnl_tpm_prov/service.hpp"

namespace qnl_tpm_prov::detail {

// The guard, or the error a call whose wait was cancelled ends with.
inline qnl_runtime::Task<foundation::CryptoResult<qnl_runtime::AsyncMutex::Guard>> lock(TpmService& service,
                                                                                        foundation::ProviderKind kind) {
  auto guard = co_await service.mutex.lock();
  if (!guard) co_return std::unexpected(foundation::CryptoError::internal(kind, std::string("TPM service wait cancelled")));
  co_return std::move(*guard);
}

// The TPM's digest set, asked under the service's mutex; a failure is Internal with `prefix` and
// the failure's message.
inline qnl_runtime::Task<foundation::CryptoResult<std::set<foundation::DigestAlgorithm>>> tpm_digest_set(
    TpmServiceRecord record, foundation::ProviderKind kind, std::string prefix) {
  auto guard = co_await lock(*record, kind);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto set = co_await qnl_tpm::get_supported_digest_algorithms(record->tpm);
  guard->unlock();
  if (!set) co_return std::unexpected(foundation::CryptoError::internal(kind, prefix + set.error().message()));
  co_return std::move(*set);
}

}  // namespace qnl_tpm_prov::detail
