#include "qnl_tpm_testing/scripted.hpp"

#include <stdexcept>

#include "worker_internal.hpp"

namespace qnl_tpm_testing {

qnl_tpm::TpmContextHandle scripted_context(Script script) {
  auto handle = qnl_tpm::start_worker_with(
      std::make_unique<qnl_tpm::TpmWorkerState>(nullptr, nullptr),
      [script = std::move(script)](qnl_tpm::TpmWorkerState&, qnl_tpm::TpmWorkerCommand c) { return script(c); });
  if (!handle) throw std::runtime_error(handle.error().message());
  return std::move(*handle);
}

}  // namespace qnl_tpm_testing

namespace qnl_tpm_testing {

qnl_tpm::TpmContextHandle observed_context(const std::string& tcti, Observer after) {
  qnl_tpm::silence_tss_logging();
  auto state = qnl_tpm::open_tpm_state(tcti);
  if (!state) throw std::runtime_error(state.error().message());
  auto handle = qnl_tpm::start_worker_with(
      std::move(*state), [after = std::move(after)](qnl_tpm::TpmWorkerState& s, qnl_tpm::TpmWorkerCommand c) {
        const std::string command(qnl_tpm::name(c));
        auto reply = qnl_tpm::handle_tpm_command(s, std::move(c));
        after(command, s.context);
        return reply;
      });
  if (!handle) throw std::runtime_error(handle.error().message());
  return std::move(*handle);
}

std::size_t transient_objects(ESYS_CONTEXT* context) {
  TPMS_CAPABILITY_DATA* data = nullptr;
  TPMI_YES_NO more = TPM2_NO;
  if (Esys_GetCapability(context, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, TPM2_CAP_HANDLES, TPM2_TRANSIENT_FIRST, 64,
                         &more, &data) != TSS2_RC_SUCCESS) {
    throw std::runtime_error("TPM2_GetCapability failed");
  }
  const std::size_t n = data->data.handles.count;
  Esys_Free(data);
  return n;
}

}  // namespace qnl_tpm_testing
