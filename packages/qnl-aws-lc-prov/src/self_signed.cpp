#include "qnl_aws_lc_prov/self_signed.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

#include "ossl.hpp"

namespace qnl_aws_lc_prov {

namespace {

std::string openssl_reason() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "unspecified failure";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

using X509Ptr = std::unique_ptr<X509, detail::Deleter<X509_free>>;
using TimePtr = std::unique_ptr<ASN1_TIME, detail::Deleter<ASN1_TIME_free>>;
using IntPtr = std::unique_ptr<ASN1_INTEGER, detail::Deleter<ASN1_INTEGER_free>>;
using BnPtr = std::unique_ptr<BIGNUM, detail::Deleter<BN_free>>;

}  // namespace

std::expected<foundation::Bytes, std::string> self_signed_certificate_from_pkcs8(foundation::SecretBytes pkcs8) {
  const std::string key_step = "failed to load the RSA key pair from PKCS#8: ";
  const std::string params_step = "failed to set the certificate parameters: ";
  const std::string sign_step = "failed to self-sign the certificate: ";

  auto key = detail::load_pkcs8(pkcs8.view(), EVP_PKEY_RSA);
  pkcs8 = foundation::SecretBytes();  // wiped now that the key is loaded (or refused)
  if (!key) return std::unexpected(key_step + detail::to_string(key.error()));

  X509Ptr cert(X509_new());
  if (!cert) return std::unexpected(params_step + openssl_reason());
  // The serial: SHA-256 over the RSAPublicKey (the SPKI's key bits), first 20 bytes, top bit clear.
  unsigned char* spki = nullptr;
  int spki_len = i2d_PUBKEY(key->get(), &spki);
  if (spki_len <= 0) return std::unexpected(params_step + openssl_reason());
  foundation::Bytes spki_der(spki, spki + spki_len);
  OPENSSL_free(spki);
  foundation::DerReader reader(spki_der);
  auto parts = foundation::read_spki(reader);
  if (!parts) return std::unexpected(params_step + parts.error().message);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(parts->second.data(), parts->second.size(), digest);
  digest[0] &= 0x7F;
  BnPtr serial_bn(BN_bin2bn(digest, 20, nullptr));
  IntPtr serial(serial_bn ? BN_to_ASN1_INTEGER(serial_bn.get(), nullptr) : nullptr);

  X509_NAME* name = X509_NAME_new();
  bool ok = name && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                               reinterpret_cast<const unsigned char*>(kSelfSignedCommonName.data()),
                                               static_cast<int>(kSelfSignedCommonName.size()), -1, 0) == 1;
  // The entry is added as the type the string mask picks; force UTF8String.
  if (ok) {
    ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, 0));
    ok = s && ASN1_STRING_set(s, kSelfSignedCommonName.data(), static_cast<int>(kSelfSignedCommonName.size())) == 1;
    if (ok) s->type = V_ASN1_UTF8STRING;
  }
  TimePtr not_before(ASN1_TIME_new());
  TimePtr not_after(ASN1_TIME_new());
  ok = ok && serial && not_before && not_after && X509_set_version(cert.get(), 2) == 1 &&
       X509_set_serialNumber(cert.get(), serial.get()) == 1 && X509_set_subject_name(cert.get(), name) == 1 &&
       X509_set_issuer_name(cert.get(), name) == 1 &&
       ASN1_TIME_set_string_X509(not_before.get(), "19750101000000Z") == 1 &&
       ASN1_TIME_set_string_X509(not_after.get(), "40960101000000Z") == 1 &&
       X509_set1_notBefore(cert.get(), not_before.get()) == 1 && X509_set1_notAfter(cert.get(), not_after.get()) == 1 &&
       X509_set_pubkey(cert.get(), key->get()) == 1;
  X509_NAME_free(name);
  if (!ok) return std::unexpected(params_step + openssl_reason());

  if (X509_sign(cert.get(), key->get(), EVP_sha256()) <= 0) return std::unexpected(sign_step + openssl_reason());
  unsigned char* der = nullptr;
  int len = i2d_X509(cert.get(), &der);
  if (len <= 0) return std::unexpected(sign_step + openssl_reason());
  foundation::Bytes out(der, der + len);
  OPENSSL_free(der);
  return out;
}

}  // namespace qnl_aws_lc_prov
