#pragma once
// Software ECDH on P-256 and P-384: with ephemeral key pairs, and with stored device keys named
// by their key identifier. Every agreement answers the raw shared secret (the x-coordinate of
// the shared point, 32 or 48 bytes); deriving keys from it is the caller's business.

#include <memory>

#include "foundation/crypto_providers.hpp"

namespace qnl_aws_lc_prov {

// The private scalar of an EC PKCS#8 key (the SEC1 ECPrivateKey octets), which must be exactly
// the curve's scalar length. Errors: Internal of kind KeyAgreement.
foundation::CryptoResult<foundation::SecretBytes> raw_scalar_from_pkcs8(foundation::ByteView pkcs8,
                                                                        foundation::EccCurve curve);

// ECDH of a stored private scalar with a peer key; the work of the stored-key `agree` after its
// key has been found (length checks, then the agreement). Errors have kind KeyAgreement.
foundation::CryptoResult<foundation::SecretBytes> agree_with_scalar(foundation::ByteView scalar,
                                                                    const foundation::EccPublicKey& peer,
                                                                    foundation::EccCurve curve);

// A new ephemeral key pair, generated on the calling thread.
foundation::CryptoResult<std::unique_ptr<foundation::EphemeralKey>> generate_ephemeral_key_now(
    foundation::EccCurve curve);

// The key-agreement provider without a key store: every stored-key agreement answers KeyNotFound.
std::shared_ptr<const foundation::KeyAgreementProvider> new_in_memory();

}  // namespace qnl_aws_lc_prov
