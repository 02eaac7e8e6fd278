#pragma once
// The stored forms of a TPM object created under a parent: the private blob (TPM2B_PRIVATE,
// marshalled) and the public blob (TPMT_PUBLIC, marshalled). The reader also accepts the older
// forms stored records may hold: a bare private buffer, a TPM2B_PUBLIC, and the 616-byte in-memory
// TPM2B_PUBLIC of a little-endian 64-bit machine. Every read is bounds-checked.

#include <optional>
#include <span>
#include <utility>

#include "qnl_error/error.hpp"
#include "qnl_tpm/types.hpp"

namespace qnl_tpm {

// Size of the TPM's private envelope (the buffer of a TPM2B_PRIVATE).
inline constexpr std::size_t kMaxPrivateSize = sizeof(TPM2B_PRIVATE::buffer);
// Size of the legacy in-memory TPM2B_PUBLIC.
inline constexpr std::size_t kLegacyPublicSize = 616;

// (private blob, public blob).
qnl_error::Result<std::pair<Bytes, Bytes>> marshal_tpm_key_blobs(const TpmObjectBlob& blob);

// The private blob first: a failure there ends the call before the public blob is read.
qnl_error::Result<TpmObjectBlob> parse_tpm_key_blobs(std::span<const std::uint8_t> private_blob,
                                                     std::span<const std::uint8_t> public_blob);

// Blob pairs of an import request: both absent gives nothing, one absent fails, both present
// are parsed ("Invalid root key blobs: ..." and so on).
qnl_error::Result<std::optional<TpmObjectBlob>> check_root_key_blobs(
    const std::optional<Bytes>& public_blob, const std::optional<Bytes>& private_blob);
qnl_error::Result<std::optional<TpmObjectBlob>> check_sealed_aes_key_blobs(
    const std::optional<Bytes>& public_blob, const std::optional<Bytes>& private_blob);
qnl_error::Result<TpmObjectBlob> parse_signing_key_blobs(std::span<const std::uint8_t> public_blob,
                                                         std::span<const std::uint8_t> private_blob);

// Checks that a public area is one the system can use: a known type (RSA, ECC, keyed hash,
// symmetric cipher), a known name algorithm, sizes within the TPM structures, and an area the
// stack can marshal back. Fails with the reason.
qnl_error::Result<void> check_public_area(const TPMT_PUBLIC& p);

// Keeps the stack's own log off standard error (TSS2_LOG "all+NONE") unless TSS2_LOG is already
// set; done once, before the first use of the stack's marshalling. Opening a TPM context
// silences it unconditionally (silence_tss_logging).
void quiet_tss_log();

}  // namespace qnl_tpm
