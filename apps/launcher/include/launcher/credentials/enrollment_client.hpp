#pragma once
// The device's calls to the cloud's enrollment API, and the small helpers the enrollment shares
// with them: the page URL, the URL block shown before the page opens, and the advice given for a
// failed ACME enrollment.
//
//   auto client = build_service_client(config.cloud_proxy_base_url, version);
//   auto init = co_await client->enroll_init();                       // {"nonce", "nonce_expires_at"}
//   auto dto = co_await client->enroll_complete(jwt, acme_info);      // the enrolled credential
//   auto synced = co_await client->acme_enroll_complete(device_id, acme_info, sync_token);
//
// Every call is one POST of a JSON body below the base URL (whose path ends in "/"), with the
// version header when one is configured and no credential of any kind. No call retries. A cloud
// that accepts the connection and never answers cannot hold the device: each call is bounded by
// a connect time-out and a total time-out.

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/der.hpp"
#include "launcher/credentials/credential_helpers.hpp"
#include "launcher/credentials/enrollment_records.hpp"
#include "qnl_error/error.hpp"
#include "qnl_net/client.hpp"
#include "qnl_net/url.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_storage/secret_string.hpp"

namespace launcher::credentials {

// What the cloud is told of the ACME device credential; the public key as raw DER
// (SubjectPublicKeyInfo), encoded by the calls.
struct AcmeCredentialInfo {
  foundation::Bytes public_key_der;
  std::string certificate_pem;
  std::optional<std::string> acme_challenge_token;
};

struct EnrollmentCallLimits {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(60)};
};

class EnrollmentServiceClient {
 public:
  EnrollmentServiceClient(qnl_net::Url base_url, qnl_net::HttpClient http, std::optional<std::string> version_header)
      : base_url_(std::move(base_url)), http_(std::move(http)), version_header_(std::move(version_header)) {}

  const qnl_net::Url& base_url() const { return base_url_; }
  // The value of X-Tarnu-Version the calls carry, when any.
  const std::optional<std::string>& version_header() const { return version_header_; }

  // `path` resolved against the base URL; "failed to build URL for <path>" over the parser's text.
  qnl_error::Result<std::string> service_url(std::string_view path) const;

  // POST api/enroll/init with "{}". "Failed to call /enroll/init" (transport), "Enrollment init
  // failed (<status line>): <body>", "Failed to parse enrollment init response".
  qnl_runtime::Task<qnl_error::Result<EnrollInitResponse>> enroll_init() const;
  // POST api/enroll/complete with the token and, when given, the ACME device credential.
  // "Failed to call /enroll/complete", "Enrollment complete failed (...): ...", "Failed to parse
  // enrollment complete response".
  qnl_runtime::Task<qnl_error::Result<CredentialDto>> enroll_complete(std::string enrollment_jwt,
                                                                      std::optional<AcmeCredentialInfo> acme) const;
  // POST api/enroll/acme/complete. "Failed to call /enroll/acme/complete", "ACME enrollment sync
  // failed (...): ...", "Failed to parse /enroll/acme/complete response".
  qnl_runtime::Task<qnl_error::Result<AcmeEnrollCompleteResponse>> acme_enroll_complete(
      qnl_wire::Uuid device_id, AcmeCredentialInfo acme, qnl_storage::SecretString acme_sync_token) const;

 private:
  qnl_net::Url base_url_;
  qnl_net::HttpClient http_;
  std::optional<std::string> version_header_;
};

// The client of one enrollment run or sync retry. The version header is sent when `version` is
// not empty and holds only tabs, visible ASCII, spaces or bytes from 0x80 up; otherwise it is left
// out without a word. Fails only when the HTTP client cannot be built.
qnl_error::Result<std::shared_ptr<const EnrollmentServiceClient>> build_service_client(
    qnl_net::Url base_url, std::string_view version, EnrollmentCallLimits limits = {});

// The tenant UI URL with the path "/enroll/device" and "feature-device-cred-enable=true" added
// after its own query pairs.
qnl_net::Url enrollment_page_url(qnl_net::Url tenant_ui_url);

// An opener that first writes the URL block to `out` (an empty line, "  Enrollment
// URL:  <url>", an empty line, "  Tip: If your browser doesn't open automatically, copy and paste
// the URL above.", an empty line; the labels bold, "Tip:" also cyan, when colour is on), then hands
// the URL to `inner`.
std::unique_ptr<UrlOpener> print_enrollment_url(std::unique_ptr<UrlOpener> inner, std::FILE* out = stdout);
// The block itself, as written (`styled`: with the terminal's bold and cyan).
std::string enrollment_url_block(std::string_view url, bool styled);

// The advice shown for a failed ACME enrollment, chosen from the error's whole text: the server
// cannot be reached, its certificate is not trusted (with a word on ACME_CA_CERT), or any other
// failure with its cause.
qnl_error::Error explain_acme_enrollment_error(const qnl_error::Error& error, const qnl_net::Url& directory_url,
                                               const std::optional<std::string>& ca_cert_path);

}  // namespace launcher::credentials
