#pragma once
// PKCS#10 certificate signing requests for software keys: a single commonName subject, the key's
// SubjectPublicKeyInfo, an extensionRequest attribute holding empty Extensions, and the
// signature algorithm without parameters (also for RSA). Framed as PEM with line feeds.

#include <expected>
#include <string>
#include <string_view>

#include "foundation/key_provider_error.hpp"
#include "foundation/public_key.hpp"

namespace qnl_aws_lc_prov {

// Name ::= SEQUENCE { SET { SEQUENCE { 2.5.4.3, UTF8String cn } } }; the text is used unchanged.
foundation::Bytes encode_common_name_subject(std::string_view common_name);
// CertificationRequestInfo: version 0, subject, SPKI, [0] { extensionRequest { extensions } }.
foundation::Bytes encode_certification_request_info(foundation::ByteView subject_der, const foundation::PublicKey& key,
                                                    foundation::ByteView extensions_der);
foundation::Bytes encode_certification_request(foundation::ByteView info_der, foundation::ByteView algorithm_der,
                                               foundation::ByteView signature);
// "-----BEGIN CERTIFICATE REQUEST-----\n", 64-character base64 lines, "-----END ...-----\n".
std::string csr_to_pem(foundation::ByteView info_der, foundation::ByteView algorithm_der, foundation::ByteView signature);

// The AlgorithmIdentifier (OID only) of rsa256, rsa512, ecdsa-sha256 and ecdsa-sha384; any other
// algorithm is UnsupportedAlgorithm with its text form.
std::expected<foundation::Bytes, foundation::KeyProviderV1Error> csr_algorithm_identifier(
    foundation::SigningAlgorithm algorithm);

struct EcdsaSigningAlgorithm {
  foundation::EccCurve curve;
  foundation::DigestAlgorithm digest;
};
// ecdsa-sha256 -> P-256 with SHA-256, ecdsa-sha384 -> P-384 with SHA-384 (DER signatures).
std::expected<EcdsaSigningAlgorithm, foundation::KeyProviderV1Error> ecdsa_signing_algorithm_for(
    foundation::SigningAlgorithm algorithm);

}  // namespace qnl_aws_lc_prov
