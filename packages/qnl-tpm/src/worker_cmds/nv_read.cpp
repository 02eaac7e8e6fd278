// Reading the whole contents of an NV index, in chunks the TPM accepts, each under its own
// encrypted HMAC session.

#include <fmt/format.h>

#include <algorithm>

#include "qnl_tpm/error.hpp"
#include "worker_cmds/attestation.hpp"
#include "worker_cmds/attestation_common.hpp"
#include "worker_cmds/sessions.hpp"

namespace qnl_tpm::handlers {

namespace {

constexpr std::uint16_t kNvChunkCeiling = 2048;
// Used when the TPM does not report TPM_PT_NV_BUFFER_MAX: the size every TPM accepts.
constexpr std::uint16_t kNvChunkFallback = 1024;
constexpr int kMaxEmptyNvAnswers = 8;

// The largest NV_Read the TPM accepts, asked once per context and kept in the state.
std::uint16_t nv_chunk_size(TpmWorkerState& state) {
  if (state.nv_buffer_max == 0) {
    std::uint32_t limit = kNvChunkFallback;
    TPMI_YES_NO more = TPM2_NO;
    EsysOut<TPMS_CAPABILITY_DATA> caps;
    if (Esys_GetCapability(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_TPM_PROPERTIES,
                           TPM2_PT_NV_BUFFER_MAX, 1, &more, caps.out()) == TSS2_RC_SUCCESS &&
        caps.p != nullptr && caps->capability == TPM2_CAP_TPM_PROPERTIES && caps->data.tpmProperties.count >= 1 &&
        caps->data.tpmProperties.tpmProperty[0].property == TPM2_PT_NV_BUFFER_MAX &&
        caps->data.tpmProperties.tpmProperty[0].value != 0) {
      limit = caps->data.tpmProperties.tpmProperty[0].value;
    }
    state.nv_buffer_max = static_cast<std::uint16_t>(std::min<std::uint32_t>(limit, kNvChunkCeiling));
  }
  return state.nv_buffer_max;
}

// Closes the ESAPI resource of the index (the index itself stays).
struct OpenedIndex {
  TpmWorkerState& state;
  ESYS_TR tr = ESYS_TR_NONE;
  ~OpenedIndex() {
    if (tr != ESYS_TR_NONE) {
      ESYS_TR copy = tr;
      (void)Esys_TR_Close(state.context, &copy);
      state.forget(tr);
    }
  }
};

}  // namespace

TpmReply nv_read(TpmWorkerState& state, std::uint32_t nv_index, const NvReadAuth& auth,
                 std::optional<std::uint64_t> size) {
  const std::string index_hex = handle_hex(nv_index);
  if ((nv_index >> TPM2_HR_SHIFT) != TPM2_HT_NV_INDEX) {
    return std::unexpected(qnl_error::Error(fmt::format("handle type 0x{:02x} is not an NV index", nv_index >> TPM2_HR_SHIFT))
                               .context("Invalid NV index handle for " + index_hex));
  }
  OpenedIndex index{state};
  TSS2_RC rc = Esys_TR_FromTPMPublic(state.context, nv_index, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &index.tr);
  if (rc != TSS2_RC_SUCCESS) {
    index.tr = ESYS_TR_NONE;
    return std::unexpected(tss_error(rc).context("NV index " + index_hex + " not found or is not accessible"));
  }
  state.track_opened(index.tr);
  EsysOut<TPM2B_NV_PUBLIC> nv_public;
  EsysOut<TPM2B_NAME> nv_name;
  rc = Esys_NV_ReadPublic(state.context, index.tr, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, nv_public.out(),
                          nv_name.out());
  if (rc != TSS2_RC_SUCCESS) return std::unexpected(tss_error(rc).context("Failed to read NV public"));
  const std::uint64_t data_size = nv_public->nvPublic.dataSize;
  if (data_size == 0) return resp::NvData{};
  if (size && *size < data_size) {
    return std::unexpected(qnl_error::Error("Requested size is smaller than NV index data size"));
  }
  const std::uint64_t total = size.value_or(data_size);

  ESYS_TR auth_handle = ESYS_TR_RH_PLATFORM;
  if (auth.kind == NvReadAuth::Kind::Owner) {
    if (auto empty = set_empty_auth(state, ESYS_TR_RH_OWNER); !empty) {
      return std::unexpected(std::move(empty.error()).context("Failed setting empty auth on Owner hierarchy"));
    }
    auth_handle = ESYS_TR_RH_OWNER;
  } else if (auth.kind == NvReadAuth::Kind::Object) {
    if (auto empty = set_empty_auth(state, auth.handle); !empty) {
      return std::unexpected(std::move(empty.error()).context("Failed setting empty auth on NV index " + index_hex));
    }
    auth_handle = auth.handle;
  }

  const std::uint16_t chunk_limit = nv_chunk_size(state);
  SecretBytes collected = SecretBytes::with_capacity(static_cast<std::size_t>(std::min<std::uint64_t>(total, 1u << 16)));
  std::uint16_t offset = 0;
  int empty_answers = 0;
  while (collected.size() < total) {
    const auto chunk = static_cast<std::uint16_t>(std::min<std::uint64_t>(chunk_limit, total - collected.size()));
    auto session = start_encrypted_hmac_session(state);
    if (!session) return std::unexpected(std::move(session.error()));
    EsysOut<TPM2B_MAX_NV_BUFFER> data;
    rc = Esys_NV_Read(state.context, auth_handle, index.tr, *session, ESYS_TR_NONE, ESYS_TR_NONE, chunk, offset,
                      data.out());
    flush_session(state, *session);
    if (rc != TSS2_RC_SUCCESS) {
      return std::unexpected(
          tss_error(rc).context(fmt::format("NV_Read failed at offset {} (req {} bytes)", offset, chunk)));
    }
    // Never more than was asked for, whatever the answer says.
    const auto got = tpm2b_bytes(data->size, data->buffer).first(std::min<std::size_t>(data->size, chunk));
    if (got.empty()) {
      // A TPM that keeps answering with nothing would hold the worker forever.
      if (++empty_answers >= kMaxEmptyNvAnswers) {
        return std::unexpected(qnl_error::Error(fmt::format("NV_Read returned no data at offset {}", offset)));
      }
      continue;
    }
    empty_answers = 0;
    collected.append(got);
    const std::uint32_t next = std::uint32_t{offset} + static_cast<std::uint32_t>(got.size());
    if (next > 0xFFFF) return std::unexpected(qnl_error::Error("Offset overflow while reading NV index"));
    offset = static_cast<std::uint16_t>(next);
  }
  return resp::NvData{Bytes(collected.data(), collected.data() + collected.size())};
}

}  // namespace qnl_tpm::handlers
