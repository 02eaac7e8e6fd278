#pragma once
// What the policy handlers share: policy and trial sessions that a handler starts for itself (never
// tracked; released by the handler on every way out), scoped releases of sessions and transient
// objects, and the copies of byte strings into TPM2B buffers.

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "qnl_error/error.hpp"
#include "qnl_tpm/error.hpp"
#include "worker_cmds/sessions.hpp"
#include "worker_state.hpp"

namespace qnl_tpm::handlers {

// A session or transient object that TPM2_FlushContext releases when the scope ends (its failure
// ignored), unless `keep()` took it.
class ScopedFlush {
 public:
  ScopedFlush(TpmWorkerState& state, ESYS_TR handle = ESYS_TR_NONE) : state_(state), handle_(handle) {}
  ScopedFlush(const ScopedFlush&) = delete;
  ScopedFlush& operator=(const ScopedFlush&) = delete;
  ~ScopedFlush() { flush(); }
  ESYS_TR get() const { return handle_; }
  ESYS_TR keep() { return std::exchange(handle_, ESYS_TR_NONE); }
  void flush();

 private:
  TpmWorkerState& state_;
  ESYS_TR handle_;
};

// A tracked HMAC session released with flush_session when the scope ends.
class ScopedTrackedSession {
 public:
  ScopedTrackedSession(TpmWorkerState& state, ESYS_TR session) : state_(state), session_(session) {}
  ScopedTrackedSession(const ScopedTrackedSession&) = delete;
  ScopedTrackedSession& operator=(const ScopedTrackedSession&) = delete;
  ~ScopedTrackedSession() { flush(); }
  ESYS_TR get() const { return session_; }
  void flush() {
    if (session_ != ESYS_TR_NONE) flush_session(state_, std::exchange(session_, ESYS_TR_NONE));
  }

 private:
  TpmWorkerState& state_;
  ESYS_TR session_;
};

// The parameters of a session a handler starts for itself: unsalted, unbound, a caller nonce of the
// stack's choosing, AES-CFB parameter encryption of `aes_bits`.
struct OwnSessionParams {
  TPM2_SE type = TPM2_SE_POLICY;
  std::uint16_t aes_bits = 256;
  TPMI_ALG_HASH hash = TPM2_ALG_SHA256;
};

// Starts an untracked session. When the TPM is out of session memory, the tracked sessions and the
// waiting PolicySigned entries are flushed and the start is tried once more. A stack error is
// returned unchanged; no session from the stack fails with `no_session_text`.
qnl_error::Result<ESYS_TR> start_own_session(TpmWorkerState& state, const OwnSessionParams& params,
                                             std::string_view no_session_text);
// A trial session with SHA-256 and AES-256-CFB: every policy digest computed here is a SHA-256 one.
qnl_error::Result<ESYS_TR> start_trial_session(TpmWorkerState& state, std::string_view no_session_text);

// TPM2_PolicyGetDigest of `session`.
qnl_error::Result<SecretBytes> policy_digest_of(TpmWorkerState& state, ESYS_TR session);

// Sets the authorization value the stack uses for `handle` (empty when `auth` is empty).
qnl_error::Result<void> set_auth(TpmWorkerState& state, ESYS_TR handle, std::span<const std::uint8_t> auth);

// The refusal of a byte string too long for its TPM2B: "Parameter provided is of the wrong size".
qnl_error::Error wrong_size();

// Copies `bytes` into a TPM2B whose buffer member is `buffer`; longer than the buffer: wrong_size().
template <class B, std::size_t N>
qnl_error::Result<void> fill_tpm2b(UINT16& size, B (&buffer)[N], std::span<const std::uint8_t> bytes) {
  static_assert(sizeof(B) == 1);
  if (bytes.size() > N) return std::unexpected(wrong_size());
  size = static_cast<UINT16>(bytes.size());
  if (!bytes.empty()) std::memcpy(buffer, bytes.data(), bytes.size());
  return {};
}

// The bytes of a TPM2B (size bounded by its buffer).
template <class B, std::size_t N>
std::span<const std::uint8_t> tpm2b_bytes(UINT16 size, const B (&buffer)[N]) {
  return {reinterpret_cast<const std::uint8_t*>(buffer), std::min<std::size_t>(size, N)};
}

// Lower-case hexadecimal.
std::string hex(std::span<const std::uint8_t> bytes);

}  // namespace qnl_tpm::handlers
