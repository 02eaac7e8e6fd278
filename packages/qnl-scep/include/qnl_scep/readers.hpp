#pragma once
// Readers of what a SCEP CA sends: its RSA key-transport key (from its certificate), the content
// cipher and IV of an EnvelopedData, and the certificate of a certificates-only PKCS #7.

#include <cstdint>
#include <expected>
#include <span>

#include "foundation/crypto_providers.hpp"
#include "qnl_scep/cms.hpp"
#include "qnl_scep/error.hpp"

namespace qnl_scep {

template <class T>
using ScepResult = std::expected<T, ScepError>;

// ScepError cases with a message.
ScepError scep_text_error(ScepError::TextKind kind, std::string text);
ScepError scep_der_error(const foundation::DerError& e);
ScepError scep_provider_error(foundation::CryptoError e);

// The CA's RSA key: rsaEncryption or RSASSA-PSS, modulus of 2048 to 8192 bits; the exponent is
// read from its last four octets. Failures are CaCert errors.
ScepResult<foundation::RsaPublicComponents> ca_rsa_public_key(const Certificate& ca);

enum class ContentCipher : std::uint8_t { Aes128Cbc, Aes256Cbc };
foundation::CipherAlgorithm cipher_algorithm(ContentCipher c);
// aes128-CBC and aes256-CBC; anything else: "unsupported content encryption algorithm: <dotted>".
ScepResult<ContentCipher> content_encryption_cipher(std::span<const std::uint64_t> algorithm);
// The 16-byte IV held as an OCTET STRING in the parameters.
ScepResult<Bytes> aes_cbc_iv(const AlgorithmIdentifier& algorithm);
// The first certificate (in DER order) of a SignedData, bare or in a ContentInfo of any type.
ScepResult<Bytes> certificate_from_degenerate_pkcs7(ByteView der);

}  // namespace qnl_scep
