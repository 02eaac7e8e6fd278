#pragma once
// The fields of an X.509 certificate the device credential store records: the subject's public
// key and the validity.

#include "launcher/credentials/device_credstore.hpp"

namespace launcher::credentials {

struct CertificateFields {
  foundation::Bytes spki;  // SubjectPublicKeyInfo, whole encoding
  CertificateValidity validity;
};
// "parse X.509 certificate from DER" over the DER reader's error, then the time conversions'.
Result<CertificateFields> read_certificate_fields(foundation::ByteView der);

}  // namespace launcher::credentials
