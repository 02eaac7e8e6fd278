#pragma once
// Pieces shared by the sealing, attestation-key, quote, certification and NV-read routines:
// filling TPM2B buffers from bytes, empty authorization values, and policy and trial sessions.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "qnl_error/error.hpp"
#include "qnl_tpm/error.hpp"
#include "qnl_tpm/secret.hpp"
#include "worker_cmds/policy_session.hpp"
#include "worker_state.hpp"

namespace qnl_tpm::handlers {

// Copies `bytes` into a TPM2B's size and buffer; longer than the buffer fails with the stack's
// size text before anything is sent.
template <std::size_t N>
qnl_error::Result<void> fill_tpm2b(UINT16& size, BYTE (&buffer)[N], std::span<const std::uint8_t> bytes) {
  if (bytes.size() > N) return std::unexpected(qnl_error::Error(std::string(kWrongSizeText)));
  size = static_cast<UINT16>(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return {};
}

// The bytes in use of a TPM2B buffer, never past its end whatever its size field says.
template <std::size_t N>
std::span<const std::uint8_t> tpm2b_bytes(UINT16 size, const BYTE (&buffer)[N]) {
  return {buffer, std::min<std::size_t>(size, N)};
}

// Sets the authorization value the context keeps for `handle` to empty.
qnl_error::Result<void> set_empty_auth(TpmWorkerState& state, ESYS_TR handle);

// Symmetric parameters of a policy or trial session.
enum class SessionCipher : std::uint8_t { None, Aes128Cfb, Aes256Cfb };

// An unbound, unsalted policy (or trial) session with authHash `hash` (SHA-256 unless given). The
// stack's failure comes back unchanged; a start that yields no session fails with `no_session`.
qnl_error::Result<ESYS_TR> start_policy_session(TpmWorkerState& state, TPM2_SE type, SessionCipher cipher,
                                                std::string_view no_session, TPMI_ALG_HASH hash = TPM2_ALG_SHA256);
// Flushes a policy or trial session; the outcome is ignored.
void flush_policy_session(TpmWorkerState& state, ESYS_TR session);

// The PolicyPCR digest of the present values of `selection`: a trial session, TPM2_PolicyPCR with
// an empty pcrDigest (the TPM takes the values itself), TPM2_PolicyGetDigest, flush.
qnl_error::Result<SecretBytes> trial_pcr_policy_digest(TpmWorkerState& state, const TPML_PCR_SELECTION& selection,
                                                       SessionCipher cipher, std::string_view no_session);

}  // namespace qnl_tpm::handlers
