#pragma once
// Reading a PCR selection whole. One TPM2_PCR_Read answers at most eight values (a TPML_DIGEST),
// so a larger selection takes several reads; the values come back in the selection's order: entry
// by entry as given, and within an entry in ascending PCR order.

#include <cstdint>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_tpm/types.hpp"
#include "worker_state.hpp"

namespace qnl_tpm::handlers {

struct PcrReading {
  std::uint16_t bank = 0;  // TPM_ALG_ID of the PCR bank
  std::uint32_t index = 0;
  SecretBytes digest;
};

struct PcrReadout {
  std::uint32_t update_counter = 0;  // the TPM's pcrUpdateCounter of the reads
  std::vector<PcrReading> values;
  // The values one after the other, in order.
  SecretBytes concatenated() const;
};

// Reads until every selected PCR that the TPM has is read. A PCR the TPM does not report (an
// unallocated bank, a number past its last PCR) is left out. When a PCR changes between two reads
// (the update counter moves) the reading starts again, a few times at most, so that the values
// belong to one platform state; then fails with "PCR values changed while they were read".
qnl_error::Result<PcrReadout> read_selected_pcrs(TpmWorkerState& state, const TPML_PCR_SELECTION& selection);

// The number of PCRs a selection names.
std::size_t selected_pcr_count(const TPML_PCR_SELECTION& selection);

}  // namespace qnl_tpm::handlers
