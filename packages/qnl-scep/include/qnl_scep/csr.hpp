#pragma once
// The PKCS #10 request of a SCEP enrollment: the device's EC key (P-256 or P-384) as its key
// provider holds it, a subject from a distinguished-name text, one challengePassword attribute
// (IA5String, present even when empty), signed by the key provider.

#include <memory>
#include <string_view>

#include "foundation/key_provider.hpp"
#include "qnl_scep/readers.hpp"

namespace qnl_scep {

// AlgorithmIdentifier (no parameters) of ecdsa-with-SHA256 and ecdsa-with-SHA384; any other
// algorithm: CsrGeneration "unsupported signing algorithm for SCEP CSR: <name>".
ScepResult<Bytes> csr_signature_algorithm(foundation::SigningAlgorithm algorithm);
// The Name of a subject text (CsrGeneration "invalid subject DN '<text>': <reason>").
ScepResult<Bytes> subject_name(std::string_view subject);
// Attribute { challengePassword, SET { IA5String } }; a non-ASCII byte is refused.
DerResult<Bytes> challenge_password_attribute(std::string_view password);

// The request's DER; every failure is a CsrGeneration error.
foundation::Task<ScepResult<Bytes>> build_scep_csr(std::shared_ptr<const foundation::KeyProvider2> provider,
                                                    std::string key_id, std::string subject,
                                                    std::string challenge_password);

}  // namespace qnl_scep
