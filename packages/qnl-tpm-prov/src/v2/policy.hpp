#pragma once
// Key authorization: the caller's policy turned into the TPM policy of a new key, what the key's
// record keeps of it, and the authorization a signature with the stored key presents.
//
// A key restricted to commands or bound to PCRs has userWithAuth clear, so only its policy can
// authorize it. The record therefore keeps the restrictions ("auth_policy_operations") and the PCR
// indices ("auth_policy_pcrs") among the key's attributes, and a signature satisfies
// PolicyCommandCode(Sign), the Sign branch of the PolicyOR (branch digests recomputed from the
// recorded operations) or PolicyPCR, each with the PIN where the key has one.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common.hpp"
#include "qnl_tpm/types.hpp"

namespace qnl_tpm_prov::v2 {

inline constexpr std::string_view kOperationsAttribute = "auth_policy_operations";
inline constexpr std::string_view kPcrsAttribute = "auth_policy_pcrs";

// The TPM command codes of the operations in request order (duplicates kept): Sign → TPM2_Sign,
// Decrypt → TPM2_RSA_Decrypt, Attest → TPM2_Certify then TPM2_Quote, Derive and All → none.
std::vector<std::uint32_t> command_codes_of(std::span<const foundation::KeyOperation> operations);
// The command codes, absent when there are no restrictions or they yield no code.
std::optional<std::vector<std::uint32_t>> restriction_codes(
    const std::optional<std::vector<foundation::KeyOperation>>& operations);

// The SHA-256 bank with the PCRs selected. InvalidArgument "PCR index 32 out of range (0-31)",
// "PCR binding requires at least one PCR index"; Internal "Failed to build PCR selection list: ...".
KeyProviderResult<qnl_tpm::TpmPcrSelection> pcr_selection_from_pcr_indices(std::span<const std::uint8_t> indices);

// The new key's TPM policy (None for a key without authorization). Runs under the TPM mutex: two
// or more command codes send one ComputePolicyCommandCodeDigest per code.
Task<KeyProviderResult<qnl_tpm::KeyPolicy>> derive_child_policy(const qnl_tpm::TpmContextHandle& tpm,
                                                               const std::optional<foundation::SecretBytes>& auth_value,
                                                               const std::optional<std::vector<std::uint32_t>>& codes,
                                                               const std::optional<std::vector<std::uint8_t>>& pcrs);

// What a stored key's attributes say about its policy.
struct RecordedPolicy {
  std::optional<std::vector<std::uint32_t>> codes;  // present only when they name a command
  std::optional<std::vector<std::uint8_t>> pcrs;
};
// Internal for attributes that do not read ("unknown key operation 'x' in key attributes").
KeyProviderResult<RecordedPolicy> recorded_policy(const std::optional<qnl_wire::JsonValue>& metadata);
// PolicyViolation when the restrictions exclude signing.
KeyProviderResult<void> check_signable(const RecordedPolicy& policy);

// The authorization of TPM2_Sign for the key. Runs under the TPM mutex (a PolicyOR key recomputes
// its branch digests through the worker).
Task<KeyProviderResult<std::optional<qnl_tpm::SignAuth>>> sign_auth_for(const qnl_tpm::TpmContextHandle& tpm,
                                                                        const RecordedPolicy& policy,
                                                                        std::optional<foundation::SecretBytes> pin);

}  // namespace qnl_tpm_prov::v2
