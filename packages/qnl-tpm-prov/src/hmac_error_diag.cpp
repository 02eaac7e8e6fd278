#include "qnl_tpm_prov/hmac_error_diag.hpp"

namespace qnl_tpm_prov {

void render(qnl_error::DiagWriter& w, const TpmHmacError& e) {
  w.record("TpmHmacError")
      .field_with("kind", [&](qnl_error::DiagWriter& out) { out.raw(to_string(e.kind)); })
      .field("source", e.source)
      .finish();
}

std::string debug_string(const TpmHmacError& e, bool expanded) { return qnl_error::diagnostic(e, expanded); }

}  // namespace qnl_tpm_prov
