#pragma once
// What the TPM commands of tarnu-probe share: one worker command run to its reply, the storage
// primary of the key providers' fixed parameters, and the "<bank>:<i,j,...>" PCR option.

#include <string>
#include <string_view>
#include <utility>

#include "qnl_runtime/runtime.hpp"
#include "qnl_tpm/worker.hpp"

namespace probe {

template <class T>
std::unexpected<qnl_error::Error> fail(T&& e) {
  return std::unexpected(qnl_error::Error(std::forward<T>(e)));
}

// Runs `c` and answers its response of kind R; another kind fails with the worker's rendering.
template <class R>
qnl_error::Result<R> expect(qnl_runtime::Runtime& rt, const qnl_tpm::TpmContextHandle& tpm,
                            qnl_tpm::TpmWorkerCommand c, std::string_view what) {
  auto reply = rt.block_on(qnl_tpm::call(tpm, std::move(c)));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto* r = std::get_if<R>(&*reply);
  if (r == nullptr) {
    return std::unexpected(qnl_tpm::unexpected_response("Unexpected worker response for " + std::string(what) + ": ", *reply));
  }
  return std::move(*r);
}

// A transient storage primary: RSA, owner hierarchy, SHA-256.
qnl_error::Result<qnl_tpm::KeyHandle> storage_primary(qnl_runtime::Runtime& rt, const qnl_tpm::TpmContextHandle& tpm);

// "<bank>:<i,j,...>" (PCRs 0 to 23 of one bank) as a selection.
qnl_error::Result<qnl_tpm::TpmPcrSelection> parse_pcr_selection(std::string_view spec);

}  // namespace probe
