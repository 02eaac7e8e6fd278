#pragma once
// Client routines of the TPM as a key store: creating a signing child under a parent, computing a
// command-code policy digest, certifying a loaded key and quoting PCRs with an attestation key,
// reading PCRs, sealing and unsealing data. Each sends one
// request through `call` and takes its answer apart; none takes a lock.
//
//   auto child = co_await qnl_tpm::create_signing_child(tpm, std::move(request), primary.handle);
//   auto bundle = co_await qnl_tpm::certify(tpm, std::nullopt, nonce, ak.handle, key);

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_tpm/worker.hpp"

namespace qnl_tpm {

// TPM command codes that key policies name.
inline constexpr std::uint32_t kCommandCodeSign = 0x0000015D;
inline constexpr std::uint32_t kCommandCodeRsaDecrypt = 0x00000159;
inline constexpr std::uint32_t kCommandCodeCertify = 0x00000148;
inline constexpr std::uint32_t kCommandCodeQuote = 0x00000158;
// "Sign", "RsaDecrypt", "Certify", "Quote"; "0x%08x" for any other code.
std::string command_code_name(std::uint32_t code);

// CreateSigningChild → the new key's blob; "Unexpected worker response for CreateSigningChild: " +
// rendering.
qnl_runtime::Task<qnl_error::Result<TpmObjectBlob>> create_signing_child(const TpmContextHandle& h,
                                                                        SigningChildRequest request,
                                                                        KeyHandle parent);
// ComputePolicyCommandCodeDigest of `commands` (then PolicyAuthValue when `auth_value` is given) →
// the policy digest; "Unexpected worker response for ComputePolicyCommandCodeDigest: " + rendering.
qnl_runtime::Task<qnl_error::Result<SecretBytes>> compute_policy_command_code_digest(
    const TpmContextHandle& h, std::vector<std::uint32_t> commands, std::optional<SecretBytes> auth_value);
// Certify of `object` by `ak` over `qualifying_data` → the bundle; "Unexpected worker response for
// Certify: " + rendering.
qnl_runtime::Task<qnl_error::Result<CertifyBundle>> certify(const TpmContextHandle& h, std::optional<SignAuth> object_auth,
                                                           std::span<const std::uint8_t> qualifying_data, KeyHandle ak,
                                                           KeyHandle object);

// Quote of `selection` by `ak` over `qualifying_data` → the bundle; "Unexpected worker response for
// Quote: " + rendering.
qnl_runtime::Task<qnl_error::Result<QuoteBundle>> quote(const TpmContextHandle& h, const TpmPcrSelection& selection,
                                                       std::span<const std::uint8_t> qualifying_data, KeyHandle ak);
// ReadPcrs of `selection` → the values in the worker's order; "unexpected worker response for
// ReadPcrs: " + rendering.
qnl_runtime::Task<qnl_error::Result<std::vector<PcrValue>>> read_pcrs(const TpmContextHandle& h,
                                                                     const TpmPcrSelection& selection);
// SealDataObject of a copy of `data` under `parent` → the sealed object's blob; "unexpected worker
// response for SealDataObject: " + rendering.
qnl_runtime::Task<qnl_error::Result<TpmObjectBlob>> seal_data_object(const TpmContextHandle& h,
                                                                    std::span<const std::uint8_t> data, KeyHandle parent,
                                                                    DigestAlgorithm name_alg);
// UnsealDataObject of a copy of `blob` under `parent` → the data, in a wiped buffer (the reply's own
// buffer is wiped); "unexpected worker response for UnsealDataObject: " + rendering.
qnl_runtime::Task<qnl_error::Result<SecretBytes>> unseal_data_object(const TpmContextHandle& h, const TpmObjectBlob& blob,
                                                                    KeyHandle parent);

}  // namespace qnl_tpm
