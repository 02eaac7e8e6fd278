#include "launcher/credentials/acme_enrollment.hpp"

#include <algorithm>
#include <limits>

#include "foundation/public_key.hpp"
#include "foundation/rdn.hpp"
#include "launcher/credentials/credential_helpers.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_acme/csr.hpp"
#include "qnl_acme/enrollment_flow.hpp"

namespace launcher::credentials {

namespace {

namespace log = proxy_utils::log;
using qnl_error::Error;

constexpr std::string_view kLogTarget = "launcher::credentials::acme_enrollment";
constexpr std::string_view kCorruptReason = "corrupt: missing keys";
constexpr std::string_view kStaleReason = "stale: ACME directory changed";

std::unexpected<Error> failure(Error e) { return std::unexpected(std::move(e)); }
Error acme_failure(qnl_acme::AcmeEnrollmentError e, std::string context) {
  return e.into_error().context(std::move(context));
}

std::string id_text(const cs::CredentialId& id) { return cs::to_string(id); }

const std::string* metadata_value(const cs::TextMap& m, std::string_view key) {
  auto it = m.find(std::string(key));
  return it == m.end() ? nullptr : &it->second;
}

std::string join_names(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + names[i];
  return out;
}

// Split at every comma, each piece trimmed of white space; empty pieces stay.
std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> out;
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t first = piece.find_first_not_of(kSpace);
    piece = first == std::string_view::npos ? std::string_view() : piece.substr(first, piece.find_last_not_of(kSpace) - first + 1);
    out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Task<void> delete_orphan(std::shared_ptr<const foundation::KeyProvider2> keys, std::string key_id,
                         std::string_view warning) {
  auto deleting = keys->delete_key(key_id);
  auto deleted = co_await std::move(deleting);
  if (!deleted) {
    TLOG_WARN(kLogTarget, warning, log::error(foundation::to_string(deleted.error())), log::field("key_id", key_id));
  }
}

foundation::CreateKeyRequest enrollment_key(std::string label) {
  foundation::CreateKeyRequest request;
  request.label = std::move(label);
  request.key_type = foundation::KeyType::EccP256;
  request.exportability = foundation::Exportability::NotExportable;
  request.location = foundation::KeyLocation::Platform;
  return request;
}

// Two new keys sharing one UUID in their labels and the pending credential naming them. Keys made
// for a credential that could not be stored are deleted again.
Task<Result<cs::Credential>> create_pending(const AcmeEnrollmentRequest& request) {
  const std::string uuid = qnl_wire::format_uuid(qnl_wire::uuid_v4());
  const auto& keys = request.key_provider;
  auto creating_cert = keys->create_key(enrollment_key("acme-cert-" + uuid), foundation::UsageSecrets::none(),
                                        std::nullopt, std::nullopt);
  auto cert = co_await std::move(creating_cert);
  if (!cert) co_return failure(Error::from(std::move(cert.error())).context("create ACME cert key"));
  const std::string cert_key_id = cert->info.key_id;

  auto creating_account = keys->create_key(enrollment_key("acme-account-" + uuid), foundation::UsageSecrets::none(),
                                           std::nullopt, std::nullopt);
  auto account = co_await std::move(creating_account);
  if (!account) {
    auto cleaning = delete_orphan(keys, cert_key_id, "failed to delete orphaned cert key after account-key creation failure");
    co_await std::move(cleaning);
    co_return failure(Error::from(std::move(account.error())).context("create ACME account key"));
  }
  const std::string account_key_id = account->info.key_id;

  cs::TextMap metadata;
  metadata.emplace(kAcmeDirectoryUrl, request.directory_url.href());
  metadata.emplace(kAcmeAccountKeyId, account_key_id);
  metadata.emplace(kAcmeCertKeyId, cert_key_id);
  metadata.emplace(kAcmeSanDnsNames, join_names(request.san_dns_names));
  auto storing = create_pending_device_credential(request.credential_store, request.device_id, cert_key_id,
                                                  account_key_id, std::move(metadata));
  auto pending = co_await std::move(storing);
  if (!pending) {
    constexpr std::string_view kWarning = "failed to delete orphaned key after credential-row creation failure";
    auto cleaning_cert = delete_orphan(keys, cert_key_id, kWarning);
    co_await std::move(cleaning_cert);
    auto cleaning_account = delete_orphan(keys, account_key_id, kWarning);
    co_await std::move(cleaning_account);
    co_return failure(std::move(pending.error()).context("create pending ACME device credential"));
  }
  TLOG_INFO(kLogTarget, "created new pending ACME device credential", log::field("credential_id", id_text(pending->id)));
  co_return std::move(*pending);
}

// The pending credential to go on with: resumed, or made afresh after removing one that lacks a
// key or was made for another directory.
Task<Result<cs::Credential>> pending_credential(const AcmeEnrollmentRequest& request) {
  const DeviceCredentialStore& store = request.credential_store;
  auto finding = find_pending_device_credential(store, request.device_id, std::string(kProtocolAcme));
  auto pending = co_await std::move(finding);
  if (!pending) co_return failure(std::move(pending.error()));
  if (*pending) {
    const cs::Credential& p = **pending;
    const bool has_keys = credential_active_key_id(p, cs::KeyUsage::unit(cs::KeyUsage::Authentication)) &&
                          credential_active_key_id(p, cs::KeyUsage::unit(cs::KeyUsage::AcmeAccount));
    const std::string* directory = metadata_value(p.enrollment_metadata, kAcmeDirectoryUrl);
    std::optional<std::string_view> reason;
    if (!has_keys) {
      TLOG_WARN(kLogTarget, "pending credential missing required keys — deleting and restarting",
                log::field("credential_id", id_text(p.id)));
      reason = kCorruptReason;
    } else if (directory && *directory != request.directory_url.href()) {
      // Its account and order belong to another server: going on with them would fail every run.
      TLOG_WARN(kLogTarget, "ACME directory changed since last attempt — deleting stale credential",
                log::field("credential_id", id_text(p.id)), log::field("stored_directory_url", *directory));
      reason = kStaleReason;
    } else {
      TLOG_INFO(kLogTarget, "resuming ACME enrollment from credstore checkpoint", log::field("credential_id", id_text(p.id)));
      co_return p;
    }
    auto removing = delete_device_credential_and_keys(store, p, std::string(*reason));
    auto removed = co_await std::move(removing);
    if (!removed) co_return failure(std::move(removed.error()));
  }
  auto making = create_pending(request);
  co_return co_await std::move(making);
}

// One enrollment run on the pending credential it found or made.
class Run {
 public:
  explicit Run(const AcmeEnrollmentRequest& request) : request_(request), store_(request.credential_store) {}

