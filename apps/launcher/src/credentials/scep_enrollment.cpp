#include "launcher/credentials/scep_enrollment.hpp"

#include "foundation/public_key.hpp"
#include "launcher/credentials/credential_helpers.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_scep/client.hpp"
#include "qnl_scep/enroll.hpp"

namespace launcher::credentials {

namespace {

namespace log = proxy_utils::log;
using qnl_error::Error;

constexpr std::string_view kLogTarget = "launcher::credentials::scep_enrollment";
constexpr std::string_view kStaleReason = "stale: CA cert changed";

std::unexpected<Error> failure(Error e) { return std::unexpected(std::move(e)); }

// The client's own kinds get the step's context; a general error passes unchanged.
Error scep_failure(qnl_scep::ScepError e, std::string_view context) {
  if (const auto* other = e.get<qnl_scep::ScepError::Other>()) return other->error;
  return Error::from(std::move(e)).context(std::string(context));
}

std::string metadata_or_empty(const cs::Credential& c, std::string_view key) {
  auto it = c.enrollment_metadata.find(std::string(key));
  return it == c.enrollment_metadata.end() ? std::string() : it->second;
}

// A new certificate key and the pending credential that names it. A key whose credential cannot
// be stored is deleted again.
Task<Result<cs::Credential>> create_pending(const ScepEnrollmentRequest& request, std::string ca_pem) {
  foundation::CreateKeyRequest key_request;
  key_request.label = "scep-cert-" + qnl_wire::format_uuid(qnl_wire::uuid_v4());
  key_request.key_type = foundation::KeyType::EccP256;
  key_request.exportability = foundation::Exportability::NotExportable;
  key_request.location = foundation::KeyLocation::Platform;
  foundation::UsageSecrets no_secrets;
  auto creating = request.key_provider->create_key(std::move(key_request), std::move(no_secrets), std::nullopt, std::nullopt);
  auto created = co_await std::move(creating);
  if (!created) co_return failure(Error::from(std::move(created.error())).context("create SCEP cert key"));
  const std::string key_id = created->info.key_id;

  const ScepConfig& config = request.scep_config;
  cs::TextMap metadata;
  metadata.emplace(kScepCaUrl, config.ca_url.href());
  metadata.emplace(kScepCaCertPem, std::move(ca_pem));
  metadata.emplace(kScepCsrKeyId, key_id);
  if (config.subject) metadata.emplace(kScepSubject, *config.subject);
  auto storing = create_pending_scep_device_credential(request.credential_store, request.device_id, key_id,
                                                       std::move(metadata));
  auto pending = co_await std::move(storing);
  if (!pending) {
    auto deleting = request.key_provider->delete_key(key_id);
    auto deleted = co_await std::move(deleting);
    if (!deleted) {
      TLOG_WARN(kLogTarget, "failed to delete the SCEP key of a credential that was not created",
                log::field("key_id", key_id), log::error(foundation::to_string(deleted.error())));
    }
    co_return failure(std::move(pending.error()));
  }
  TLOG_INFO(kLogTarget, "created new pending SCEP device credential", log::field("credential_id", cs::to_string(pending->id)));
  co_return std::move(*pending);
}

Task<Result<ScepEnrollmentResult>> enroll(const ScepEnrollmentRequest& request) {
  const DeviceCredentialStore& store = request.credential_store;
  const ScepConfig& config = request.scep_config;

  // 1. Already enrolled: answered from the store and the key provider alone.
  auto finding_active = find_active_device_credential(store, request.device_id, std::string(kProtocolScep));
  auto active = co_await std::move(finding_active);
  if (!active) co_return failure(std::move(active.error()));
  if (*active && (*active)->enrollment_metadata.contains(std::string(kScepCertificatePem))) {
    const cs::Credential& c = **active;
    auto key_id = active_authentication_key_id(c);
    if (!key_id) co_return failure(std::move(key_id.error()));
    auto reading = key_spki_der(request.key_provider, *key_id, "get cert key properties for existing active credential");
    auto spki = co_await std::move(reading);
    if (!spki) co_return failure(std::move(spki.error()));
    TLOG_INFO(kLogTarget, "SCEP credential already active — skipping enrollment", log::field("credential_id", cs::to_string(c.id)));
    co_return ScepEnrollmentResult{c.id, metadata_or_empty(c, kScepCertificatePem), std::move(*spki)};
  }

  // 2-3. The CA's capabilities and certificate.
  auto client = qnl_scep::ScepClient::create(config.ca_url.href());
  if (!client) co_return failure(scep_failure(std::move(client.error()), "SCEP GetCACaps failed"));
  auto asking_caps = qnl_scep::get_ca_caps(*client);
  auto caps = co_await std::move(asking_caps);
  if (!caps) co_return failure(scep_failure(std::move(caps.error()), "SCEP GetCACaps failed"));
  TLOG_INFO(kLogTarget, "SCEP CA capabilities", log::field("caps", log::DebugText{caps->debug_string()}));
  auto asking_cert = qnl_scep::get_ca_cert(*client);
  auto ca_cert = co_await std::move(asking_cert);
  if (!ca_cert) co_return failure(scep_failure(std::move(ca_cert.error()), "SCEP GetCACert failed"));
  TLOG_INFO(kLogTarget, "SCEP CA certificate retrieved", log::field("ca_cert_bytes", static_cast<std::uint64_t>(ca_cert->size())));
  const std::string ca_pem = certificate_der_to_pem(*ca_cert).value_or(std::string());

  // 4-5. The pending credential: resumed while the CA is the same, else a new one.
  std::optional<cs::Credential> credential;
  auto finding_pending = find_pending_device_credential(store, request.device_id, std::string(kProtocolScep));
  auto pending = co_await std::move(finding_pending);
  if (!pending) co_return failure(std::move(pending.error()));
  if (*pending && active_authentication_key_id(**pending)) {
    const cs::Credential& p = **pending;
    if (metadata_or_empty(p, kScepCaCertPem) == ca_pem) {
      TLOG_INFO(kLogTarget, "resuming SCEP enrollment from credstore checkpoint", log::field("credential_id", cs::to_string(p.id)));
      credential = p;
    } else {
      TLOG_WARN(kLogTarget, "SCEP CA certificate changed since last attempt — deleting stale credential",
                log::field("credential_id", cs::to_string(p.id)));
      auto removing = delete_device_credential_and_keys(store, p, std::string(kStaleReason));
      auto removed = co_await std::move(removing);
      if (!removed) co_return failure(std::move(removed.error()));
    }
  }
  if (!credential) {
    auto making = create_pending(request, ca_pem);
    auto made = co_await std::move(making);
    if (!made) co_return failure(std::move(made.error()));
    credential = std::move(*made);
  }

  // 6. The key from here on is the credential's active Authentication key.
  auto key_id = active_authentication_key_id(*credential);
  if (!key_id) co_return failure(std::move(key_id.error()));

  // 7. A certificate attached before the activation stopped: only the activation is left.
  if (!credential->cert_refs.empty()) {
    const std::string stored_pem = metadata_or_empty(*credential, kScepCertificatePem);
    auto resuming = resume_device_credential_activation(store, credential->id, stored_pem,
                                                        std::string(kScepCertificatePem));
    auto resumed = co_await std::move(resuming);
    if (!resumed) co_return failure(std::move(resumed.error()));
    if (*resumed) {
      auto reading = key_spki_der(request.key_provider, *key_id, "get cert key properties for resumed credential");
      auto spki = co_await std::move(reading);
      if (!spki) co_return failure(std::move(spki.error()));
      std::string pem = metadata_or_empty(**resumed, kScepCertificatePem);
      if (!(*resumed)->enrollment_metadata.contains(std::string(kScepCertificatePem))) pem = stored_pem;
      co_return ScepEnrollmentResult{(*resumed)->id, std::move(pem), std::move(*spki)};
    }
  }

  // 8. The PKCSReq.
  std::string subject = config.subject ? *config.subject
                                       : "CN=" + qnl_wire::format_uuid(request.device_id) + ",O=Quennel";
  qnl_storage::SecretString challenge =
      config.challenge_password ? config.challenge_password->clone() : qnl_storage::SecretString();
  auto enrolling = qnl_scep::scep_enroll(*client, request.key_provider, *key_id, std::move(subject),
                                         std::string(challenge.expose()));
  auto issued = co_await std::move(enrolling);
  if (!issued) co_return failure(scep_failure(std::move(issued.error()), "SCEP enrollment (PKCSReq) failed"));
  TLOG_INFO(kLogTarget, "SCEP certificate issued", log::field("cert_bytes", static_cast<std::uint64_t>(issued->size())));

  // 9-11. The certificate as PEM, checkpointed, then attached and activated.
  auto pem = certificate_der_to_pem(*issued);
  if (!pem) co_return failure(std::move(pem.error()));
  cs::TextMap checkpoint_entry{{std::string(kScepCertificatePem), *pem}};
  auto checkpointing = update_enrollment_metadata(store, credential->id, std::move(checkpoint_entry));
  auto checkpoint = co_await std::move(checkpointing);
  if (!checkpoint) co_return failure(std::move(checkpoint.error()));
  auto activating = attach_certificate_and_activate(store, credential->id, *key_id, *pem,
                                                    std::string(kScepCertificatePem));
  auto activated = co_await std::move(activating);
  if (!activated) co_return failure(std::move(activated.error()));
  TLOG_INFO(kLogTarget, "SCEP device credential activated", log::field("credential_id", cs::to_string(credential->id)));

  // 12. What the server sync needs.
  auto reading = key_spki_der(request.key_provider, *key_id, "get cert key properties for server sync");
  auto spki = co_await std::move(reading);
  if (!spki) co_return failure(std::move(spki.error()));
  co_return ScepEnrollmentResult{credential->id, std::move(*pem), std::move(*spki)};
}

}  // namespace

Task<Result<ScepEnrollmentResult>> enroll_scep_credential(const ScepEnrollmentRequest& request) {
  auto locking = lock_device_enrollment(request.credential_store);
  auto lock = co_await std::move(locking);
  if (!lock) co_return failure(std::move(lock.error()).context("lock device enrollment"));
  auto run = enroll(request);
  co_return co_await std::move(run);
}

}  // namespace launcher::credentials
