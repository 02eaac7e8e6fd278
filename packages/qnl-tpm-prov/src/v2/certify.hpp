#pragma once
// Immediate certification of a new key: a throw-away attestation key certifies it over a fresh
// 32-byte nonce, and the certify bundle becomes the key's evidence, a compact JSON object with
// "attest", "signature", "certified_name", "object_spki", "ak_name" and "nonce" (unpadded
// base64url, in this order).

#include <cstdint>
#include <optional>
#include <vector>

#include "common.hpp"
#include "qnl_tpm/types.hpp"
#include "qnl_wire/value.hpp"

namespace qnl_tpm_prov::v2 {

struct CertifyEvidence {
  foundation::Bytes json;      // the JSON text's bytes
  qnl_wire::JsonValue parsed;  // the same object
};

// Skips (nothing, with a WARN event) keys whose restrictions leave out TPM2_Certify and keys bound
// to the platform state; refuses command-restricted keys that allow it (PolicyOR keys); otherwise
// certifies under the TPM mutex, flushing the loaded key and the attestation key on every way out.
Task<KeyProviderResult<std::optional<CertifyEvidence>>> certify_new_key(
    TpmServiceRecord tpm, const std::optional<std::vector<std::uint32_t>>& codes, bool platform_binding,
    const std::optional<foundation::SecretBytes>& auth_value, qnl_tpm::KeyHandle primary,
    const qnl_tpm::TpmObjectBlob& blob);

}  // namespace qnl_tpm_prov::v2
