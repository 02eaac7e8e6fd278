// Random bytes and the description of the TPM.

#include <algorithm>
#include <map>

#include "qnl_tpm/error.hpp"
#include "qnl_tpm/info.hpp"
#include "worker_cmds/handlers.hpp"

namespace qnl_tpm::handlers {

namespace {
constexpr std::uint16_t kRandomChunk = 64;

template <class T>
void free_wiped(T* p) {
  if (p == nullptr) return;
  secure_wipe(p, sizeof(T));
  Esys_Free(p);
}

struct CapabilityData {
  TPMS_CAPABILITY_DATA* data = nullptr;
  ~CapabilityData() { Esys_Free(data); }
};

TSS2_RC get_capability(TpmWorkerState& state, TPM2_CAP cap, std::uint32_t property, std::uint32_t count,
                       CapabilityData& out) {
  TPMI_YES_NO more = TPM2_NO;
  return Esys_GetCapability(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, cap, property, count, &more,
                            &out.data);
}

// One TPM2_GetCapability for the algorithms, from 0, at most 64 entries.
qnl_error::Result<std::vector<std::uint16_t>> algorithm_ids(TpmWorkerState& state) {
  CapabilityData caps;
  if (auto rc = get_capability(state, TPM2_CAP_ALGS, 0, 64, caps); rc != TSS2_RC_SUCCESS) {
    return std::unexpected(tss_error(rc));
  }
  std::vector<std::uint16_t> ids;
  if (caps.data->capability == TPM2_CAP_ALGS) {
    const auto& algs = caps.data->data.algorithms;
    for (std::uint32_t i = 0; i < algs.count && i < TPM2_MAX_CAP_ALGS; ++i) ids.push_back(algs.algProperties[i].alg);
  }
  return ids;
}
}  // namespace

TpmReply collect_random_bytes(std::uint64_t count, const DrawRandom& draw) {
  resp::RandomBytes out;
  if (count == 0) return out;
  out.value.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, 1u << 16)));
  int empty_answers = 0;
  while (out.value.size() < count) {
    const auto ask = static_cast<std::uint16_t>(std::min<std::uint64_t>(kRandomChunk, count - out.value.size()));
    TPM2B_DIGEST* answer = nullptr;
    TSS2_RC rc = draw(ask, &answer);
    if (rc != TSS2_RC_SUCCESS) {
      free_wiped(answer);
      secure_wipe(out.value.data(), out.value.size());
      return std::unexpected(tss_error(rc));
    }
    // Never more than was asked for, whatever the answer says.
    const std::size_t got =
        answer == nullptr ? 0 : std::min<std::size_t>({answer->size, ask, sizeof(answer->buffer)});
    if (got != 0) out.value.insert(out.value.end(), answer->buffer, answer->buffer + got);
    free_wiped(answer);
    if (got == 0) {
      // A TPM that keeps answering with nothing would hold the worker forever.
      if (++empty_answers >= kMaxEmptyRandomAnswers) {
        secure_wipe(out.value.data(), out.value.size());
        return std::unexpected(qnl_error::Error("TPM returned no random bytes"));
      }
    } else {
      empty_answers = 0;
    }
  }
  return out;
}

TpmReply random_bytes(TpmWorkerState& state, std::uint64_t count) {
  return collect_random_bytes(count, [&](std::uint16_t ask, TPM2B_DIGEST** answer) {
    return Esys_GetRandom(state.context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, ask, answer);
  });
}

TpmReply get_tpm_info(TpmWorkerState& state) {
  std::map<std::uint32_t, std::uint32_t> props;
  {
    CapabilityData caps;
    if (auto rc = get_capability(state, TPM2_CAP_TPM_PROPERTIES, 0, 64, caps); rc != TSS2_RC_SUCCESS) {
      return std::unexpected(tss_error(rc));
    }
    if (caps.data->capability == TPM2_CAP_TPM_PROPERTIES) {
      const auto& list = caps.data->data.tpmProperties;
      for (std::uint32_t i = 0; i < list.count && i < TPM2_MAX_TPM_PROPERTIES; ++i) {
        const auto p = list.tpmProperty[i].property;
        if ((p >= 0x101 && p <= 0x102) || (p >= 0x105 && p <= 0x10C)) props[p] = list.tpmProperty[i].value;
      }
    }
  }
  auto ids = algorithm_ids(state);
  if (!ids) return std::unexpected(std::move(ids.error()));
  return resp::TpmInfo{decode_tpm_info(props, *ids)};
}

TpmReply get_supported_digest_algorithms(TpmWorkerState& state) {
  auto ids = algorithm_ids(state);
  if (!ids) return std::unexpected(std::move(ids.error()));
  resp::SupportedDigestAlgorithms out;
  for (auto id : *ids) {
    if (auto d = digest_from_tpm_alg_id(id)) out.value.insert(*d);
  }
  return out;
}

TpmReply get_supported_ecc_curves(TpmWorkerState& state) {
  CapabilityData caps;
  if (auto rc = get_capability(state, TPM2_CAP_ECC_CURVES, 0, 64, caps); rc != TSS2_RC_SUCCESS) {
    return std::unexpected(tss_error(rc));
  }
  resp::SupportedEccCurves out;
  if (caps.data->capability == TPM2_CAP_ECC_CURVES) {
    const auto& curves = caps.data->data.eccCurves;
    for (std::uint32_t i = 0; i < curves.count && i < TPM2_MAX_ECC_CURVES; ++i) {
      out.value.insert(EccCurve{curves.eccCurves[i]});
    }
  }
  return out;
}

}  // namespace qnl_tpm::handlers
