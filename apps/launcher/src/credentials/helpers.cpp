#include <cstdlib>
#include <optional>

#include "foundation/certificate.hpp"
#include "launcher/credentials/credential_helpers.hpp"
#include "auth_flow/callback_server.hpp"
#include "qnl_net/client.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_scep/cms.hpp"
#include "qv_ai_c2/active_key.hpp"

namespace launcher::credentials {

namespace cs = qv_ai_domain::credstore;

std::string credential_label(const CredentialLabelFields& entry) {
  return "tenant=" + entry.tenant.value_or("<unknown tenant>") + " email=" + entry.email.value_or("<no email>") +
         " name=" + entry.name.value_or("<unnamed>");
}

void credential_labels(const std::vector<CredentialLabelFields>& entries, std::vector<std::string>& out) {
  for (const auto& e : entries) out.push_back(credential_label(e));
}

qnl_error::Result<std::string> certificate_der_to_pem(foundation::ByteView der) {
  auto cert = qnl_scep::decode_certificate(der);
  if (!cert) return std::unexpected(qnl_error::Error::from(std::move(cert.error())).context("parse DER certificate"));
  return foundation::certificate_to_pem(cert->der, foundation::LineEnding::Lf);
}

qnl_error::Result<std::string> credential_active_key_id(const cs::Credential& credential, const cs::KeyUsage& usage) {
  auto found = qv_ai_c2::active_key_id(credential, usage);
  if (found) return found;
  // The enrollment names the credential by its own id (the channel's lookup names its identity).
  return qnl_error::fail("credential " + cs::to_string(credential.id) + " missing active " + cs::debug_string(usage) +
                         " key");
}

qnl_error::Result<std::string> active_authentication_key_id(const cs::Credential& credential) {
  return credential_active_key_id(credential, cs::KeyUsage::unit(cs::KeyUsage::Authentication));
}

qnl_error::Result<std::string> required_metadata_value(const cs::TextMap& metadata, std::string_view key) {
  auto it = metadata.find(std::string(key));
  if (it == metadata.end()) return qnl_error::fail("enrollment_metadata missing key '" + std::string(key) + "'");
  return it->second;
}

namespace {

class BrowserOpener final : public UrlOpener {
 public:
  qnl_error::Result<void> open(const std::string& url) override { return auth_flow::open_browser(url); }
};

// One GET of the address; the answer is not read.
qnl_runtime::Task<void> fetch_once(std::string target) {
  qnl_net::ClientConfig config;
  config.connect_timeout = std::chrono::seconds(10);
  config.total_timeout = std::chrono::seconds(30);
  config.max_redirects = 10;
  auto client = qnl_net::HttpClient::create(std::move(config));
  if (!client) co_return;
  auto request = qnl_net::ClientRequest::get(std::move(target));
  auto fetching = client->fetch(std::move(request));
  auto answered = co_await std::move(fetching);
  (void)answered;
}

// The page requests run on a runtime the opener owns: they end (stopped if still waiting) and
// their thread is joined with the opener, so none is left running while the process exits.
class HeadlessOpener final : public UrlOpener {
 public:
  qnl_error::Result<void> open(const std::string& url) override {
    try {
      if (!runtime_) runtime_.emplace(1);
      runtime_->spawn(fetch_once(url));
    } catch (const std::system_error& e) {
      return qnl_error::fail(std::string("failed to start the page request: ") + e.what());
    }
    return {};
  }

 private:
  std::optional<qnl_runtime::Runtime> runtime_;
};

}  // namespace

std::unique_ptr<UrlOpener> url_opener_for(bool no_browser) {
  if (no_browser) return std::make_unique<HeadlessOpener>();
  return std::make_unique<BrowserOpener>();
}

}  // namespace launcher::credentials
