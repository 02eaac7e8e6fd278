#pragma once
// The diagnostic form of secret material: the fixed text ***SECRET***, whatever the buffer holds,
// in the one-line and the expanded form alike.

#include "foundation/secret_bytes.hpp"
#include "qnl_error/diag_writer.hpp"

namespace foundation {

inline void render(qnl_error::DiagWriter& w, const SecretBytes&) { w.secret(); }

}  // namespace foundation
