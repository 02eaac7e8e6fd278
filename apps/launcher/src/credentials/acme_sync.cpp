#include "launcher/credentials/acme_sync.hpp"

#include "foundation/public_key.hpp"
#include "launcher/credentials/device_credstore.hpp"
#include "launcher/credentials/enrollment_client.hpp"
#include "proxy_utils/log.hpp"

namespace launcher::credentials {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kLogTarget = "launcher::credentials::enrollment";
constexpr std::uint32_t kAttempts = 3;

std::string delay_text(std::chrono::milliseconds d) {
  return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + "s" : std::to_string(d.count()) + "ms";
}

const std::string* metadata_value(const cs::Credential& c, std::string_view key) {
  auto it = c.enrollment_metadata.find(std::string(key));
  return it == c.enrollment_metadata.end() ? nullptr : &it->second;
}

}  // namespace

qnl_runtime::Task<void> retry_acme_sync(const LauncherConfig& config, EnrollmentServices services) {
  // Preparation: each missing piece ends the sync, the launch goes on.
  auto making_keys = services.credential_key_provider();
  auto keys = co_await std::move(making_keys);
  if (!keys) {
    TLOG_DEBUG(kLogTarget, "skipping ACME sync retry: key provider init failed", log::error(keys.error().message()));
    co_return;
  }
  auto making_digests = services.digest_provider();
  auto digests = co_await std::move(making_digests);
  if (!digests) {
    TLOG_DEBUG(kLogTarget, "skipping ACME sync retry: digest provider init failed", log::error(digests.error().message()));
    co_return;
  }
  auto opening = open_device_credstore(config.profile, *keys, *digests, services.credstore_master_key);
  auto store = co_await std::move(opening);
  if (!store) {
    TLOG_DEBUG(kLogTarget, "skipping ACME sync retry: credstore open failed", log::error(store.error().message()));
    co_return;
  }
  auto resolving = services.device_id();
  auto device_id = co_await std::move(resolving);
  if (!device_id) {
    TLOG_DEBUG(kLogTarget, "skipping ACME sync retry: device_id init failed", log::error(device_id.error().message()));
    co_return;
  }

  auto listing = list_device_credentials(**store, *device_id);
  auto credentials = co_await std::move(listing);
  if (!credentials) co_return;
  const cs::Credential* chosen = nullptr;
  for (const auto& c : *credentials) {
    if (c.state == cs::CredentialState::Active && c.enrollment_protocol == std::string(kProtocolAcme)) {
      chosen = &c;
      break;
    }
  }
  if (!chosen) co_return;
  const std::string* pem = metadata_value(*chosen, "acme_certificate_pem");
  if (!pem) co_return;
  auto key_id = active_authentication_key_id(*chosen);
  if (!key_id) co_return;
  auto reading = (*keys)->get_key(*key_id);
  auto key = co_await std::move(reading);
  if (!key) co_return;
  const std::string* token = metadata_value(*chosen, "acme_sync_token");
  if (!token) co_return;
  const qnl_storage::SecretString sync_token(*token);
  const cs::CredentialId credential_id = chosen->id;
  const AcmeCredentialInfo acme{foundation::public_key_to_spki_der(key->public_key), *pem, std::nullopt};

  TLOG_DEBUG(kLogTarget, "retrying ACME device credential server sync");
  auto client = build_service_client(config.cloud_proxy_base_url, config.client_version);
  if (!client) co_return;

  std::chrono::milliseconds delay(500);
  qnl_error::Error last("no attempts made");
  std::optional<AcmeEnrollCompleteResponse> answer;
  for (std::uint32_t attempt = 1; attempt <= kAttempts && !answer; ++attempt) {
    auto calling = (*client)->acme_enroll_complete(*device_id, acme, sync_token.clone());
    auto result = co_await std::move(calling);
    if (result) {
      TLOG_INFO(kLogTarget, "ACME device credential synced to server",
                log::field("device_credential_id", qnl_wire::format_uuid(result->device_credential_id)));
      answer = std::move(*result);
    } else if (attempt < kAttempts) {
      TLOG_WARN(kLogTarget, "ACME server sync failed, retrying after " + delay_text(delay),
                log::error(result.error().message()), log::field("attempt", std::uint64_t{attempt}));
      last = std::move(result.error());
      auto pausing = qnl_runtime::sleep(delay);
      co_await std::move(pausing);
      delay *= 2;
    } else {
      TLOG_WARN(kLogTarget, "ACME server sync failed after " + std::to_string(kAttempts) + " attempts",
                log::error(result.error().message()));
      last = std::move(result.error());
    }
  }
  if (!answer) {
    TLOG_WARN(kLogTarget, "startup ACME sync retry failed; will retry next launch", log::error(last.message()));
    co_return;
  }

  cs::TextMap entries{{"server_synced_at", qnl_wire::format_rfc3339(qnl_wire::utc_now(), qnl_wire::OffsetStyle::PlusZero)}};
  if (answer->rats_trust_tier) entries.emplace("server_rats_trust_tier", *answer->rats_trust_tier);
  auto updating = update_enrollment_metadata(**store, credential_id, std::move(entries));
  (void)co_await std::move(updating);  // a failed write is not reported: the next launch syncs again
}

}  // namespace launcher::credentials
