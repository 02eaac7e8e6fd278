#include "launcher/credentials/enrollment.hpp"

#include <cstdio>

#include "launcher/credentials/acme_enrollment.hpp"
#include "launcher/credentials/browser_enrollment.hpp"
#include "launcher/credentials/device_credstore.hpp"
#include "launcher/credentials/mdm_profile.hpp"
#include "launcher/credentials/scep_enrollment.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_platform/hostname.hpp"

namespace launcher::credentials {

namespace {

namespace log = proxy_utils::log;
using qnl_error::Error;
using qnl_error::Result;
using qnl_runtime::Task;

constexpr std::string_view kLogTarget = "launcher::credentials::enrollment";

std::unexpected<Error> failure(Error e) { return std::unexpected(std::move(e)); }

// One progress line on standard error, in one piece.
void progress(bool on, std::string_view line) {
  if (!on) return;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The SAN name of the ACME certificate: the machine's DNS name, or "device.local".
std::string acme_dns_name() {
  auto name = qnl_platform::physical_dns_hostname();
  if (!name || !qnl_wire::valid_utf8(*name)) return "device.local";
  return *name;
}

// The ACME device credential (phase 8), its failures explained for the user.
Task<Result<AcmeEnrollmentResult>> enroll_acme(const LauncherConfig& config, const EnrollmentRunOptions& options,
                                               std::shared_ptr<const foundation::KeyProvider2> keys,
                                               qnl_wire::Uuid device_id, std::optional<std::string> scep_pem) {
  const qnl_net::Url& directory = *config.acme_directory_url;
  auto explain = [&config, &directory](Error e) {
    return std::unexpected(explain_acme_enrollment_error(e, directory, config.acme_ca_cert));
  };
  auto choice = config.acme_ca_cert ? qnl_acme::map_acme_http_client_result(*config.acme_ca_cert)
                                    : qnl_acme::check_acme_http_client();
  if (!choice) {
    co_return explain(choice.error().into_error().context(config.acme_ca_cert ? "ACME client init with CA cert"
                                                                              : "ACME client init"));
  }
  auto making_digests = options.services.digest_provider();
  auto digests = co_await std::move(making_digests);
  if (!digests) co_return explain(std::move(digests.error()).context("Failed to initialize digest provider for ACME enrollment"));
  auto opening = open_device_credstore(config.profile, keys, *digests, options.services.credstore_master_key);
  auto store = co_await std::move(opening);
  if (!store) co_return explain(std::move(store.error()).context("open device credential store"));

  AcmeEnrollmentRequest request =
      new_acme_enrollment_request(**store, directory, {acme_dns_name()}, std::move(scep_pem), std::move(*choice), keys,
                                  device_id, config.acme_poll_timeout);
  request.poll_pause = options.acme_poll_pause;
  auto enrolling = enroll_acme_credential(request);
  auto enrolled = co_await std::move(enrolling);
  if (!enrolled) co_return explain(std::move(enrolled.error()));
  co_return std::move(*enrolled);
}

// The cloud's answer about the ACME credential, kept in its metadata (phase 14); never fails.
Task<void> write_server_sync(const LauncherConfig& config, const EnrollmentRunOptions& options,
                             std::shared_ptr<const foundation::KeyProvider2> keys, cs::CredentialId acme_id,
                             CredentialDto dto) {
  auto making_digests = options.services.digest_provider();
  auto digests = co_await std::move(making_digests);
  if (!digests) {
    TLOG_WARN(kLogTarget, "failed to init digest provider for server-sync metadata write",
              log::error(digests.error().message()));
    co_return;
  }
  auto opening = open_device_credstore(config.profile, keys, *digests, options.services.credstore_master_key);
  auto store = co_await std::move(opening);
  if (!store) {
    TLOG_WARN(kLogTarget, "failed to open device credstore for server-sync metadata write",
              log::error(store.error().message()));
    co_return;
  }
  cs::TextMap entries{{"server_synced_at", qnl_wire::format_rfc3339(qnl_wire::utc_now(), qnl_wire::OffsetStyle::PlusZero)}};
  if (dto.acme_rats_trust_tier) entries.emplace("server_rats_trust_tier", *dto.acme_rats_trust_tier);
  if (dto.acme_sync_token) entries.emplace("acme_sync_token", *dto.acme_sync_token);
  auto updating = update_enrollment_metadata(**store, acme_id, std::move(entries));
  auto updated = co_await std::move(updating);
  if (!updated) {
    TLOG_WARN(kLogTarget, "failed to write server-sync metadata to device credstore",
              log::error(updated.error().message()), log::field("cred_id", cs::to_string(acme_id)));
  } else {
    TLOG_INFO(kLogTarget, "server-sync metadata written to device credstore", log::field("cred_id", cs::to_string(acme_id)));
  }
  // The sync token's copy in the answer is wiped with it.
  if (dto.acme_sync_token) qnl_storage::SecretString wiped(std::move(*dto.acme_sync_token));
}

Task<Result<qnl_wire::Uuid>> run(const LauncherConfig& config, bool headless, bool print_progress,
                                 const EnrollmentRunOptions& options) {
  // 1-4. Client, key provider, credential database, device id.
  progress(print_progress, "Starting enrollment...\n");
  auto client = build_service_client(config.cloud_proxy_base_url, config.client_version, options.call_limits);
  if (!client) co_return failure(std::move(client.error()));
  auto making_keys = options.services.credential_key_provider();
  auto keys = co_await std::move(making_keys);
  if (!keys) co_return failure(std::move(keys.error()));
  auto opening_db = open_credential_store(config.profile);
  auto db = co_await std::move(opening_db);
  if (!db) co_return failure(std::move(db.error()));
  progress(print_progress, "Initializing device identity...\n");
  auto resolving = options.services.device_id();
  auto device_id = co_await std::move(resolving);
  if (!device_id) {
    co_return failure(std::move(device_id.error()).context("Failed to initialize device identity — enrollment aborted"));
  }

  // One enrollment per profile at a time; the methods below take the same lock again.
  auto locking = lock_profile_enrollment(config.profile);
  auto lock = co_await std::move(locking);
  if (!lock) co_return failure(std::move(lock.error()).context("lock device enrollment"));

  // 5-7. SCEP settings and the SCEP device credential.
  progress(print_progress, "Detecting MDM configuration...\n");
  auto detecting = detect_scep_config();
  auto scep_config = co_await std::move(detecting);
  if (!scep_config) {
    // A setting the operator made that cannot be used is said, not dropped in silence.
    TLOG_WARN(kLogTarget, "SCEP_CA_URL is not a usable URL; continuing without SCEP enrollment",
              log::error(scep_config.error().alternate()));
  }
  std::optional<std::string> scep_pem;
  if (scep_config && *scep_config) {
    auto making_digests = options.services.digest_provider();
    auto digests = co_await std::move(making_digests);
    if (!digests) co_return failure(std::move(digests.error()).context("Failed to initialize digest provider for SCEP enrollment"));
    auto opening = open_device_credstore(config.profile, *keys, *digests, options.services.credstore_master_key);
    auto store = co_await std::move(opening);
    if (!store) co_return failure(std::move(store.error()).context("open device credential store for SCEP"));
    ScepEnrollmentRequest request{**store, **scep_config, *keys, *device_id};
    auto enrolling = enroll_scep_credential(request);
    auto scep = co_await std::move(enrolling);
    if (!scep) co_return failure(std::move(scep.error()).context("SCEP device enrollment failed — enrollment aborted"));
    TLOG_INFO(kLogTarget, "SCEP device credential enrolled locally (purpose=identity)",
              log::field("credential_id", cs::to_string(scep->credential_id)));
    progress(print_progress, "SCEP device credential enrolled (MDM identity).\n");
    scep_pem = std::move(scep->certificate_pem);
  }

  // 8. The ACME device credential.
  std::optional<AcmeEnrollmentResult> acme;
  if (config.acme_directory_url) {
    progress(print_progress, "Enrolling device credential via ACME (this can take a few seconds)...\n");
    auto enrolling = enroll_acme(config, options, *keys, *device_id, std::move(scep_pem));
    auto enrolled = co_await std::move(enrolling);
    if (!enrolled) co_return failure(std::move(enrolled.error()));
    TLOG_INFO(kLogTarget, "ACME device credential enrolled locally",
              log::field("device_credential_id", cs::to_string(enrolled->credential_id)));
    TLOG_DEBUG(kLogTarget, "ACME device credential enrolled");
    progress(print_progress, "ACME device credential enrolled.\n");
    acme = std::move(*enrolled);
  }

  // 9. The callback server, the page and its opener.
  auto executor = co_await boost::asio::this_coro::executor;
  auto server = auth_flow::start_enrollment_callback_server(executor);
  if (!server) co_return failure(std::move(server.error()));
  const qnl_net::Url page = enrollment_page_url(config.tenant_ui_url);
  std::unique_ptr<UrlOpener> opener = url_opener_for(headless);
  if (print_progress) opener = print_enrollment_url(std::move(opener), options.url_block_out);

  // 10. The device description, when the posture can be collected.
  progress(print_progress, "Collecting device posture...\n");
  std::optional<qv_ai_domain::DeviceInfo> device_info;
  if (auto info = options.device_info ? options.device_info() : qnl_error::fail("no posture source"); info) {
    device_info = std::move(*info);
  } else {
    TLOG_WARN(kLogTarget, "Posture query failed (non-fatal): " + info.error().alternate());
  }

  // 11-12. The browser step, with the ACME credential.
  std::optional<AcmeCredentialInfo> acme_info;
  if (acme) acme_info = AcmeCredentialInfo{acme->public_key_der, acme->certificate_pem, acme->acme_challenge_token};
  progress(print_progress, "Contacting server and opening enrollment page...\n");
  EnrollmentContext context{*client, *keys, *db};
  auto browsing = enroll_via_browser(context, *opener, page, std::move(*server), config.cloud_proxy_base_url,
                                     *device_id, std::move(device_info), std::move(acme_info), options.callback_wait);
  auto enrolled = co_await std::move(browsing);
  if (!enrolled) co_return failure(std::move(enrolled.error()).context("Enrollment failed"));

  // 13-16. The cloud's word on the ACME credential, then done.
  progress(print_progress, "Finalizing enrollment...\n");
  if (acme) {
    auto writing = write_server_sync(config, options, *keys, acme->credential_id, std::move(enrolled->dto));
    co_await std::move(writing);
  }
  progress(print_progress, "Enrollment successful!\n");
  co_return enrolled->row.id;
}

}  // namespace

Task<Result<qnl_wire::Uuid>> run_enrollment(const LauncherConfig& config, bool headless, bool print_progress,
                                            EnrollmentRunOptions options) {
  auto running = run(config, headless, print_progress, options);
  co_return co_await std::move(running);
}

}  // namespace launcher::credentials
