#pragma once
// Small helpers of the launcher's credential code: the one-line labels of the credential menu,
// a certificate's PEM text, a credential's active authentication key, a value an interrupted
// enrollment needs from its metadata, and the opener of the enrollment page.
//
//   auto pem = certificate_der_to_pem(der);                  // "-----BEGIN CERTIFICATE-----\n..."
//   auto key_id = active_authentication_key_id(credential);  // or "credential <id> missing ..."
//   auto opener = url_opener_for(/*no_browser=*/false);
//   opener->open("https://tenant.example/enroll/device?...");

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/der.hpp"
#include "qnl_error/error.hpp"
#include "qv_ai_domain/credstore_records.hpp"

namespace launcher::credentials {

// The three texts of a credential list entry the label shows.
struct CredentialLabelFields {
  std::optional<std::string> tenant;
  std::optional<std::string> email;
  std::optional<std::string> name;
};
// "tenant={} email={} name={}"; an absent value is "<unknown tenant>", "<no email>", "<unnamed>"
// (a present empty value stays empty).
std::string credential_label(const CredentialLabelFields& entry);
// One label per entry appended to `out`, in order.
void credential_labels(const std::vector<CredentialLabelFields>& entries, std::vector<std::string>& out);

// The certificate (one DER X.509 certificate, nothing after it) as PEM: "CERTIFICATE", 64-character
// base64 lines, every line ended by one line feed. The same bytes always give the same text.
// "parse DER certificate" over the parser's error.
qnl_error::Result<std::string> certificate_der_to_pem(foundation::ByteView der);

// The key id of the first active key reference of that usage, or "credential <id> missing active
// <usage> key" (the usage as "Authentication", "AcmeAccount", ...).
qnl_error::Result<std::string> credential_active_key_id(const qv_ai_domain::credstore::Credential& credential,
                                                        const qv_ai_domain::credstore::KeyUsage& usage);
// The key id of the first active Authentication key reference, or "credential <id> missing active
// Authentication key".
qnl_error::Result<std::string> active_authentication_key_id(const qv_ai_domain::credstore::Credential& credential);
// The name the enrollment descriptions also give it.
inline qnl_error::Result<std::string> credential_authentication_key_id(const qv_ai_domain::credstore::Credential& c) {
  return active_authentication_key_id(c);
}

// A copy of the value (an empty one counts), or "enrollment_metadata missing key '<key>'".
qnl_error::Result<std::string> required_metadata_value(const qv_ai_domain::credstore::TextMap& metadata,
                                                       std::string_view key);

// Opens an address for the user.
class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  virtual qnl_error::Result<void> open(const std::string& url) = 0;
};
// `no_browser`: one GET of the address from a thread nobody waits for (redirects followed, the
// answer ignored); success as soon as the thread runs. Otherwise the browser: the BROWSER program
// ("failed to spawn browser process"), else the desktop's opener ("failed to open system browser").
std::unique_ptr<UrlOpener> url_opener_for(bool no_browser);

}  // namespace launcher::credentials
