#pragma once
// The text a first-generation provider stores for a key's certificate: PEM as given, or a
// certificate given as hexadecimal DER checked to be one X.509 certificate and written as one
// "CERTIFICATE" block.
//
//   auto text = foundation::key_certificate_pem({"3082...", CertificateFormat::Der});
//   // "-----BEGIN CERTIFICATE-----\n..." or KeyProviderV1Error Der ("der error: ...")

#include <expected>
#include <string>

#include "foundation/key_provider.hpp"

namespace foundation {

// PEM text passes unchanged. Hexadecimal that does not decode, DER that is not one certificate
// (trailing bytes included) and a certificate that cannot be written again fail with Der.
std::expected<std::string, KeyProviderV1Error> key_certificate_pem(const KeyCertificate& certificate);

}  // namespace foundation
