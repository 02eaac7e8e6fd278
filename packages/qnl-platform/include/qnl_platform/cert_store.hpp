#pragma once
// The machine certificate stores (CryptoAPI and CNG key storage) as the collectors call them: a
// LocalMachine system store opened by name, its certificates walked in store order, the private
// key of one certificate opened through CNG with its implementation type, and the chain the system
// builds for it. Raw Win32 codes, as everywhere on the machine.
//
//   win32::Handle store = 0;
//   if (certs.open_store(u"My", &store) == 0) {
//     std::size_t cursor = 0;
//     std::string der;
//     while (certs.next_certificate(store, &cursor, &der) == 0) { ... cursor names the certificate }
//     certs.close_store(store);
//   }

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qnl_platform/win32.hpp"

namespace qnl_platform {

class CertificateStore {
 public:
  // NCRYPT_IMPL_HARDWARE_FLAG of the "Impl Type" property.
  static constexpr std::uint32_t kImplHardware = 0x1;
  static constexpr std::uint32_t kImplSoftware = 0x2;

  virtual ~CertificateStore() = default;
  // CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X.509 | PKCS #7, CERT_SYSTEM_STORE_LOCAL_MACHINE |
  // CERT_STORE_OPEN_EXISTING_FLAG, name); ERROR_FILE_NOT_FOUND for a store that does not exist.
  virtual win32::Status open_store(const char16_t* name, win32::Handle* out) = 0;
  // CertCloseStore.
  virtual win32::Status close_store(win32::Handle store) = 0;
  // CertEnumCertificatesInStore: `*cursor` 0 asks for the first certificate; on success it names
  // the certificate handed out (for the calls below) and `*der` holds its encoded bytes.
  // CRYPT_E_NOT_FOUND (0x80092004) after the last one.
  virtual win32::Status next_certificate(win32::Handle store, std::size_t* cursor, std::string* der) = 0;
  // CryptAcquireCertificatePrivateKey(CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG): the CNG key of the
  // certificate; NTE_BAD_KEYSET or CRYPT_E_NO_KEY_PROPERTY when it has a CryptoAPI key or none.
  virtual win32::Status acquire_ncrypt_key(win32::Handle store, std::size_t cursor, win32::Handle* key) = 0;
  // NCryptGetProperty(key, "Impl Type") as a DWORD.
  virtual win32::Status key_impl_type(win32::Handle key, std::uint32_t* out) = 0;
  // NCryptFreeObject.
  virtual win32::Status free_key(win32::Handle key) = 0;
  // CertGetCertificateChain (default engine, now, the store as additional store, no usage, no
  // revocation): the encoded certificates of the first simple chain, end certificate first.
  virtual win32::Status certificate_chain(win32::Handle store, std::size_t cursor, std::vector<std::string>* der) = 0;
};

}  // namespace qnl_platform
