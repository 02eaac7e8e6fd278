// Releasing loaded objects and reading their public areas.

#include "proxy_utils/log.hpp"
#include "qnl_tpm/error.hpp"
#include "worker_cmds/handlers.hpp"
#include <chrono>
#include <cstring>

#include "qnl_tpm/spki.hpp"
#include "worker_cmds/sessions.hpp"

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

// ---------------------------------------------------------------------------------------------
// Loading stored keys, external public keys, and ECDH.


namespace qnl_tpm::handlers {

TpmReply load_object(TpmWorkerState& state, KeyHandle parent, TpmObjectBlob& blob) {
  namespace log = proxy_utils::log;
  TLOG_TRACE(kCmdTarget, "Loading object under parent", log::field("parent", handle_hex(parent.value)));
  const auto start = std::chrono::steady_clock::now();
  struct WipeOnExit {
    TpmObjectBlob& blob;
    TPM2B_PRIVATE priv{};
    ~WipeOnExit() {
      secure_wipe(&priv, sizeof(priv));
      blob.out_private.release();
    }
  } guard{blob};
  if (blob.out_private.size() > sizeof(guard.priv.buffer)) return std::unexpected(qnl_error::Error(std::string(kWrongSizeText)));
  guard.priv.size = static_cast<UINT16>(blob.out_private.size());
  if (guard.priv.size != 0) std::memcpy(guard.priv.buffer, blob.out_private.data(), guard.priv.size);
  TPM2B_PUBLIC in_public{};
  in_public.publicArea = blob.out_public.value;

  TPM2B_AUTH empty{};
  if (TSS2_RC rc = Esys_TR_SetAuth(state.context, parent.value, &empty); rc != TSS2_RC_SUCCESS) {
    return std::unexpected(tss_error(rc));
  }
  auto session = start_encrypted_hmac_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  ESYS_TR object = ESYS_TR_NONE;
  TSS2_RC rc = Esys_Load(state.context, parent.value, *session, ESYS_TR_NONE, ESYS_TR_NONE, &guard.priv, &in_public, &object);
  flush_session(state, *session);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  state.track_created(object);
  TLOG_TRACE(kCmdTarget, "TPM2_Load completed", log::field("duration_ms", elapsed_ms(start)),
             log::field("handle", handle_hex(object)));
  return resp::ObjectLoaded{KeyHandle{object}};
}

TpmReply ecdh_zgen(TpmWorkerState& state, KeyHandle key, const TpmEccPoint& peer_point) {
  namespace log = proxy_utils::log;
  TLOG_DEBUG(kCmdTarget, "Performing TPM2_ECDH_ZGen", log::field("key_handle", handle_hex(key.value)));
  TPM2B_AUTH empty{};
  if (TSS2_RC rc = Esys_TR_SetAuth(state.context, key.value, &empty); rc != TSS2_RC_SUCCESS) {
    return std::unexpected(tss_error(rc));
  }
  auto session = start_encrypted_hmac_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  TPM2B_ECC_POINT in_point{};
  in_point.point = peer_point.value;
  EsysOut<TPM2B_ECC_POINT> out_point;
  TSS2_RC rc = Esys_ECDH_ZGen(state.context, key.value, *session, ESYS_TR_NONE, ESYS_TR_NONE, &in_point, out_point.out());
  flush_session(state, *session);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  TLOG_DEBUG(kCmdTarget, "ECDH operation completed successfully");
  return resp::EcdhPoint{TpmEccPoint(out_point->point)};
}

TpmReply load_external_public_from_spki(TpmWorkerState& state, std::span<const std::uint8_t> spki,
                                        TpmHashAlgorithm name_alg) {
  auto area = spki_to_tpm_public(spki, name_alg);
  if (!area) return std::unexpected(std::move(area.error()));
  TPM2B_PUBLIC in_public{};
  in_public.publicArea = area->value;
  ESYS_TR object = ESYS_TR_NONE;
  TSS2_RC rc = Esys_LoadExternal(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, nullptr, &in_public,
                                 ESYS_TR_RH_NULL, &object);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  state.track_created(object);
  return resp::ExternalLoaded{KeyHandle{object}};
}

}  // namespace qnl_tpm::handlers
