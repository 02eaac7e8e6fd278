#include "foundation/key_certificate.hpp"

#include <openssl/x509.h>

#include "foundation/certificate.hpp"
#include "qnl_wire/codecs.hpp"

namespace foundation {

std::expected<std::string, KeyProviderV1Error> key_certificate_pem(const KeyCertificate& c) {
  if (c.format == CertificateFormat::Pem) return c.data;
  auto der = qnl_wire::hex_decode(c.data);
  if (!der) return std::unexpected(KeyProviderV1Error::der(DerError{der.error()}));
  const unsigned char* p = der->data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  const bool whole = cert && p == der->data() + der->size();
  if (!whole) {
    X509_free(cert);
    return std::unexpected(KeyProviderV1Error::der(DerError{"not an X.509 certificate"}));
  }
  unsigned char* out = nullptr;
  const int len = i2d_X509(cert, &out);
  X509_free(cert);
  if (len <= 0) return std::unexpected(KeyProviderV1Error::der(DerError{"certificate cannot be encoded"}));
  std::string pem = certificate_to_pem(ByteView(out, static_cast<std::size_t>(len)));
  OPENSSL_free(out);
  return pem;
}

}  // namespace foundation
