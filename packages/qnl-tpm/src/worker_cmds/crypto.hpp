#pragma once
// The TPM as a crypto engine: digests, HMACs and AES-128-CFB with keys given in the command.

#include <span>

#include "qnl_tpm/response.hpp"
#include "worker_state.hpp"

namespace qnl_tpm::handlers {

// TPM2_Hash for at most 1024 bytes, else a hash sequence under an encrypted HMAC session.
// "Unsupported digest algorithm: <name>" for a hash outside the TPM's eight.
TpmReply compute_hash(TpmWorkerState& state, DigestAlgorithm algorithm, std::span<const std::uint8_t> data);
// HMAC of the parts' concatenation under `key` (hashed first when longer than the hash's block).
TpmReply compute_hmac(TpmWorkerState& state, DigestAlgorithm algorithm, std::span<const std::uint8_t> key,
                      std::span<const Bytes> parts);
// AES-128-CFB; "Unsupported key/iv size for TPM symmetric AES-128-CFB" unless key and IV are 16 bytes.
TpmReply symmetric_cipher(TpmWorkerState& state, bool encrypt, std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> iv, std::span<const std::uint8_t> data);

}  // namespace qnl_tpm::handlers
