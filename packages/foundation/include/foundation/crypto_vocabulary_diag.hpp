#pragma once
// Diagnostic forms of the key vocabulary, for the shared writer (qnl_error/diag_writer.hpp): each
// enumeration renders as its variant name, a usage policy as Pin { pin: Internal } and the like.

#include "foundation/crypto_vocabulary.hpp"
#include "qnl_error/diag_writer.hpp"

namespace foundation {

inline void render(qnl_error::DiagWriter& w, SigningAlgorithm v) { w.raw(debug_name(v)); }
inline void render(qnl_error::DiagWriter& w, DigestAlgorithm v) { w.raw(debug_name(v)); }
inline void render(qnl_error::DiagWriter& w, KeyType v) { w.raw(debug_name(v)); }
inline void render(qnl_error::DiagWriter& w, FactorSource v) { w.raw(debug_name(v)); }
inline void render(qnl_error::DiagWriter& w, Exportability v) { w.raw(debug_name(v)); }
inline void render(qnl_error::DiagWriter& w, KeyLocation v) { w.raw(debug_name(v)); }
inline void render(qnl_error::DiagWriter& w, AttestationCapability v) { w.raw(debug_name(v)); }
inline void render(qnl_error::DiagWriter& w, CertificateFormat v) { w.raw(debug_name(v)); }
// None; Pin { pin: .. }; Bio { bio: .. }; PinBio { pin: .., bio: .. }.
void render(qnl_error::DiagWriter& w, const KeyUsagePolicy& p);

}  // namespace foundation
