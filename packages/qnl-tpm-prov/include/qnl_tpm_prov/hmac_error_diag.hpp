#pragma once
// The diagnostic form of the TPM HMAC error: TpmHmacError { kind: UnsupportedConfig, source: ... },
// the source in the general error's form.

#include <string>

#include "qnl_error/diag_writer.hpp"
#include "qnl_tpm_prov/errors.hpp"

namespace qnl_tpm_prov {

void render(qnl_error::DiagWriter& w, const TpmHmacError& e);
std::string debug_string(const TpmHmacError& e, bool expanded = false);

}  // namespace qnl_tpm_prov
