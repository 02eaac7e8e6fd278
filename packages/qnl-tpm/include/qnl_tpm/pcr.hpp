#pragma once
// PCR numbers and banks in TPM terms: a PCR's selection bit, the TPM hash algorithm of a digest
// algorithm and back, and the PCR selection list that ReadPcrs, Quote and PCR policies take.
//
//   auto sel = qnl_tpm::pcr_selection_from_indices(DigestAlgorithm::Sha256, {{0, 7}}, true);
//   // one entry: TPM_ALG_SHA256, sizeofSelect 3, pcrSelect 81 00 00
//   qnl_tpm::selected_pcrs(sel->value.pcrSelections[0]);   // {0, 7}

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "foundation/key_provider_error.hpp"
#include "qnl_error/error.hpp"
#include "qnl_tpm/types.hpp"

namespace qnl_tpm {

// The selection bit of PCR `index` (1 << index); 32 and above fail with
// "PCR index 32 out of range (0-31)".
qnl_error::Result<std::uint32_t> pcr_index_to_slot(std::uint32_t index);

// The TPM hash algorithm of the eight digest algorithms that name a PCR bank; the others fail
// with "Unsupported digest algorithm: Sha224" (the diagnostic name).
qnl_error::Result<TpmHashAlgorithm> algorithm_code_index(DigestAlgorithm algorithm);
// The reverse; TPM_ALG_NULL fails with "Unsupported hashing algorithm: Null".
qnl_error::Result<DigestAlgorithm> algorithm_code_from_index(TpmHashAlgorithm algorithm);

// A selection list of one entry for `bank` (sizeofSelect 3) selecting `indices`; a PCR named
// twice is selected once. Failures, in the order they are checked:
//   InvalidArgument "pcr index > 31" when `strict` and an index is above 31;
//   UnsupportedExtension "unsupported bank Sha224" for a digest algorithm without a PCR bank;
//   AttestationFailure "pcr selection build: ..." for PCR 24 to 31 (three octets hold 0 to 23).
// Without `strict`, indices above 31 are skipped.
std::expected<TpmPcrSelection, foundation::KeyProviderError> pcr_selection_from_indices(
    DigestAlgorithm bank, std::span<const std::uint32_t> indices, bool strict);

// The PCR numbers selected by one entry, ascending (bit n of the bitmap is PCR n).
std::vector<std::uint32_t> selected_pcrs(const TPMS_PCR_SELECTION& entry);

}  // namespace qnl_tpm
