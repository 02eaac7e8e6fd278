#pragma once
// Software digests (SHA-1, SHA-2), HMAC (SHA-256/384/512) and random bytes.

#include <memory>
#include <span>

#include "foundation/crypto_providers.hpp"

namespace qnl_aws_lc_prov {

// Bytes hashed between two hand-backs to the runtime.
inline constexpr std::size_t kDigestChunkSize = 65536;

// One-shot digest; fails with UnsupportedDigest (kind Digest) outside SHA-1 and SHA-2.
foundation::CryptoResult<foundation::DigestValue> digest_bytes(foundation::DigestAlgorithm algorithm,
                                                                foundation::ByteView data);

// HMAC over the concatenated pieces; fails with UnsupportedDigest (kind Hmac) outside
// SHA-256/384/512.
foundation::CryptoResult<foundation::Bytes> hmac_bytes(foundation::DigestAlgorithm hash, foundation::ByteView key,
                                                        std::span<const foundation::ByteView> pieces);

// Fills `out` from the system generator; Internal "Unspecified" (kind Random) on failure.
foundation::CryptoResult<void> random_fill(std::span<std::uint8_t> out);

std::shared_ptr<const foundation::DigestProvider> new_aws_lc_digest_provider();
std::shared_ptr<const foundation::HmacProvider> new_aws_lc_hmac_provider();
std::shared_ptr<const foundation::RandomProvider> new_aws_lc_random_provider();

}  // namespace qnl_aws_lc_prov
