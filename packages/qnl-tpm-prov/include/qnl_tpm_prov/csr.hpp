#pragma once
// Certificate requests for TPM-held keys: a PKCS#10 request whose signature the TPM makes, with
// one extension binding the key's creation properties by the SHA-384 digest of their JSON text.
//
//   qnl_tpm_prov::TpmCsrKey key{record, blob, parent, SigningAlgorithm::EcdsaWithSha256, spki_der};
//   auto pem = co_await qnl_tpm_prov::create_tpm_csr(std::move(key), "CN=dev,O=x", properties);
//   // "-----BEGIN CERTIFICATE REQUEST-----\r\n..." (64-character lines, each ended by CR LF)
//
// The request information is built first; its signature is awaited on the calling task from the
// signing sequence of csr_signer.hpp (under the context's mutex: hash, load, sign, flush); then the
// request is put together. A failed signature is "Remote key error", without detail.
//
// The extension's identifier is 1.3.6.1.4.1.<PEN>.10.2.2, PEN being the build setting
// TARNU_PRIVATE_ENTERPRISE_NUMBER (default 32473, the number RFC 5612 keeps for documentation).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/key_creation_properties.hpp"
#include "qnl_error/error.hpp"
#include "qnl_tpm/types.hpp"
#include "qnl_tpm_prov/service.hpp"

namespace qnl_tpm_prov {

std::uint32_t private_enterprise_number();
// 1.3.6.1.4.1.<PEN>.10.2.2
std::vector<std::uint64_t> key_properties_digest_oid();

// What the request is made for: the key's blob, the parent it is loaded under in the record's
// context, its signing algorithm, its SubjectPublicKeyInfo and, for a key made with one, its
// authorization value (the PIN).
struct TpmCsrKey {
  TpmServiceRecord tpm;
  qnl_tpm::TpmObjectBlob blob;
  qnl_tpm::KeyHandle parent;
  foundation::SigningAlgorithm algorithm = foundation::SigningAlgorithm::EcdsaWithSha256;
  foundation::Bytes spki_der;
  std::optional<foundation::SecretBytes> auth_value;
};

// The pieces, for tests.
// The request's signature AlgorithmIdentifier: rsa256/384/512 with NULL parameters, ecdsa-sha256 and
// ecdsa-sha384 without; every other algorithm sha384WithRSAEncryption.
foundation::Bytes csr_signature_algorithm_der(foundation::SigningAlgorithm algorithm);
// The Name of a distinguished-name text: each attribute once, at its first place, with its last
// value, one RDN each, UTF8String values. Fails with the converter's message.
qnl_error::Result<foundation::Bytes> csr_subject_der(std::string_view subject);
// Lower-case hexadecimal SHA-384 of the text (96 characters).
std::string key_properties_digest_hex(std::string_view properties_json);
// PEM "CERTIFICATE REQUEST" with 64-character lines, every line ended by CR LF.
std::string csr_pem_crlf(foundation::ByteView der);

qnl_runtime::Task<qnl_error::Result<std::string>> create_tpm_csr(TpmCsrKey key, std::string subject,
                                                                foundation::KeyCreationProperties properties);

}  // namespace qnl_tpm_prov
