#include "launcher/credentials/enrollment_client.hpp"

#include <cstdio>

#include "qv_ai_domain/attestation_records.hpp"
#include "term_style/style.hpp"

namespace launcher::credentials {

namespace {

using qnl_error::Error;
using qnl_error::Result;
using qnl_runtime::Task;

std::unexpected<Error> failure(Error e) { return std::unexpected(std::move(e)); }

// The texts of one enrollment call.
struct CallTexts {
  std::string_view path;
  std::string_view transport;  // "Failed to call /enroll/init"
  std::string_view status;     // "Enrollment init failed"
  std::string_view parse;      // "Failed to parse enrollment init response"
};
constexpr CallTexts kInit{"api/enroll/init", "Failed to call /enroll/init", "Enrollment init failed",
                          "Failed to parse enrollment init response"};
constexpr CallTexts kComplete{"api/enroll/complete", "Failed to call /enroll/complete", "Enrollment complete failed",
                              "Failed to parse enrollment complete response"};
constexpr CallTexts kAcmeComplete{"api/enroll/acme/complete", "Failed to call /enroll/acme/complete",
                                  "ACME enrollment sync failed", "Failed to parse /enroll/acme/complete response"};

bool usable_version(std::string_view v) {
  if (v.empty()) return false;
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
  }
  return true;
}

qv_ai_domain::AcmeEnrollmentResult acme_wire(AcmeCredentialInfo info) {
  return {qnl_wire::base64url_encode(info.public_key_der), std::move(info.certificate_pem),
          std::move(info.acme_challenge_token)};
}

// One POST of `body` and the answer read as T.
template <class T>
Task<Result<T>> call(const EnrollmentServiceClient& client, const qnl_net::HttpClient& http, CallTexts texts,
                     std::string body) {
  auto url = client.service_url(texts.path);
  if (!url) co_return failure(std::move(url.error()));
  qnl_net::ClientRequest request = qnl_net::ClientRequest::post_json(std::move(*url), std::move(body));
  if (client.version_header()) request.headers.add("X-Tarnu-Version", *client.version_header());
  auto sending = http.send(std::move(request));
  auto answer = co_await std::move(sending);
  if (!answer) co_return failure(Error(qnl_net::to_string(answer.error())).context(std::string(texts.transport)));

  if (answer->status() < 200 || answer->status() > 299) {
    auto reading = answer->text();
    auto text = co_await std::move(reading);
    co_return failure(Error(std::string(texts.status) + " (" + answer->status_line() + "): " + text.value_or("")));
  }
  auto reading = answer->read_all();
  auto text = co_await std::move(reading);
  if (!text) co_return failure(Error(qnl_net::to_string(text.error())).context(std::string(texts.parse)));
  auto record = qnl_wire::from_json<T>(*text);
  if (!record) co_return failure(Error(record.error().text()).context(std::string(texts.parse)));
  co_return std::move(*record);
}

}  // namespace

Result<std::string> EnrollmentServiceClient::service_url(std::string_view path) const {
  auto url = qnl_net::Url::parse(path, base_url_);
  if (!url) return failure(Error(qnl_net::to_string(url.error())).context("failed to build URL for " + std::string(path)));
  return url->href();
}

Task<Result<EnrollInitResponse>> EnrollmentServiceClient::enroll_init() const {
  auto calling = call<EnrollInitResponse>(*this, http_, kInit, "{}");
  co_return co_await std::move(calling);
}

Task<Result<CredentialDto>> EnrollmentServiceClient::enroll_complete(std::string enrollment_jwt,
                                                                     std::optional<AcmeCredentialInfo> acme) const {
  qv_ai_domain::EnrollCompleteRequest request{std::move(enrollment_jwt), std::nullopt};
  if (acme) request.acme = acme_wire(std::move(*acme));
  std::string body = qnl_wire::to_json(request);
  auto calling = call<CredentialDto>(*this, http_, kComplete, std::move(body));
  co_return co_await std::move(calling);
}

