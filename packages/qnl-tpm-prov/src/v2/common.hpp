#pragma once
// What the operations of the second-generation provider share: the log target, the TPM mutex,
// quiet flushes, and the public key of a TPM public area.

#include <optional>
#include <string_view>

#include "foundation/key_provider.hpp"
#include "qnl_tpm/worker.hpp"
#include "qnl_tpm_prov/service.hpp"

namespace qnl_tpm_prov::v2 {

inline constexpr std::string_view kTarget = "qnl_tpm_prov::key_provider_v2";

using foundation::KeyProviderError;
using foundation::KeyProviderResult;
using foundation::Task;

// The mutex guard; a wait abandoned by cancellation ends the operation as ResourceBusy.
Task<KeyProviderResult<qnl_runtime::AsyncMutex::Guard>> lock_tpm(TpmService& service);

// FlushObject with its failure ignored (the worker leaves persistent handles in place).
Task<void> flush_quietly(const qnl_tpm::TpmContextHandle& tpm, qnl_tpm::KeyHandle handle);

// The DER SubjectPublicKeyInfo of a TPM public area and the public key it holds; Internal with the
// failure's text.
struct PublicKeyOf {
  foundation::Bytes spki;
  foundation::PublicKey key;
};
KeyProviderResult<PublicKeyOf> public_key_of(const TPMT_PUBLIC& public_area);

}  // namespace qnl_tpm_prov::v2