  Task<Result<AcmeEnrollmentResult>> execute();

 private:
  Result<void> checkpoint(AcmeEnrollmentCheckpoint c) const {
    return request_.after_checkpoint ? request_.after_checkpoint(c) : Result<void>{};
  }
  qnl_acme::AcmeAccountInputs account_inputs() const {
    return {request_.key_provider, account_key_id_, account_url_, request_.directory_url.href(), thumbprint_,
            request_.trust_root};
  }
  // Merges `entries` into the stored metadata and works on what the store returns.
  Task<Result<void>> store_entries(cs::TextMap entries);
  Task<Result<void>> create_account();
  Task<Result<void>> create_order();
  Result<void> read_back();
  Task<Result<qnl_acme::OrderProgress>> order_state();
  Task<Result<void>> wait_until_ready();
  Task<Result<std::string>> finalize();
  Task<Result<AcmeEnrollmentResult>> finish_stored_chain();

  const AcmeEnrollmentRequest& request_;
  const DeviceCredentialStore& store_;
  cs::Credential credential_;
  cs::TextMap working_;
  std::string cert_key_id_;
  std::string account_key_id_;
  std::string account_url_;
  std::string thumbprint_;
  std::string order_url_;
  foundation::Bytes nonce_;
  std::string token_;
  std::vector<std::string> names_;
};

Task<Result<void>> Run::store_entries(cs::TextMap entries) {
  auto updating = update_enrollment_metadata(store_, credential_.id, std::move(entries));
  auto updated = co_await std::move(updating);
  if (!updated) co_return failure(std::move(updated.error()));
  credential_ = std::move(*updated);
  working_ = credential_.enrollment_metadata;
  co_return Result<void>{};
}

Task<Result<void>> Run::create_account() {
  qnl_acme::AcmeAccountRegistration registration{request_.directory_url.href(), request_.key_provider, account_key_id_,
                                                 {}, request_.trust_root, std::nullopt, std::nullopt};
  auto creating = qnl_acme::create_hardware_account(std::move(registration));
  auto created = co_await std::move(creating);
  if (!created) co_return failure(acme_failure(std::move(created.error()), "ACME create_hardware_account failed"));
  cs::TextMap entries{{std::string(kAcmeAccountUrl), created->account_url},
                      {std::string(kAcmeJwkThumbprint), created->jwk_thumbprint}};
  auto storing = store_entries(std::move(entries));
  if (auto stored = co_await std::move(storing); !stored) co_return stored;
  TLOG_INFO(kLogTarget, "ACME account created", log::field("credential_id", id_text(credential_.id)));
  co_return checkpoint(AcmeEnrollmentCheckpoint::AccountStored);
}

Task<Result<void>> Run::create_order() {
  auto account_url = required_metadata_value(working_, kAcmeAccountUrl);
  if (!account_url) co_return failure(std::move(account_url.error()));
  auto thumbprint = required_metadata_value(working_, kAcmeJwkThumbprint);
  if (!thumbprint) co_return failure(std::move(thumbprint.error()));
  account_url_ = *account_url;
  thumbprint_ = *thumbprint;
  auto placing = qnl_acme::create_order(account_inputs(), request_.san_dns_names);
  auto order = co_await std::move(placing);
  if (!order) co_return failure(acme_failure(std::move(order.error()), "ACME create_order failed"));
  const std::string_view token = order->challenge_token;
  cs::TextMap entries{
      {std::string(kAcmeOrderUrl), order->order_url},
      {std::string(kAcmeChallengeNonce),
       qnl_wire::hex_encode(std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()))},
      {std::string(kAcmeChallengeUrl), order->challenge_url},
      {std::string(kAcmeAuthzUrl), order->authorization_url},
      {std::string(kAcmeSanDnsNames), join_names(request_.san_dns_names)}};
  auto storing = store_entries(std::move(entries));
  if (auto stored = co_await std::move(storing); !stored) co_return stored;
  TLOG_INFO(kLogTarget, "ACME order created", log::field("credential_id", id_text(credential_.id)));
  co_return checkpoint(AcmeEnrollmentCheckpoint::OrderStored);
}

// The values every later step uses, from the stored metadata alone, so a resumed run goes on with
// exactly what the first one stored. The token is checked to be text here, before any request.
Result<void> Run::read_back() {
  for (auto [key, out] : {std::pair{kAcmeAccountUrl, &account_url_}, std::pair{kAcmeJwkThumbprint, &thumbprint_},
                          std::pair{kAcmeOrderUrl, &order_url_}}) {
    auto value = required_metadata_value(working_, key);
    if (!value) return failure(std::move(value.error()));
    *out = std::move(*value);
  }
  auto nonce_hex = required_metadata_value(working_, kAcmeChallengeNonce);
  if (!nonce_hex) return failure(std::move(nonce_hex.error()));
  auto nonce = qnl_wire::hex_decode(*nonce_hex);
  if (!nonce) return failure(Error(nonce.error()).context("decode challenge nonce hex"));
  nonce_ = std::move(*nonce);
  token_.assign(nonce_.begin(), nonce_.end());
  if (const std::string bad = foundation::utf8_error_text(token_); !bad.empty()) {
    return failure(Error(bad).context("ACME challenge nonce is not valid UTF-8"));
  }
  auto names = required_metadata_value(working_, kAcmeSanDnsNames);
  if (!names) return failure(std::move(names.error()));
  names_ = split_names(*names);
  return {};
}

Task<Result<qnl_acme::OrderProgress>> Run::order_state() {
  auto refreshing = qnl_acme::refresh_order_state(account_inputs(), order_url_);
  auto progress = co_await std::move(refreshing);
  if (!progress) co_return failure(acme_failure(std::move(progress.error()), "poll ACME order status"));
  co_return std::move(*progress);
}

Task<Result<void>> Run::wait_until_ready() {
  using Kind = qnl_acme::OrderProgress::Kind;
  const std::uint32_t attempts = std::max<std::uint32_t>(request_.poll_attempts, 1);
  for (std::uint32_t attempt = 1; attempt <= attempts; ++attempt) {
    auto asking = order_state();
    auto progress = co_await std::move(asking);
    if (!progress) co_return failure(std::move(progress.error()));
    switch (progress->kind()) {
      case Kind::Ready:
      case Kind::Valid:
        TLOG_DEBUG(kLogTarget, "ACME order ready for finalization", log::field("attempt", std::uint64_t{attempt}),
                   log::field("status", progress->debug_string()));
        co_return Result<void>{};
      case Kind::Invalid:
        co_return failure(Error("ACME order invalidated: " + progress->reason()));
      case Kind::Pending:
      case Kind::Processing:
        TLOG_DEBUG(kLogTarget, "waiting for ACME order validation", log::field("attempt", std::uint64_t{attempt}),
                   log::field("status", progress->debug_string()));
        auto pausing = qnl_runtime::sleep(request_.poll_pause);
        co_await std::move(pausing);
        break;
    }
  }
  co_return failure(Error("ACME order did not become ready after " + std::to_string(attempts) + " attempts (" +
                          std::to_string(std::uint64_t{attempts} * 3) + " s)"));
}

Task<Result<std::string>> Run::finalize() {
  if (names_.empty()) co_return failure(Error("san_dns_names is empty — cannot generate CSR"));
  const std::string& name = names_.front();
  std::vector<brevane::Identifier> alt_names{brevane::Identifier::dns(name)};
  auto generating = qnl_acme::generate_csr(request_.key_provider, cert_key_id_, "CN=" + name, std::move(alt_names));
  auto csr = co_await std::move(generating);
  if (!csr) co_return failure(acme_failure(std::move(csr.error()), "generate CSR"));
  auto finalizing = qnl_acme::finalize_order(account_inputs(), order_url_, std::move(*csr));
  auto chain = co_await std::move(finalizing);
  if (!chain) co_return failure(acme_failure(std::move(chain.error()), "ACME finalize_order failed"));
  co_return std::move(*chain);
}

// A chain stored by an earlier run: its certificate attached (unless it already is) and the
// credential activated, without any ACME request.
Task<Result<AcmeEnrollmentResult>> Run::finish_stored_chain() {
  const std::string pem = *metadata_value(working_, kAcmeCertificatePem);
  std::optional<cs::Credential> activated;
  if (!credential_.cert_refs.empty()) {
    auto resuming = resume_device_credential_activation(store_, credential_.id, pem, std::string(kAcmeCertificatePem));
    auto resumed = co_await std::move(resuming);
    if (!resumed) co_return failure(std::move(resumed.error()));
    activated = std::move(*resumed);
  }
  if (!activated) {
    auto activating = attach_certificate_and_activate(store_, credential_.id, cert_key_id_, pem,
                                                      std::string(kAcmeCertificatePem));
    auto done = co_await std::move(activating);
    if (!done) co_return failure(std::move(done.error()));
    activated = std::move(*done);
  }
  TLOG_INFO(kLogTarget, "device credential activated", log::field("credential_id", id_text(credential_.id)));
  auto reading = key_spki_der(request_.key_provider, cert_key_id_, "get cert key properties for resumed credential");
  auto spki = co_await std::move(reading);
  if (!spki) co_return failure(std::move(spki.error()));
  const std::string* stored = metadata_value(activated->enrollment_metadata, kAcmeCertificatePem);
  co_return AcmeEnrollmentResult{activated->id, stored ? *stored : pem, std::move(*spki), std::nullopt};
}

Task<Result<AcmeEnrollmentResult>> Run::execute() {
  // 1. Already enrolled: answered from the store and the key provider alone.
  auto finding_active = find_active_device_credential(store_, request_.device_id, std::string(kProtocolAcme));
  auto active = co_await std::move(finding_active);
  if (!active) co_return failure(std::move(active.error()));
  if (*active) {
    const cs::Credential& c = **active;
    TLOG_INFO(kLogTarget, "ACME device credential already active, skipping re-enrollment",
              log::field("credential_id", id_text(c.id)));
    auto key_id = active_authentication_key_id(c);
    if (!key_id) co_return failure(std::move(key_id.error()));
    const std::string* pem = metadata_value(c.enrollment_metadata, kAcmeCertificatePem);
    if (!pem) co_return failure(Error("active credential missing acme_certificate_pem in metadata"));
    auto reading = key_spki_der(request_.key_provider, *key_id, "get active cert key properties");
    auto spki = co_await std::move(reading);
    if (!spki) co_return failure(std::move(spki.error()));
    co_return AcmeEnrollmentResult{c.id, *pem, std::move(*spki), std::nullopt};
  }

  // 2-3. The pending credential, resumed or new, and its two keys.
  auto finding_pending = pending_credential(request_);
  auto pending = co_await std::move(finding_pending);
  if (!pending) co_return failure(std::move(pending.error()));
  credential_ = std::move(*pending);
  working_ = credential_.enrollment_metadata;
  auto cert_key = credential_active_key_id(credential_, cs::KeyUsage::unit(cs::KeyUsage::Authentication));
  if (!cert_key) co_return failure(std::move(cert_key.error()));
  auto account_key = credential_active_key_id(credential_, cs::KeyUsage::unit(cs::KeyUsage::AcmeAccount));
  if (!account_key) co_return failure(std::move(account_key.error()));
  cert_key_id_ = std::move(*cert_key);
  account_key_id_ = std::move(*account_key);

  // 4. A chain stored before a stop: only the attach and the activation are left. (A certificate
  // reference without the chain is not resumed with an empty text: the chain is fetched again.)
  if (metadata_value(working_, kAcmeCertificatePem)) {
    auto finishing = finish_stored_chain();
    co_return co_await std::move(finishing);
  }

  // 5. The account.
  if (!metadata_value(working_, kAcmeAccountUrl)) {
    auto creating = create_account();
    if (auto created = co_await std::move(creating); !created) co_return failure(std::move(created.error()));
  }

  // 6. The order. A stored one is asked for its state before anything is sent to it.
  const bool order_was_stored = metadata_value(working_, kAcmeOrderUrl) != nullptr;
  if (!order_was_stored) {
    auto placing = create_order();
    if (auto placed = co_await std::move(placing); !placed) co_return failure(std::move(placed.error()));
  }
  if (auto read = read_back(); !read) co_return failure(std::move(read.error()));

  bool answer = true;
  if (order_was_stored) {
    auto asking = order_state();
    auto state = co_await std::move(asking);
    if (!state) co_return failure(std::move(state.error()));
    using Kind = qnl_acme::OrderProgress::Kind;
    if (state->kind() == Kind::Invalid) {
      TLOG_WARN(kLogTarget, "stored ACME order is invalid — placing a new order", log::field("credential_id", id_text(credential_.id)),
                log::field("reason", state->reason()));
      auto placing = create_order();
      if (auto placed = co_await std::move(placing); !placed) co_return failure(std::move(placed.error()));
      if (auto read = read_back(); !read) co_return failure(std::move(read.error()));
    } else if (state->kind() != Kind::Pending) {
      // Answered by an earlier run (ready), or finalized by one (processing, valid).
      answer = false;
    }
  }

  // 7-8. The evidence, then the wait for the server's verdict.
  if (answer) {
    auto answering = answer_rats_challenge(request_, account_key_id_, account_url_, thumbprint_, order_url_, nonce_);
    if (auto answered = co_await std::move(answering); !answered) co_return failure(std::move(answered.error()));
    if (auto stop = checkpoint(AcmeEnrollmentCheckpoint::EvidenceSubmitted); !stop) co_return failure(std::move(stop.error()));
    auto waiting = wait_until_ready();
    if (auto ready = co_await std::move(waiting); !ready) co_return failure(std::move(ready.error()));
  }

  // 9-10. The certificate request and the finalization (which only waits for, or only downloads,
  // an order an earlier run finalized).
  auto finalizing = finalize();
  auto chain = co_await std::move(finalizing);
  if (!chain) co_return failure(std::move(chain.error()));
  if (auto stop = checkpoint(AcmeEnrollmentCheckpoint::ChainIssued); !stop) co_return failure(std::move(stop.error()));

  // 11. The chain is stored before the certificate is attached.
  cs::TextMap pem_entry{{std::string(kAcmeCertificatePem), *chain}};
  auto storing = store_entries(std::move(pem_entry));
  if (auto stored = co_await std::move(storing); !stored) co_return failure(std::move(stored.error()));
  if (auto stop = checkpoint(AcmeEnrollmentCheckpoint::CertificatePemStored); !stop) {
    co_return failure(std::move(stop.error()));
  }

  // 12. Attached and activated.
  auto activating = attach_certificate_and_activate(store_, credential_.id, cert_key_id_, *chain,
                                                    std::string(kAcmeCertificatePem));
  auto activated = co_await std::move(activating);
  if (!activated) co_return failure(std::move(activated.error()));
  TLOG_INFO(kLogTarget, "device credential activated", log::field("credential_id", id_text(credential_.id)));

  // 13. What the server sync needs.
  auto reading = key_spki_der(request_.key_provider, cert_key_id_, "get cert key properties for server sync");
  auto spki = co_await std::move(reading);
  if (!spki) co_return failure(std::move(spki.error()));
  co_return AcmeEnrollmentResult{credential_.id, std::move(*chain), std::move(*spki), token_};
}

}  // namespace

