#include "qnl_tpm_prov/service.hpp"

namespace qnl_tpm_prov {

qnl_error::Result<TpmServiceRecord> new_tpm_primitive_context() {
  auto tpm = qnl_tpm::tpm_context_new();
  if (!tpm) return std::unexpected(std::move(tpm.error()));
  return tpm_service_record(std::move(*tpm));
}

TpmServiceRecord tpm_service_record(qnl_tpm::TpmContextHandle handle) {
  return std::make_shared<TpmService>(std::move(handle));
}

}  // namespace qnl_tpm_prov
