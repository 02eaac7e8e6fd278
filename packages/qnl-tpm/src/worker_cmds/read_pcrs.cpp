// The ReadPcrs command: the values of a whole PCR selection with the TPM's update counter.

#include "worker_cmds/attestation.hpp"
#include "worker_cmds/pcr_read.hpp"

namespace qnl_tpm::handlers {

TpmReply read_pcrs(TpmWorkerState& state, const TpmPcrSelection& selection) {
  auto readout = read_selected_pcrs(state, selection.value);
  if (!readout) return std::unexpected(std::move(readout.error()).context("Failed to read PCR values from TPM"));
  resp::PcrRead out;
  out.update_counter = readout->update_counter;
  out.values.reserve(readout->values.size());
  for (const auto& v : readout->values) {
    out.values.push_back(PcrValue{v.index, Bytes(v.digest.data(), v.digest.data() + v.digest.size())});
  }
  return out;
}

}  // namespace qnl_tpm::handlers
