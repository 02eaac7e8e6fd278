#include "launcher/credentials/browser_enrollment.hpp"

#include "launcher/credentials/enrollment_token.hpp"
#include "proxy_utils/log.hpp"
#include "qv_ai_core/enrollment_callback.hpp"
#include "qv_ai_storage/errors.hpp"

namespace launcher::credentials {

namespace {

namespace log = proxy_utils::log;
using qnl_error::Error;
using qnl_error::Result;
using qnl_runtime::Task;

constexpr std::string_view kLogTarget = "launcher::credentials::enrollment";

std::unexpected<Error> failure(Error e) { return std::unexpected(std::move(e)); }

// Removes the key made for a token the cloud did not turn into a stored credential.
Task<void> drop_key(std::shared_ptr<const foundation::KeyProvider2> keys, std::string key_id) {
  auto deleting = keys->delete_key(key_id);
  auto deleted = co_await std::move(deleting);
  if (!deleted) {
    TLOG_WARN(kLogTarget, "failed to delete the enrollment key of a failed enrollment", log::field("key_id", key_id),
              log::error(foundation::to_string(deleted.error())));
  }
}

// Steps 7 to 14 once the key exists: the token, the completion, the row.
Task<Result<BrowserEnrollment>> complete_with_key(const EnrollmentContext& context, std::string key_id,
                                                  foundation::PublicKey public_key,
                                                  qv_ai_domain::EnrollmentTokenClaims claims,
                                                  std::optional<AcmeCredentialInfo> acme, qnl_wire::Uuid device_id) {
  const std::string aud = claims.aud;
  auto signing = sign_enrollment_token(context.key_provider, key_id, std::move(public_key), std::move(claims));
  auto jwt = co_await std::move(signing);
  if (!jwt) co_return failure(std::move(jwt.error()));
  auto completing = context.client->enroll_complete(std::move(*jwt), std::move(acme));
  auto dto = co_await std::move(completing);
  if (!dto) co_return failure(std::move(dto.error()));

  const auto status = qv_ai_storage::credential_status_from_str(dto->status);
  const auto kind = qv_ai_storage::credential_kind_from_str(dto->enrolled_via);
  if (!status || !kind) co_return failure(Error("Matching variant not found"));
  qv_ai_storage::CredentialRow row;
  row.id = dto->credential_id;
  row.user_id = dto->user_id;
  row.tenant_id = dto->tenant_id;
  row.private_key_id = key_id;
  row.status = *status;
  row.enrolled_via = *kind;
  row.enrolled_at = dto->enrolled_at;
  row.cloud_proxy_url = aud;
  row.email = dto->email;
  row.display_name = dto->display_name;
  row.tenant_display_name = dto->tenant_display_name;
  row.is_default = false;
  row.device_id = device_id;
  auto inserting = context.credential_db.insert_credential(std::move(row));
  auto stored = co_await std::move(inserting);
  if (!stored) {
    co_return failure(Error(qv_ai_storage::to_string(stored.error())).context("Failed to store credential"));
  }
  co_return BrowserEnrollment{std::move(*stored), std::move(*dto)};
}

}  // namespace

Task<Result<BrowserEnrollment>> enroll_via_browser(const EnrollmentContext& context, UrlOpener& opener,
                                                   qnl_net::Url page_url, auth_flow::EnrollmentCallbackServer server,
                                                   qnl_net::Url cloud_proxy_base_url, qnl_wire::Uuid device_id,
                                                   std::optional<qv_ai_domain::DeviceInfo> device_info,
                                                   std::optional<AcmeCredentialInfo> acme,
                                                   std::chrono::steady_clock::duration callback_wait) {
  // 1-4. The page, with a fresh state and the callback as its redirect.
  const std::string state = qv_ai_core::generate_oauth_state();
  const qnl_net::Url url = qv_ai_core::build_enrollment_page_url(std::move(page_url), state, server.redirect_uri());
  if (auto opened = opener.open(url.href()); !opened) co_return failure(std::move(opened.error()));

  // 5. The callback; a server whose wait failed answers no more.
  auto waiting = server.wait(callback_wait);
  auto params = co_await std::move(waiting);
  if (!params) {
    server.stop();
    co_return failure(std::move(params.error()));
  }

  // 6-7. The callback's checks, then the cloud's nonce.
  if (auto checked = qv_ai_core::check_enrollment_callback(*params, state); !checked) {
    co_return failure(std::move(checked.error()));
  }
  auto initialising = context.client->enroll_init();
  auto init = co_await std::move(initialising);
  if (!init) co_return failure(std::move(init.error()));

  // 8-10. The claims' parameters and the new key.
  std::map<std::string, std::string> claim_parameters = std::move(*params);
  claim_parameters.erase("state");
  claim_parameters.erase("device_id");
  foundation::CreateKeyRequest key_request;
  key_request.label = "tarnu-credential-" + qnl_wire::format_uuid(qnl_wire::uuid_v4());
  key_request.key_type = foundation::KeyType::EccP256;
  key_request.exportability = foundation::Exportability::NotExportable;
  key_request.location = foundation::KeyLocation::Platform;
  auto creating = context.key_provider->create_key(std::move(key_request), foundation::UsageSecrets::none(),
                                                   std::nullopt, std::nullopt);
  auto created = co_await std::move(creating);
  if (!created) co_return failure(Error::from(std::move(created.error())).context("Failed to create keypair"));
  const std::string key_id = created->info.key_id;

  // 11-14. Token, completion and row; the key goes again when any of them fails.
  const std::int64_t now = qnl_wire::utc_now().seconds;
  qv_ai_domain::EnrollmentTokenClaims claims{cloud_proxy_base_url.href(), now + 300,  now, now,
                                             std::move(init->nonce),      std::move(claim_parameters),
                                             device_id,                   std::move(device_info)};
  auto completing = complete_with_key(context, key_id, created->info.public_key, std::move(claims), std::move(acme),
                                      device_id);
  auto done = co_await std::move(completing);
  if (!done) {
    auto dropping = drop_key(context.key_provider, key_id);
    co_await std::move(dropping);
  }
  co_return done;
}

}  // namespace launcher::credentials
