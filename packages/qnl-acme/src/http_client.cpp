#include "qnl_acme/http_client.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "foundation/certificate.hpp"
#include "foundation/pem.hpp"

namespace qnl_acme {

namespace {

brevane::AcmeError wrapped(std::string text) { return brevane::AcmeError::wrapped(qnl_error::Error(std::move(text))); }

std::string tls_library_error() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "certificate cannot be used as a trust anchor";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Forwards every request to the caller's shared client.
class SharedHandle final : public brevane::AcmeHttpClient {
 public:
  explicit SharedHandle(std::shared_ptr<const brevane::AcmeHttpClient> client) : client_(std::move(client)) {}
  brevane::Task<brevane::AcmeResult<brevane::AcmeResponse>> request(brevane::AcmeRequest request) const override {
    co_return co_await client_->request(std::move(request));
  }

 private:
  std::shared_ptr<const brevane::AcmeHttpClient> client_;
};

AcmeEnrollmentError init_error(std::string_view prefix, const brevane::AcmeError& e) {
  return AcmeEnrollmentError::other(qnl_error::Error(std::string(prefix) + to_string(e)));
}

constexpr std::string_view kInit = "ACME HTTP client init: ";
constexpr std::string_view kCustomRoot = "ACME HTTP client (custom root): ";

}  // namespace

brevane::AcmeResult<std::unique_ptr<brevane::AcmeHttpClient>> build_custom_root_http_client(const std::string& path) {
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(wrapped(std::string("I/O error: ") + std::strerror(errno ? errno : ENOENT)));
  auto der = foundation::read_first_pem_section(in, "CERTIFICATE");
  if (!der) return std::unexpected(wrapped(std::move(der.error())));
  // The one trust anchor: a certificate the TLS library can parse.
  ERR_clear_error();
  const unsigned char* p = der->data();
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->size()));
  if (!cert) return std::unexpected(wrapped(tls_library_error()));
  X509_free(cert);
  brevane::NetClientOptions options;
  options.root_ca_pem = foundation::certificate_to_pem(*der);
  return brevane::net_acme_http_client(std::move(options));
}

std::expected<AcmeHttpClientChoice, AcmeEnrollmentError> check_acme_http_client() {
  auto client = brevane::default_acme_http_client();
  if (!client) return std::unexpected(init_error(kInit, client.error()));
  return AcmeHttpClientChoice{AcmeHttpClientChoice::Default{}};
}

std::expected<AcmeHttpClientChoice, AcmeEnrollmentError> map_acme_http_client_result(const std::string& path) {
  auto client = build_custom_root_http_client(path);
  if (!client) return std::unexpected(init_error(kCustomRoot, client.error()));
  return AcmeHttpClientChoice{AcmeHttpClientChoice::CustomRoot{path}};
}

std::expected<std::unique_ptr<brevane::AcmeHttpClient>, AcmeEnrollmentError> build_acme_http_client(
    const AcmeHttpClientChoice& choice) {
  if (const auto* root = std::get_if<AcmeHttpClientChoice::CustomRoot>(&choice.value)) {
    auto client = build_custom_root_http_client(root->path);
    if (!client) return std::unexpected(init_error(kCustomRoot, client.error()));
    return std::move(*client);
  }
  if (const auto* shared = std::get_if<AcmeHttpClientChoice::Shared>(&choice.value)) {
    return std::make_unique<SharedHandle>(shared->client);
  }
  auto client = brevane::default_acme_http_client();
  if (!client) return std::unexpected(init_error(kInit, client.error()));
  return std::move(*client);
}

}  // namespace qnl_acme
