#include "qnl_tpm/digest_error_diag.hpp"

namespace qnl_tpm {

void render(qnl_error::DiagWriter& w, const TpmDigestError& e) {
  w.record("TpmDigestError")
      .field_with("kind", [&](qnl_error::DiagWriter& out) { out.raw(to_string(e.kind)); })
      .field("source", e.source)
      .finish();
}

std::string debug_string(const TpmDigestError& e, bool expanded) { return qnl_error::diagnostic(e, expanded); }

}  // namespace qnl_tpm
