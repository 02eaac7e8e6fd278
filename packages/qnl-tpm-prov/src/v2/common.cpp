#include "common.hpp"

#include "qnl_tpm/spki.hpp"

namespace qnl_tpm_prov::v2 {

Task<KeyProviderResult<qnl_runtime::AsyncMutex::Guard>> lock_tpm(TpmService& service) {
  auto guard = co_await service.mutex.lock();
  if (!guard) co_return std::unexpected(KeyProviderError::resource_busy("TPM wait cancelled"));
  co_return std::move(*guard);
}

Task<void> flush_quietly(const qnl_tpm::TpmContextHandle& tpm, qnl_tpm::KeyHandle handle) {
  (void)co_await qnl_tpm::flush_object(tpm, handle);
}

KeyProviderResult<PublicKeyOf> public_key_of(const TPMT_PUBLIC& public_area) {
  auto spki = qnl_tpm::tpm_public_to_spki(public_area);
  if (!spki) return std::unexpected(KeyProviderError::internal(std::move(spki.error())));
  auto key = foundation::public_key_from_spki_der(spki->der);
  if (!key) return std::unexpected(KeyProviderError::internal(foundation::to_string(key.error())));
  return PublicKeyOf{std::move(spki->der), std::move(*key)};
}

}  // namespace qnl_tpm_prov::v2