Task<Result<foundation::Bytes>> build_rats_evidence(const AcmeEnrollmentRequest& request, std::string account_key_id,
                                                    foundation::Bytes nonce) {
  RatsEvidenceInputs inputs{request.key_provider, std::move(account_key_id), std::move(nonce), request.device_id,
                            request.scep_certificate.has_value(), request.claim_source};
  auto building = build_rats_evidence(std::move(inputs));
  co_return co_await std::move(building);
}

Task<Result<void>> answer_rats_challenge(const AcmeEnrollmentRequest& request, std::string account_key_id,
                                         std::string account_url, std::string jwk_thumbprint, std::string order_url,
                                         foundation::Bytes nonce) {
  auto building = build_rats_evidence(request, account_key_id, std::move(nonce));
  auto evidence = co_await std::move(building);
  if (!evidence) co_return failure(std::move(evidence.error()).context("build RATS evidence bundle"));

  qnl_acme::AcmeAccountInputs inputs{request.key_provider,      std::move(account_key_id),
                                     std::move(account_url),    request.directory_url.href(),
                                     std::move(jwk_thumbprint), request.trust_root};
  auto submitting = qnl_acme::submit_rats_evidence(std::move(inputs), std::move(order_url), std::move(*evidence));
  auto submitted = co_await std::move(submitting);
  if (!submitted) co_return failure(submitted.error().into_error().context("ACME submit_rats_evidence failed"));
  TLOG_INFO(kLogTarget, "RATS challenge submitted");
  co_return Result<void>{};
}

