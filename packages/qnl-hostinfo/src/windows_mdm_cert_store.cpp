// Tier 1 of the MDM detection: the machine store's MDM identity certificate. The store hands out
// encoded certificates; their subject display name, Enhanced Key Usage extension and SHA-1 hash
// are read from the encoding here.

#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <utility>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_mdm.hpp"
#include "qnl_platform/cert_store.hpp"
#include "qnl_posture_evidence/unicode_lower.hpp"

namespace qnl_hostinfo {

namespace {
namespace log = proxy_utils::log;
namespace win32 = qnl_platform::win32;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_mdm";
constexpr std::string_view kMdmEku = "1.3.6.1.4.1.311.101.2";
constexpr std::string_view kClientAuthEku = "1.3.6.1.5.5.7.3.2";
constexpr std::string_view kSmartCardLogonEku = "1.3.6.1.4.1.311.20.2.2";

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr parse(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// The subject's simple display name: its common name, else the organizational unit, the
// organization or the e-mail address; nothing when none is there.
std::optional<std::string> display_name(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  for (int nid : {NID_commonName, NID_organizationalUnitName, NID_organizationName, NID_pkcs9_emailAddress}) {
    int i = X509_NAME_get_index_by_NID(subject, nid, -1);
    if (i < 0) continue;
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, i)));
    if (n < 0) continue;
    std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    if (!out.empty()) return out;
  }
  return std::nullopt;
}

// The usage identifiers of the certificate's Enhanced Key Usage extension (the store entry's own
// usage property is not looked at); nothing when the certificate has no such extension.
std::optional<std::vector<std::string>> extension_usages(X509* cert) {
  auto* ekus = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(cert, NID_ext_key_usage, nullptr, nullptr));
  if (!ekus) return std::nullopt;
  std::vector<std::string> out;
  for (int i = 0; i < sk_ASN1_OBJECT_num(ekus); ++i) {
    char buf[128];
    int n = OBJ_obj2txt(buf, sizeof buf, sk_ASN1_OBJECT_value(ekus, i), 1);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) out.emplace_back(buf, static_cast<std::size_t>(n));
  }
  sk_ASN1_OBJECT_pop_free(ekus, ASN1_OBJECT_free);
  return out;
}

bool name_matches(const std::optional<std::string>& name) {
  if (!name) return false;
  std::string lower = qnl_posture_evidence::unicode_lower(*name);
  for (std::string_view word : {"mdm", "deviceid", "device enrollment"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

bool usages_match(X509* cert) {
  auto usages = extension_usages(cert);
  if (!usages) return false;  // no extension: nothing to read
  if (usages->empty()) {
    TLOG_DEBUG(kTarget, "CertGetEnhancedKeyUsage returned no EKUs for cert");
    return false;
  }
  bool client_auth = false, smart_card = false;
  for (const auto& u : *usages) {
    if (u == kMdmEku) return true;
    client_auth = client_auth || u == kClientAuthEku;
    smart_card = smart_card || u == kSmartCardLogonEku;
  }
  return client_auth && smart_card;
}

std::string sha1_hex_upper(const std::string& der) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), md);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : md) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::optional<bool> hardware_backed(qnl_platform::CertificateStore& certs, win32::Handle store, std::size_t cursor) {
  win32::Handle key = 0;
  if (certs.acquire_ncrypt_key(store, cursor, &key) != 0 || key == 0) {
    TLOG_DEBUG(kTarget, "Could not acquire NCrypt key handle for cert (may be software key or no privkey)");
    return std::nullopt;
  }
  std::uint32_t impl = 0;
  std::optional<bool> out;
  if (win32::Status rc = certs.key_impl_type(key, &impl); rc != 0)
    TLOG_WARN(kTarget, "NCryptGetProperty(Impl Type) failed \u2014 cannot determine TPM backing",
              log::error(win32::system_error_text(rc)));
  else
    out = (impl & qnl_platform::CertificateStore::kImplHardware) != 0;
  (void)certs.free_key(key);  // a failed release changes nothing here
  return out;
}

}  // namespace

CertStoreTierResult detect_cert_store_tier(qnl_platform::CertificateStore& certs) {
  CertStoreTierResult out;
  win32::Handle store = 0;
  if (certs.open_store(u"My", &store) != 0 || store == 0) {
    TLOG_WARN(kTarget, "LocalMachine\\My cert store unavailable (may need elevation)");
    return out;
  }
  TLOG_DEBUG(kTarget, "Opened LocalMachine\\My cert store for MDM detection");
  std::size_t cursor = 0;
  std::string der;
  while (certs.next_certificate(store, &cursor, &der) == 0) {
    X509Ptr cert = parse(der);
    if (!cert) continue;
    auto name = display_name(cert.get());
    if (!name_matches(name) && !usages_match(cert.get())) continue;
    TLOG_DEBUG(kTarget, "Found MDM identity certificate in LocalMachine\\My",
               log::field("subject", name.value_or("<unknown>")));
    out.has_identity_cert = true;
    out.cert_thumbprint = sha1_hex_upper(der);
    TLOG_DEBUG(kTarget, "Extracted certificate SHA1 thumbprint", log::field("thumbprint", *out.cert_thumbprint));
    out.is_key_hardware_backed = hardware_backed(certs, store, cursor);
    std::vector<std::string> chain;
    if (certs.certificate_chain(store, cursor, &chain) != 0) {
      TLOG_DEBUG(kTarget, "CertGetCertificateChain failed \u2014 chain DER unavailable");
    } else {
      for (const auto& c : chain)
        if (!c.empty()) out.cert_chain_der.emplace_back(c.begin(), c.end());
      TLOG_DEBUG(kTarget, "MDM cert chain extracted for verifier", log::field("chain_len", out.cert_chain_der.size()));
    }
    break;
  }
  (void)certs.close_store(store);
  return out;
}

}  // namespace qnl_hostinfo
