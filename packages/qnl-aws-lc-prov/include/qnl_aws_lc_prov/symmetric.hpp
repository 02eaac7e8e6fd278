#pragma once
// Software AES: AES-128/256 in CBC mode with PKCS#7 padding and AES-128 in CFB128 mode. The IV
// travels beside the ciphertext; it is never generated here nor put into the output.

#include <memory>

#include "foundation/crypto_providers.hpp"

namespace qnl_aws_lc_prov {

// Synchronous cores of the provider's operations; errors have kind SymmetricCipher.
foundation::CryptoResult<foundation::Bytes> aes_encrypt(foundation::CipherAlgorithm algorithm,
                                                        foundation::CipherMode mode, foundation::ByteView key,
                                                        foundation::ByteView iv, foundation::ByteView data);
foundation::CryptoResult<foundation::Bytes> aes_decrypt(foundation::CipherAlgorithm algorithm,
                                                        foundation::CipherMode mode, foundation::ByteView key,
                                                        foundation::ByteView iv, foundation::ByteView data);

std::shared_ptr<const foundation::SymmetricCipherProvider> new_aws_lc_symmetric_cipher_provider();

}  // namespace qnl_aws_lc_prov
