#pragma once
// The browser step of the enrollment: the user finishes on the tenant's enrollment page, which
// sends the browser back to a loopback callback; then the cloud's nonce, a new device key, the
// enrollment token signed with it, the cloud's completion, and the credential row stored.
//
//   auto server = auth_flow::start_enrollment_callback_server(ex);     // before the posture
//   auto done = co_await enroll_via_browser(context, *opener, enrollment_page_url(tenant_ui),
//                                           std::move(*server), cloud_url, device_id, info, acme);
//   // done->row (local-proxy.db), done->dto (the cloud's answer, with the ACME sync token)
//
// The state sent with the page is 43 random characters, compared without early exit. The key
// made for the token is deleted again when the token, the completion, the status check or the
// insert fails; the callback server is stopped when the wait fails or runs out.

#include <chrono>
#include <memory>
#include <optional>

#include "auth_flow/callback_server.hpp"
#include "foundation/key_provider.hpp"
#include "launcher/credentials/enrollment_client.hpp"
#include "qv_ai_domain/jose.hpp"
#include "qv_ai_storage/credential_db.hpp"

namespace launcher::credentials {

struct EnrollmentContext {
  std::shared_ptr<const EnrollmentServiceClient> client;
  std::shared_ptr<const foundation::KeyProvider2> key_provider;
  qv_ai_storage::CredentialDb credential_db;
};

struct BrowserEnrollment {
  qv_ai_storage::CredentialRow row;
  CredentialDto dto;
};

qnl_runtime::Task<qnl_error::Result<BrowserEnrollment>> enroll_via_browser(
    const EnrollmentContext& context, UrlOpener& opener, qnl_net::Url page_url,
    auth_flow::EnrollmentCallbackServer server, qnl_net::Url cloud_proxy_base_url, qnl_wire::Uuid device_id,
    std::optional<qv_ai_domain::DeviceInfo> device_info, std::optional<AcmeCredentialInfo> acme,
    std::chrono::steady_clock::duration callback_wait = auth_flow::kCallbackWait);

}  // namespace launcher::credentials
