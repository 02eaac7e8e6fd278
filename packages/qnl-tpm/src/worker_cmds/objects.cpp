// Releasing loaded objects and reading their public areas.

#include "proxy_utils/log.hpp"
#include "qnl_tpm/error.hpp"
#include "worker_cmds/handlers.hpp"

namespace qnl_tpm::handlers {

TpmReply flush_object(TpmWorkerState& state, KeyHandle handle) {
  TPM2_HANDLE tpm_handle = 0;
  TSS2_RC rc = Esys_TR_GetTpmHandle(state.context, handle.value, &tpm_handle);
  if (rc == TSS2_RC_SUCCESS && (tpm_handle >> TPM2_HR_SHIFT) == TPM2_HT_PERSISTENT) {
    // A persistent object stays in the TPM: removing it takes an eviction.
    TLOG_TRACE("qnl_tpm::tpm::worker::worker_cmds", "Skipping flush of persistent handle",
               proxy_utils::log::field("handle", handle_hex(tpm_handle)));
    return resp::Flushed{};
  }
  rc = Esys_FlushContext(state.context, handle.value);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  state.forget(handle.value);
  return resp::Flushed{};
}

TpmReply read_public_name(TpmWorkerState& state, KeyHandle handle) {
  TPM2B_PUBLIC* out_public = nullptr;
  TPM2B_NAME* name = nullptr;
  TPM2B_NAME* qualified = nullptr;
  TSS2_RC rc = Esys_ReadPublic(state.context, handle.value, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &out_public,
                               &name, &qualified);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  resp::ReadPublicName out{TpmPublic(out_public->publicArea), TpmName(*name)};
  secure_wipe(out_public, sizeof(*out_public));
  Esys_Free(out_public);
  Esys_Free(name);
  Esys_Free(qualified);
  return out;
}

}  // namespace qnl_tpm::handlers
