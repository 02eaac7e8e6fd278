#pragma once
// What the digest-signing commands hand to TPM2_Sign and what they return: the TPM signature
// scheme of a signing algorithm, and a TPM signature in the form callers receive.

#include "qnl_error/error.hpp"
#include "qnl_tpm/types.hpp"

namespace qnl_tpm {

// RSASSA with SHA-256, -384 or -512 for rsa256, rsa384 and rsa512; ECDSA with SHA-256 or -384 for
// ecdsa-sha256 and ecdsa-sha384; the null scheme (the key's own scheme decides) for every other.
TPMT_SIG_SCHEME signing_scheme(SignatureAlgorithm algorithm);

// RSASSA and RSAPSS: the signature bytes as the TPM returned them; ECDSA: DER ECDSA-Sig-Value of
// r and s; any other kind fails with "Unsupported TPM signature type: " and its diagnostic form.
qnl_error::Result<Bytes> signature_bytes(const TPMT_SIGNATURE& signature);

// The TPMT_SIGNATURE in TPM wire form; the stack's error when it cannot be marshalled.
qnl_error::Result<Bytes> marshal_tpm_signature(const TPMT_SIGNATURE& signature);

}  // namespace qnl_tpm