Task<Result<AcmeEnrollCompleteResponse>> EnrollmentServiceClient::acme_enroll_complete(
    qnl_wire::Uuid device_id, AcmeCredentialInfo acme, qnl_storage::SecretString acme_sync_token) const {
  AcmeEnrollCompleteRequest request{device_id, qnl_wire::base64url_encode(acme.public_key_der),
                                    std::move(acme.certificate_pem), std::move(acme.acme_challenge_token),
                                    std::string(acme_sync_token.expose())};
  // The sync token is a secret of the service: the request's copy is wiped once the body is made.
  std::string body = qnl_wire::to_json(request);
  { qnl_storage::SecretString wiped(std::move(request.acme_sync_token)); }
  auto calling = call<AcmeEnrollCompleteResponse>(*this, http_, kAcmeComplete, std::move(body));
  co_return co_await std::move(calling);
}

Result<std::shared_ptr<const EnrollmentServiceClient>> build_service_client(qnl_net::Url base_url,
                                                                            std::string_view version,
                                                                            EnrollmentCallLimits limits) {
  qnl_net::ClientConfig config;
  config.connect_timeout = limits.connect_timeout;
  config.total_timeout = limits.total_timeout;
  auto http = qnl_net::HttpClient::create(std::move(config));
  if (!http) return failure(Error(qnl_net::to_string(http.error())));
  std::optional<std::string> header;
  if (usable_version(version)) header = std::string(version);
  return std::make_shared<const EnrollmentServiceClient>(std::move(base_url), std::move(*http), std::move(header));
}

qnl_net::Url enrollment_page_url(qnl_net::Url tenant_ui_url) {
  tenant_ui_url.set_pathname("/enroll/device");
  const std::optional<std::string>& query = tenant_ui_url.query();
  const std::string pair = "feature-device-cred-enable=true";
  tenant_ui_url.set_search(query && !query->empty() ? *query + "&" + pair : pair);
  return tenant_ui_url;
}

std::string enrollment_url_block(std::string_view url, bool styled) {
  using term_style::Style;
  return "\n  " + term_style::paint("Enrollment URL:", {Style::Bold}, styled) + "  " + std::string(url) + "\n\n  " +
         term_style::paint("Tip:", {Style::Bold, Style::Cyan}, styled) +
         " If your browser doesn't open automatically, copy and paste the URL above.\n\n";
}

namespace {

class PrintingOpener final : public UrlOpener {
 public:
  PrintingOpener(std::unique_ptr<UrlOpener> inner, std::FILE* out) : inner_(std::move(inner)), out_(out) {}
  Result<void> open(const std::string& url) override {
    const std::string block = enrollment_url_block(url, term_style::color_enabled());
    std::fwrite(block.data(), 1, block.size(), out_);
    std::fflush(out_);
    return inner_->open(url);
  }

 private:
  std::unique_ptr<UrlOpener> inner_;
  std::FILE* out_;
};

}  // namespace

std::unique_ptr<UrlOpener> print_enrollment_url(std::unique_ptr<UrlOpener> inner, std::FILE* out) {
  return std::make_unique<PrintingOpener>(std::move(inner), out);
}

Error explain_acme_enrollment_error(const Error& error, const qnl_net::Url& directory_url,
                                    const std::optional<std::string>& ca_cert_path) {
  const std::string full = error.alternate();
  const std::string url = directory_url.href();
  auto contains = [&full](std::string_view s) { return full.find(s) != std::string::npos; };
  if (contains("Connection refused") || contains("tcp connect error")) {
    return Error("Cannot reach ACME server at " + url +
                 "\n\nCheck that the local dev stack is running:\n\n  just up\n\nThen verify the ACME directory is "
                 "reachable:\n\n  curl -sk " +
                 url + " | jq .\n");
  }
  if (contains("certificate verify failed") || contains("invalid certificate") || contains("self-signed") ||
      contains("unable to get local issuer")) {
    const std::string host = directory_url.has_host() ? directory_url.hostname() : "the ACME server";
    const std::string hint = ca_cert_path ? "ACME_CA_CERT is set to: " + *ca_cert_path +
                                                "\nConfirm this file exists and is the correct root CA for " + host
                                          : "ACME_CA_CERT is not set \u2014 set it to the root CA certificate for " + host;
    return Error("TLS certificate verification failed for " + url + "\n\n" + hint +
                 "\n\nFor the local dev stack the cert is at:\n\n  $TARNU_REPO/vendor/step-ca-test/pki/certs/root_ca.crt\n");
  }
  return Error("ACME device enrollment failed\n\nCause: " + full);
}

}  // namespace launcher::credentials
