// Persistent objects: is a slot usable as the storage root key, eviction, and the list of
// persistent handles.

#include <fmt/format.h>

#include <chrono>

#include "proxy_utils/log.hpp"
#include "qnl_tpm/error.hpp"
#include "worker_cmds/handlers.hpp"
#include "worker_cmds/sessions.hpp"

namespace qnl_tpm::handlers {

namespace log = proxy_utils::log;

namespace {
// The ways the attributes differ from a storage root key's, joined by ", "; empty when none.
std::string srk_profile_conflicts(TPMA_OBJECT a) {
  std::vector<std::string_view> out;
  if ((a & TPMA_OBJECT_RESTRICTED) == 0) out.push_back("restricted=false");
  if ((a & TPMA_OBJECT_DECRYPT) == 0) out.push_back("decrypt=false");
  if ((a & TPMA_OBJECT_SIGN_ENCRYPT) != 0) out.push_back("sign=true");
  if ((a & TPMA_OBJECT_FIXEDTPM) == 0) out.push_back("fixedTPM=false");
  if ((a & TPMA_OBJECT_FIXEDPARENT) == 0) out.push_back("fixedParent=false");
  std::string joined;
  for (auto s : out) {
    if (!joined.empty()) joined += ", ";
    joined += s;
  }
  return joined;
}
}  // namespace

TpmReply check_persistent(TpmWorkerState& state, std::uint32_t handle) {
  log::SpanGuard span("check_persistent", {log::field("handle", handle_hex(handle))});
  TLOG_DEBUG(kCmdTarget, "Checking if persistent handle exists", log::field("handle", handle_hex(handle)));
  if (auto ok = check_persistent_range(handle); !ok) return std::unexpected(std::move(ok.error()));
  ESYS_TR object = ESYS_TR_NONE;
  TSS2_RC rc = Esys_TR_FromTPMPublic(state.context, handle, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &object);
  if (rc != TSS2_RC_SUCCESS) {
    auto e = tss_error(rc);
    TLOG_DEBUG(kCmdTarget, "Persistent handle not found", log::field("handle", handle_hex(handle)), log::error(e.message()));
    return resp::PersistentNotFound{qnl_error::Error("Persistent handle not found: " + e.message())};
  }
  state.track_opened(object);
  EsysOut<TPM2B_PUBLIC> out_public;
  EsysOut<TPM2B_NAME> name;
  EsysOut<TPM2B_NAME> qualified;
  rc = Esys_ReadPublic(state.context, object, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, out_public.out(), name.out(),
                       qualified.out());
  if (rc != TSS2_RC_SUCCESS) {
    auto e = tss_error(rc);
    TLOG_WARN(kCmdTarget, "Handle exists but not readable", log::field("handle", handle_hex(handle)), log::error(e.message()));
    return resp::PersistentNotFound{qnl_error::Error("Handle exists but not readable: " + e.message())};
  }
  const std::string conflict = srk_profile_conflicts(out_public->publicArea.objectAttributes);
  if (!conflict.empty()) {
    TLOG_WARN(kCmdTarget, "Persistent handle occupied by non-SRK key; will not use as SRK parent",
              log::field("handle", handle_hex(handle)), log::field("conflict", conflict));
    return resp::SrkSlotConflict{KeyHandle{object}, conflict};
  }
  TLOG_INFO(kCmdTarget, "Persistent SRK exists and is valid", log::field("handle", handle_hex(handle)));
  return resp::PersistentExists{KeyHandle{object}, TpmPublic(out_public->publicArea), TpmName(*name.p)};
}

TpmReply evict_persistent(TpmWorkerState& state, std::uint32_t handle) {
  log::SpanGuard span("evict_persistent", {log::field("handle", handle_hex(handle))});
  TLOG_INFO(kCmdTarget, "Evicting persistent handle", log::field("handle", handle_hex(handle)));
  if (auto ok = check_persistent_range(handle); !ok) return std::unexpected(std::move(ok.error()));
  const auto start = std::chrono::steady_clock::now();
  ESYS_TR object = ESYS_TR_NONE;
  TSS2_RC rc = Esys_TR_FromTPMPublic(state.context, handle, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &object);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  state.track_opened(object);
  TPM2B_AUTH empty{};
  if (rc = Esys_TR_SetAuth(state.context, ESYS_TR_RH_OWNER, &empty); rc != TSS2_RC_SUCCESS) {
    return std::unexpected(tss_error(rc));
  }
  auto session = start_encrypted_hmac_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  ESYS_TR none = ESYS_TR_NONE;
  rc = Esys_EvictControl(state.context, ESYS_TR_RH_OWNER, object, *session, ESYS_TR_NONE, ESYS_TR_NONE, handle, &none);
  flush_session(state, *session);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  // The stack dropped the object's resource with the object.
  state.forget(object);
  TLOG_INFO(kCmdTarget, "Persistent handle successfully evicted", log::field("handle", handle_hex(handle)),
            log::field("duration_ms", elapsed_ms(start)));
  return resp::Flushed{};
}

TpmReply list_persistent_handles(TpmWorkerState& state) {
  log::SpanGuard span("list_persistent_handles");
  TLOG_DEBUG(kCmdTarget, "Querying TPM for persistent handles");
  TPMI_YES_NO more = TPM2_NO;
  TPMS_CAPABILITY_DATA* data = nullptr;
  TSS2_RC rc = Esys_GetCapability(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_HANDLES,
                                  TPM2_PERSISTENT_FIRST, 0xFFFFFFFFu, &more, &data);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  resp::PersistentHandles out;
  if (data->capability == TPM2_CAP_HANDLES) {
    const auto& list = data->data.handles;
    for (std::uint32_t i = 0; i < list.count && i < TPM2_MAX_CAP_HANDLES; ++i) {
      if ((list.handle[i] >> TPM2_HR_SHIFT) == TPM2_HT_PERSISTENT) out.value.push_back(list.handle[i]);
    }
    TLOG_INFO(kCmdTarget, "Found persistent handles", log::field("count", out.value.size()));
  } else {
    TLOG_WARN(kCmdTarget, "Unexpected capability data format");
  }
  Esys_Free(data);
  return out;
}

}  // namespace qnl_tpm::handlers
