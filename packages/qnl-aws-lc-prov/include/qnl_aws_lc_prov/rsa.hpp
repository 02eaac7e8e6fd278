#pragma once
// Software RSA encryption: RSA-OAEP (SHA-256/384/512) and PKCS#1 v1.5 encryption, PKCS#1 v1.5
// decryption with a PKCS#8 key, and 2048-bit key generation.

#include <memory>

#include "foundation/crypto_providers.hpp"

namespace qnl_aws_lc_prov {

// The exponent as minimal big-endian bytes (65537 -> 01 00 01, 3 -> 03, 0 -> 00).
foundation::Bytes rsa_exponent_bytes(std::uint32_t exponent);

// Synchronous cores (CPU-bound: the provider runs them on the blocking pool); errors have kind
// RsaEncrypt. `rsa_encrypt_oaep` expects OAEP padding with a checked digest.
foundation::CryptoResult<foundation::Bytes> rsa_encrypt_oaep(foundation::ByteView modulus,
                                                             foundation::ByteView exponent,
                                                             foundation::DigestAlgorithm digest,
                                                             std::optional<foundation::ByteView> label,
                                                             foundation::ByteView plaintext);
foundation::CryptoResult<foundation::Bytes> rsa_encrypt_pkcs1(foundation::ByteView modulus,
                                                              foundation::ByteView exponent,
                                                              foundation::ByteView plaintext);
foundation::CryptoResult<foundation::SecretBytes> rsa_decrypt_pkcs1(foundation::ByteView private_key_pkcs8,
                                                                    foundation::ByteView ciphertext);
foundation::CryptoResult<foundation::RsaGeneratedKey> rsa_generate_key_pair(unsigned bits = 2048);

std::shared_ptr<const foundation::RsaEncryptProvider> new_aws_lc_rsa_encrypt_provider();

}  // namespace qnl_aws_lc_prov
