#pragma once
// A temporary self-signed certificate for an RSA key pair given as PKCS#8 (the SCEP client's
// transient key): v3, serial = the first 20 bytes of SHA-256 over the RSAPublicKey with the top
// bit cleared, sha256WithRSAEncryption, issuer = subject = one commonName, valid from 1975-01-01
// to 4096-01-01, no extensions. Synchronous and CPU-bound: run it on the blocking pool.

#include <expected>
#include <string>

#include "foundation/der.hpp"
#include "foundation/secret_bytes.hpp"

namespace qnl_aws_lc_prov {

// The common name of the temporary certificate (22 characters).
inline constexpr std::string_view kSelfSignedCommonName = "tarnu self-signed cert";

// The certificate's DER. The PKCS#8 bytes are wiped on every path. Errors name the failing step.
std::expected<foundation::Bytes, std::string> self_signed_certificate_from_pkcs8(foundation::SecretBytes pkcs8);

}  // namespace qnl_aws_lc_prov
