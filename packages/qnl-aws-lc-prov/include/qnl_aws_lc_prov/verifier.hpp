#pragma once
// Software signing (RSA PKCS#1 v1.5 and PSS, ECDSA P-256/P-384 from PKCS#8 keys) and signature
// verification (RSA, ECDSA; ML-DSA keys are recognised but not yet verified here).

#include <memory>

#include "foundation/crypto_providers.hpp"
#include "qnl_error/error.hpp"

namespace qnl_aws_lc_prov {

// The algorithms the software verifier reports.
const std::set<foundation::SigningAlgorithm>& verifier_algorithms();

// Verifies signature bytes (ECDSA as DER, everything else raw) on the calling thread; errors have
// kind Verifier. This is the work `verify` hands to the blocking pool.
foundation::CryptoResult<void> verify_signature_bytes(const foundation::PublicKey& key, foundation::ByteView message,
                                                      foundation::DigestAlgorithm digest,
                                                      foundation::ByteView signature);

// Signs with an RSA PKCS#8 key (2048 to 8192 bits): rsa256/384/512 and rsa-pss-sha256/384/512.
// Errors have kind Signer. Synchronous and CPU-bound: call it from the blocking pool.
foundation::CryptoResult<foundation::Bytes> sign_rsa(foundation::ByteView private_key_pkcs8,
                                                     foundation::SigningAlgorithm algorithm,
                                                     foundation::ByteView message);

// Signs with an EC PKCS#8 key: ecdsa-sha256 on P-256, ecdsa-sha384 on P-384; the answer is the
// DER ECDSA-Sig-Value. Errors have kind Signer.
foundation::CryptoResult<foundation::Bytes> sign_ecdsa(foundation::ByteView private_key_pkcs8,
                                                       foundation::SigningAlgorithm algorithm,
                                                       foundation::ByteView message);

// The signing dispatch of the software key providers: ecdsa-sha256/384 to `sign_ecdsa`, rsa256
// and rsa512 to `sign_rsa`; anything else fails with "unsupported signing algorithm: <name>".
qnl_error::Result<foundation::Bytes> sign_with_software_key(foundation::ByteView private_key_pkcs8,
                                                            foundation::SigningAlgorithm algorithm,
                                                            foundation::ByteView message);

std::shared_ptr<const foundation::VerifierProvider> new_aws_lc_verifier_provider();

}  // namespace qnl_aws_lc_prov