std::string_view to_string(AcmeEnrollmentCheckpoint c) {
  switch (c) {
    case AcmeEnrollmentCheckpoint::AccountStored: return "account stored";
    case AcmeEnrollmentCheckpoint::OrderStored: return "order stored";
    case AcmeEnrollmentCheckpoint::EvidenceSubmitted: return "evidence submitted";
    case AcmeEnrollmentCheckpoint::ChainIssued: return "chain issued";
    case AcmeEnrollmentCheckpoint::CertificatePemStored: return "certificate PEM stored";
  }
  return "?";
}

std::uint32_t acme_poll_attempts(std::chrono::duration<std::uint64_t> poll_timeout) {
  const std::uint64_t attempts = poll_timeout.count() / 3;
  if (attempts >= std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  return std::max<std::uint32_t>(static_cast<std::uint32_t>(attempts), 1);
}

AcmeEnrollmentRequest new_acme_enrollment_request(const DeviceCredentialStore& store, qnl_net::Url directory_url,
                                                  std::vector<std::string> san_dns_names,
                                                  std::optional<std::string> scep_certificate,
                                                  qnl_acme::AcmeHttpClientChoice trust_root,
                                                  std::shared_ptr<const foundation::KeyProvider2> key_provider,
                                                  qnl_wire::Uuid device_id, std::chrono::duration<std::uint64_t> poll_timeout) {
  return AcmeEnrollmentRequest{store,
                               std::move(directory_url),
                               std::move(san_dns_names),
                               std::move(scep_certificate),
                               std::move(trust_root),
                               std::move(key_provider),
                               device_id,
                               acme_poll_attempts(poll_timeout)};
}

Task<Result<AcmeEnrollmentResult>> enroll_acme_credential(const AcmeEnrollmentRequest& request) {
  auto locking = lock_device_enrollment(request.credential_store);
  auto lock = co_await std::move(locking);
  if (!lock) co_return failure(std::move(lock.error()).context("lock device enrollment"));
  Run run(request);
  auto running = run.execute();
  co_return co_await std::move(running);
}

}  // namespace launcher::credentials
