#pragma once
// Which HTTP client carries an enrollment's ACME requests, and building it.
//
//   auto choice = ca_cert_path ? qnl_acme::map_acme_http_client_result(*ca_cert_path)
//                              : qnl_acme::check_acme_http_client();        // once, before starting
//   auto http = qnl_acme::build_acme_http_client(*choice);                   // per ACME operation
//
// A choice holds no connection and no certificate: `CustomRoot` reads its file again each time a
// client is built.

#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "brevane/client.hpp"
#include "qnl_acme/error.hpp"

namespace qnl_acme {

struct AcmeHttpClientChoice {
  // The default client: HTTPS, server certificates checked against the system trust store.
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };
  // The same client trusting exactly one root: the first CERTIFICATE section of a PEM file.
  struct CustomRoot {
    std::string path;
    friend bool operator==(const CustomRoot&, const CustomRoot&) = default;
  };
  // A client supplied by the caller (shared, so that every built handle forwards to it).
  struct Shared {
    std::shared_ptr<const brevane::AcmeHttpClient> client;
    friend bool operator==(const Shared&, const Shared&) = default;
  };
  std::variant<Default, CustomRoot, Shared> value;
  friend bool operator==(const AcmeHttpClientChoice&, const AcmeHttpClientChoice&) = default;
};

// Builds the default client once and keeps only the choice; "ACME HTTP client init: <cause>".
std::expected<AcmeHttpClientChoice, AcmeEnrollmentError> check_acme_http_client();
// Builds the custom-root client once and keeps only the choice with `path` unchanged;
// "ACME HTTP client (custom root): <cause>".
std::expected<AcmeHttpClientChoice, AcmeEnrollmentError> map_acme_http_client_result(const std::string& path);
// A fresh client for one ACME operation, with the failure texts above (`Shared` cannot fail).
std::expected<std::unique_ptr<brevane::AcmeHttpClient>, AcmeEnrollmentError> build_acme_http_client(
    const AcmeHttpClientChoice& choice);
// The client trusting only the first certificate of the PEM file at `path` (relative to the
// working directory). Failures are `Wrapped` with the PEM reader's texts ("I/O error: ...",
// "no items found", ...) or the TLS library's text for a certificate it cannot use.
brevane::AcmeResult<std::unique_ptr<brevane::AcmeHttpClient>> build_custom_root_http_client(const std::string& path);

}  // namespace qnl_acme
