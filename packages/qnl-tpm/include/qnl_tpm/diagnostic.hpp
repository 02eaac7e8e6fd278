#pragma once
// Diagnostic text forms of the TPM layer's values, written with the shared writer
// (qnl_error/diag_writer.hpp). Types opt in with an overload `void render(DiagWriter&, const T&)`
// in this namespace, found by argument-dependent lookup; secret buffers render as ***SECRET***.

#include "foundation/secret_diag.hpp"
#include "qnl_error/diag_writer.hpp"

namespace qnl_tpm {

using qnl_error::DiagHex;
using qnl_error::diagnostic;
using qnl_error::DiagWriter;
using foundation::SecretBytes;

}  // namespace qnl_tpm
