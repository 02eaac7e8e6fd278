#pragma once
// Software ECDH on P-256 and P-384: with ephemeral key pairs, and with stored device keys named
// by their key identifier. Every agreement answers the raw shared secret (the x-coordinate of
// the shared point, 32 or 48 bytes); deriving keys from it is the caller's business.

#include <functional>
#include <memory>
#include <string_view>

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

// Finds the private key of a stored key for agreement: the PKCS#8 document of the key named by
// the identifier, `KeyNotFound` (kind KeyAgreement, the identifier as given) when there is no such
// key or it is deleted, or `Internal` with the loader's own message for every other failure.
using StoredKeyLoader =
    std::function<foundation::Task<foundation::CryptoResult<foundation::SecretBytes>>(std::string_view key_id)>;

// The key-agreement provider over stored keys: `agree` checks the curves, loads the key through
// `loader` (on every call: loaded keys are not kept), extracts its scalar and runs ECDH on the
// blocking pool. The storage form over the software key records is this provider with a loader
// that reads them.
std::shared_ptr<const foundation::KeyAgreementProvider> new_with_key_loader(StoredKeyLoader loader);

}  // namespace qnl_aws_lc_prov
