#pragma once
// The diagnostic form of the TPM digest error: TpmDigestError { kind: ResourceBusy, source: ... },
// the source in the general error's form.

#include <string>

#include "qnl_error/diag_writer.hpp"
#include "qnl_tpm/crypto_client.hpp"

namespace qnl_tpm {

void render(qnl_error::DiagWriter& w, const TpmDigestError& e);
std::string debug_string(const TpmDigestError& e, bool expanded = false);

}  // namespace qnl_tpm
