// Storage primary keys: created transient, or created and copied to a persistent handle.

#include <fmt/format.h>

#include <chrono>

#include "proxy_utils/log.hpp"
#include "qnl_tpm/diagnostic.hpp"
#include "qnl_tpm/error.hpp"
#include "worker_cmds/handlers.hpp"
#include "worker_cmds/sessions.hpp"

namespace qnl_tpm::handlers {

namespace log = proxy_utils::log;

namespace {

ESYS_TR hierarchy_handle(TpmHierarchy h) {
  switch (h) {
    case TpmHierarchy::Owner:
      return ESYS_TR_RH_OWNER;
    case TpmHierarchy::Platform:
      return ESYS_TR_RH_PLATFORM;
    case TpmHierarchy::Endorsement:
      return ESYS_TR_RH_ENDORSEMENT;
    case TpmHierarchy::Null:
      break;
  }
  return ESYS_TR_RH_NULL;
}

std::string diag(const auto& v) { return diagnostic(v); }

}  // namespace

qnl_error::Result<void> check_persistent_range(std::uint32_t handle) {
  if ((handle >> TPM2_HR_SHIFT) == TPM2_HT_PERSISTENT) return {};
  return std::unexpected(qnl_error::Error(
      fmt::format("Invalid persistent handle {}: handle type 0x{:02x} is not the persistent type 0x81", handle_hex(handle),
                  handle >> TPM2_HR_SHIFT)));
}

bool is_endorsement_handle(std::uint32_t handle) { return (handle & 0xFFFF0000u) == 0x81010000u; }

qnl_error::Result<TPMT_PUBLIC> storage_primary_template(TpmStorageKind kind, TpmHashAlgorithm name_alg) {
  TPMT_PUBLIC t{};
  t.nameAlg = tpm_alg_id(name_alg);
  t.objectAttributes = 0x00030472;
  t.authPolicy.size = 0;
  if (kind == TpmStorageKind::Ecc) {
    t.type = TPM2_ALG_ECC;
    auto& d = t.parameters.eccDetail;
    d.symmetric.algorithm = TPM2_ALG_AES;
    d.symmetric.keyBits.aes = 128;
    d.symmetric.mode.aes = TPM2_ALG_CFB;
    d.scheme.scheme = TPM2_ALG_NULL;
    d.curveID = TPM2_ECC_NIST_P256;
    d.kdf.scheme = TPM2_ALG_NULL;
    t.unique.ecc.x.size = 0;
    t.unique.ecc.y.size = 0;
  } else {
    t.type = TPM2_ALG_RSA;
    auto& d = t.parameters.rsaDetail;
    d.symmetric.algorithm = TPM2_ALG_AES;
    d.symmetric.keyBits.aes = 128;
    d.symmetric.mode.aes = TPM2_ALG_CFB;
    d.scheme.scheme = TPM2_ALG_NULL;
    d.keyBits = 2048;
    d.exponent = 0;
    t.unique.rsa.size = 0;
  }
  return t;
}

TpmReply create_transient_primary(TpmWorkerState& state, const TpmPrimaryParams& params) {
  TLOG_DEBUG(kCmdTarget, "Building storage primary public template", log::field("hierarchy", diag(params.hierarchy)),
             log::field("storage_kind", diag(params.storage_kind)), log::field("name_alg", debug_name(params.name_alg)));
  auto name_alg = to_tpm_hash_algorithm(params.name_alg);
  if (!name_alg) return std::unexpected(qnl_error::Error(name_alg.error()));
  auto tmpl = storage_primary_template(params.storage_kind, *name_alg);
  if (!tmpl) return std::unexpected(std::move(tmpl.error()));

  TLOG_TRACE(kCmdTarget, "Setting TPM hierarchy auth");
  const ESYS_TR hierarchy = hierarchy_handle(params.hierarchy);
  TPM2B_AUTH empty{};
  if (TSS2_RC rc = Esys_TR_SetAuth(state.context, hierarchy, &empty); rc != TSS2_RC_SUCCESS) {
    return std::unexpected(tss_error(rc));
  }
  TLOG_TRACE(kCmdTarget, "Configuring HMAC session for primary creation");
  auto session = start_hmac_auth_session(state);
  if (!session) return std::unexpected(std::move(session.error()));

  TPM2B_SENSITIVE_CREATE sensitive{};
  TPM2B_PUBLIC in_public{};
  in_public.publicArea = *tmpl;
  TPM2B_DATA outside{};
  TPML_PCR_SELECTION pcrs{};
  ESYS_TR object = ESYS_TR_NONE;
  EsysOut<TPM2B_PUBLIC> out_public;
  EsysOut<TPM2B_CREATION_DATA> creation_data;
  EsysOut<TPM2B_DIGEST> creation_hash;
  EsysOut<TPMT_TK_CREATION> creation_ticket;
  TLOG_DEBUG(kCmdTarget, "Calling TPM2_CreatePrimary (this may take time)");
  const auto start = std::chrono::steady_clock::now();
  TSS2_RC rc = Esys_CreatePrimary(state.context, hierarchy, *session, ESYS_TR_NONE, ESYS_TR_NONE, &sensitive,
                                  &in_public, &outside, &pcrs, &object, out_public.out(), creation_data.out(),
                                  creation_hash.out(), creation_ticket.out());
  flush_session(state, *session);
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  state.track_created(object);
  TLOG_INFO(kCmdTarget, "TPM2_CreatePrimary completed", log::field("duration_ms", elapsed_ms(start)));

  TLOG_TRACE(kCmdTarget, "Reading public area and name", log::field("handle", handle_hex(object)));
  EsysOut<TPM2B_PUBLIC> read_public;
  EsysOut<TPM2B_NAME> name;
  EsysOut<TPM2B_NAME> qualified;
  rc = Esys_ReadPublic(state.context, object, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, read_public.out(), name.out(),
                       qualified.out());
  if (rc != TSS2_RC_SUCCESS) {
    // Nobody would hold the new primary's handle: it is released here.
    (void)Esys_FlushContext(state.context, object);
    state.forget(object);
    return std::unexpected(tss_error(rc));
  }
  TLOG_DEBUG(kCmdTarget, "Primary key created successfully");
  return resp::PrimaryCreated{
      TpmPrimary{KeyHandle{object}, TpmPublic(read_public->publicArea), TpmName(*name.p), params.name_alg}};
}

TpmReply create_and_persist_primary(TpmWorkerState& state, const TpmPrimaryParams& params,
                                    std::uint32_t persistent_handle) {
  log::SpanGuard span("create_and_persist_primary",
                      {log::field("params", diag(params)), log::field("persistent_handle", handle_hex(persistent_handle))});
  TLOG_INFO(kCmdTarget, "Creating and persisting primary key", log::field("persistent_handle", handle_hex(persistent_handle)),
            log::field("hierarchy", diag(params.hierarchy)));
  // Checked before anything is created: nothing is left behind by a refused handle.
  if (auto ok = check_persistent_range(persistent_handle); !ok) return std::unexpected(std::move(ok.error()));
  if (is_endorsement_handle(persistent_handle)) {
    return std::unexpected(qnl_error::Error(fmt::format(
        "Refusing to persist a storage primary at {}: the handle is reserved for endorsement keys",
        handle_hex(persistent_handle))));
  }
  auto created = create_transient_primary(state, params);
  if (!created) return created;
  auto* primary = std::get_if<resp::PrimaryCreated>(&*created);
  if (primary == nullptr) return std::unexpected(qnl_error::Error("Unexpected response from create_primary"));
  const ESYS_TR transient = primary->value.handle.value;

  TLOG_DEBUG(kCmdTarget, "Persisting primary key via evict_control", log::field("transient", handle_hex(transient)),
             log::field("persistent", handle_hex(persistent_handle)));
  // A primary of the platform hierarchy is persisted with the platform's authorization, every
  // other with the owner's.
  const ESYS_TR auth = params.hierarchy == TpmHierarchy::Platform ? ESYS_TR_RH_PLATFORM : ESYS_TR_RH_OWNER;
  auto release_transient = [&] {
    (void)Esys_FlushContext(state.context, transient);
    state.forget(transient);
  };
  TPM2B_AUTH empty{};
  if (TSS2_RC rc = Esys_TR_SetAuth(state.context, auth, &empty); rc != TSS2_RC_SUCCESS) {
    release_transient();
    return std::unexpected(tss_error(rc));
  }
  auto session = start_encrypted_hmac_session(state);
  if (!session) {
    release_transient();
    return std::unexpected(std::move(session.error()));
  }
  const auto start = std::chrono::steady_clock::now();
  ESYS_TR persistent = ESYS_TR_NONE;
  TSS2_RC rc = Esys_EvictControl(state.context, auth, transient, *session, ESYS_TR_NONE, ESYS_TR_NONE,
                                 persistent_handle, &persistent);
  flush_session(state, *session);
  release_transient();
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc));
  state.track_opened(persistent);
  TLOG_INFO(kCmdTarget, "Primary key successfully persisted", log::field("persistent_handle", handle_hex(persistent_handle)),
            log::field("duration_ms", elapsed_ms(start)));
  primary->value.handle = KeyHandle{persistent};
  return created;
}

}  // namespace qnl_tpm::handlers
