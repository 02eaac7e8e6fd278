// The enrollment operations: the account handle reopened from the account inputs, registration,
// order creation, the device-attestation answer, the order's state, finalization and download.

#include "qnl_acme/enrollment_flow.hpp"

#include "brevane/order.hpp"
#include "qnl_acme/account_key.hpp"
#include "qnl_acme/eab.hpp"
#include "qnl_error/diagnostic.hpp"
#include "proxy_utils/log.hpp"

namespace qnl_acme {

namespace log = proxy_utils::log;
using foundation::Bytes;
using V = AcmeEnrollmentError::Variant;

namespace {

constexpr std::string_view kTarget = "qnl_acme::enrollment_flow";

const brevane::ChallengeType& attestation_challenge() {
  static const brevane::ChallengeType type{brevane::KnownChallengeType::QvDeviceAttestRats01};
  return type;
}

AcmeEnrollmentError other(std::string message) { return AcmeEnrollmentError::other(qnl_error::Error(std::move(message))); }

// The account key of a provider-held key, checked and described: algorithm, JWK and thumbprint.
qnl_runtime::Task<AcmeEnrollResult<std::shared_ptr<const AcmeAccountKey>>> provider_account_key(
    std::shared_ptr<const foundation::KeyProvider2> provider, std::string key_id) {
  auto checked_provider = provider;
  auto checked_id = key_id;
  auto algorithm = co_await account_signing_algorithm(std::move(checked_provider), std::move(checked_id));
  if (!algorithm) co_return std::unexpected(std::move(algorithm.error()));
  auto source = co_await ProviderJwsKey::from_provider(std::move(provider), std::move(key_id), *algorithm);
  if (!source) co_return std::unexpected(std::move(source.error()));
  co_return AcmeAccountKey::create(std::move(*source));
}

// The device-attestation challenge of an order's first authorization (the only one fetched).
struct AttestationChallenge {
  std::string authorization_url;
  brevane::ChallengeRef challenge;
};

// `none_text` is the failure of an order without authorizations, `no_challenge_text` that of an
// authorization without the challenge; a failed fetch is "authorization fetch failed" over the
// client's error.
qnl_runtime::Task<AcmeEnrollResult<AttestationChallenge>> first_attestation_challenge(brevane::AcmeOrder& order,
                                                                                     std::string none_text,
                                                                                     std::string no_challenge_text) {
  if (order.state().authorizations.empty()) co_return std::unexpected(other(std::move(none_text)));
  auto cursor = order.authorizations();
  auto fetched = co_await cursor.next();
  if (!fetched || !*fetched) {
    auto cause = fetched ? qnl_error::Error("no authorization") : qnl_error::Error::from(std::move(fetched.error()));
    co_return std::unexpected(AcmeEnrollmentError::other(std::move(cause).context("authorization fetch failed")));
  }
  auto challenge = (*fetched)->challenge(attestation_challenge());
  if (!challenge) co_return std::unexpected(other(std::move(no_challenge_text)));
  co_return AttestationChallenge{(*fetched)->url(), *challenge};
}

}  // namespace

// ---------------------------------------------------------------- order progress

std::string OrderProgress::debug_string(bool pretty) const {
  switch (kind_) {
    case Kind::Pending: return "Pending";
    case Kind::Ready: return "Ready";
    case Kind::Processing: return "Processing";
    case Kind::Valid: return "Valid";
    case Kind::Invalid: return qnl_error::diag_record(pretty, "Invalid", {{"reason", qnl_error::diag_quote(reason_)}});
  }
  return {};
}

std::string to_string(const OrderProgress& p) {
  using K = OrderProgress::Kind;
  switch (p.kind()) {
    case K::Pending: return "pending";
    case K::Ready: return "ready";
    case K::Processing: return "processing";
    case K::Valid: return "valid";
    case K::Invalid: return "invalid: " + p.reason();
  }
  return {};
}

// ---------------------------------------------------------------- account handle

qnl_runtime::Task<AcmeEnrollResult<foundation::SigningAlgorithm>> account_signing_algorithm(
    std::shared_ptr<const foundation::KeyProvider2> provider, std::string key_id) {
  auto info = co_await provider->get_key(key_id);
  if (!info) co_return std::unexpected(AcmeEnrollmentError::with_text(V::KeyUnavailable, to_string(info.error())));
  constexpr std::string_view kRefused = " is not supported for ACME account keys (need P-256 or P-384)";
  auto spec = foundation::public_key_spec(info->public_key);
  if (!spec) {
    // No key type: a post-quantum key, named by its algorithm.
    std::string name = "unknown key";
    if (const auto* pqc = std::get_if<foundation::PqcPublicKey>(&info->public_key)) {
      name = std::string(foundation::to_string(pqc->algorithm));
    }
    co_return std::unexpected(AcmeEnrollmentError::with_text(V::UnsupportedAlgorithm, name + std::string(kRefused)));
  }
  switch (*spec) {
    case foundation::KeyType::EccP256: co_return foundation::SigningAlgorithm::EcdsaWithSha256;
    case foundation::KeyType::EccP384: co_return foundation::SigningAlgorithm::EcdsaWithSha384;
    default: break;
  }
  co_return std::unexpected(AcmeEnrollmentError::with_text(
      V::UnsupportedAlgorithm, std::string(foundation::to_string(*spec)) + std::string(kRefused)));
}

qnl_runtime::Task<AcmeEnrollResult<brevane::AcmeAccount>> restore_account(AcmeAccountInputs inputs) {
  auto provider = inputs.key_provider;
  std::string key_id = inputs.account_key_id;
  auto key = co_await provider_account_key(std::move(provider), std::move(key_id));
  if (!key) co_return std::unexpected(std::move(key.error()));
  auto http = build_acme_http_client(inputs.http_client);
  if (!http) co_return std::unexpected(std::move(http.error()));
  brevane::AccountKey account_key{*key, (*key)->algorithm(), inputs.jwk_thumbprint};
  auto account = co_await brevane::AcmeAccount::attach_signer(std::move(inputs.account_url), std::move(account_key),
                                                              std::move(inputs.directory_url), std::move(*http));
  if (!account) co_return std::unexpected(other("restore ACME account: " + brevane::to_string(account.error())));
  co_return std::move(*account);
}

// ---------------------------------------------------------------- registration

qnl_runtime::Task<AcmeEnrollResult<CreatedAccount>> create_hardware_account(AcmeAccountRegistration registration) {
  auto provider = registration.key_provider;
  std::string key_id = registration.account_key_id;
  auto key = co_await provider_account_key(std::move(provider), std::move(key_id));
  if (!key) co_return std::unexpected(std::move(key.error()));
  const std::string thumbprint = (*key)->source().thumbprint;
  brevane::AcmeJwk jwk = (*key)->jwk();
  auto eab = eab_from_options(registration.eab_kid, registration.eab_hmac_key);
  if (!eab) co_return std::unexpected(std::move(eab.error()));
  auto http = build_acme_http_client(registration.http_client);
  if (!http) co_return std::unexpected(std::move(http.error()));

  brevane::NewAccountRequest request{std::move(registration.contact), true, false};
  brevane::AccountKey account_key{*key, (*key)->algorithm(), thumbprint};
  auto account = co_await brevane::AcmeAccount::create_with_signer(
      std::move(request), std::move(registration.directory_url), std::move(jwk), std::move(*eab),
      std::move(account_key), std::move(*http));
  if (!account) co_return std::unexpected(AcmeEnrollmentError::protocol(std::move(account.error())));

  TLOG_INFO(kTarget, "ACME account created", log::field("account_url", account->url()));
  co_return CreatedAccount{account->url(), thumbprint};
}

// ---------------------------------------------------------------- order creation

qnl_runtime::Task<AcmeEnrollResult<CreatedOrder>> create_order(AcmeAccountInputs inputs,
                                                               std::vector<std::string> san_dns_names) {
  if (san_dns_names.empty()) co_return std::unexpected(other("at least one SAN DNS name is required for an ACME order"));
  auto account = co_await restore_account(std::move(inputs));
  if (!account) co_return std::unexpected(std::move(account.error()));

  brevane::NewOrderRequest request{std::nullopt, brevane::collect_dns_identifiers(san_dns_names), std::nullopt};
  auto order = co_await account->new_order(std::move(request));
  if (!order) co_return std::unexpected(AcmeEnrollmentError::protocol(std::move(order.error())));

  std::string no_authorization = "no authorizations in ACME order";
  std::string no_challenge = "ACME server did not offer qv-device-attest-rats-01 challenge";
  auto found = co_await first_attestation_challenge(*order, std::move(no_authorization), std::move(no_challenge));
  if (!found) co_return std::unexpected(std::move(found.error()));

  const brevane::Challenge& challenge = found->challenge.challenge();
  CreatedOrder created{order->url(), challenge.token, challenge.url, found->authorization_url};
  std::vector<std::string> names;
  names.reserve(san_dns_names.size());
  for (const auto& n : san_dns_names) names.push_back(qnl_error::diag_quote(n));
  TLOG_INFO(kTarget, "ACME order created", log::field("order_url", created.order_url),
            log::field("identifiers", log::DebugText{qnl_error::diag_list(false, names)}));
  co_return created;
}

// ---------------------------------------------------------------- device-attestation answer

qnl_runtime::Task<AcmeEnrollResult<void>> submit_rats_evidence(AcmeAccountInputs inputs, std::string order_url,
                                                               Bytes evidence) {
  auto account = co_await restore_account(std::move(inputs));
  if (!account) co_return std::unexpected(std::move(account.error()));
  std::string url = order_url;
  auto order = co_await account->load_order(std::move(url));
  if (!order) co_return std::unexpected(AcmeEnrollmentError::protocol(std::move(order.error())));

  std::string no_authorization = "no authorizations";
  std::string no_challenge = "no qv-device-attest-rats-01 challenge";
  auto found = co_await first_attestation_challenge(*order, std::move(no_authorization), std::move(no_challenge));
  if (!found) co_return std::unexpected(std::move(found.error()));

  const std::size_t size = evidence.size();
  auto answered = co_await found->challenge.submit_evidence(std::move(evidence));
  if (!answered) {
    co_return std::unexpected(AcmeEnrollmentError::with_text(V::ChallengeFailed, brevane::to_string(answered.error())));
  }
  TLOG_DEBUG(kTarget, "qv-device-attest-rats-01 challenge submitted", log::field("order_url", order_url),
             log::field("evidence_bytes", static_cast<std::uint64_t>(size)));
  co_return AcmeEnrollResult<void>{};
}

// ---------------------------------------------------------------- order state

qnl_runtime::Task<AcmeEnrollResult<OrderProgress>> refresh_order_state(AcmeAccountInputs inputs,
                                                                      std::string order_url) {
  auto account = co_await restore_account(std::move(inputs));
  if (!account) co_return std::unexpected(std::move(account.error()));
  auto order = co_await account->load_order(std::move(order_url));
  if (!order) co_return std::unexpected(AcmeEnrollmentError::protocol(std::move(order.error())));
  auto state = co_await order->refresh();
  if (!state) co_return std::unexpected(AcmeEnrollmentError::protocol(std::move(state.error())));

  using S = brevane::OrderStatus;
  switch (state->status) {
    case S::Pending: co_return OrderProgress::pending();
    case S::Ready: co_return OrderProgress::ready();
    case S::Processing: co_return OrderProgress::processing();
    case S::Valid: co_return OrderProgress::valid();
    case S::Invalid: break;
  }
  if (state->error && state->error->detail) co_return OrderProgress::invalid(*state->error->detail);
  co_return OrderProgress::invalid("ACME server invalidated the order");
}

// ---------------------------------------------------------------- finalization

qnl_runtime::Task<AcmeEnrollResult<std::string>> finalize_order(AcmeAccountInputs inputs, std::string order_url,
                                                                Bytes csr_der) {
  auto account = co_await restore_account(std::move(inputs));
  if (!account) co_return std::unexpected(std::move(account.error()));
  std::string url = order_url;
  auto order = co_await account->load_order(std::move(url));
  if (!order) co_return std::unexpected(AcmeEnrollmentError::protocol(std::move(order.error())));

  // A server refuses to finalize an order that is past "ready": an order a previous call already
  // finalized is waited for (processing) or downloaded (valid) instead.
  using S = brevane::OrderStatus;
  brevane::AcmeResult<std::string> chain;
  if (order->state().status == S::Valid) {
    auto downloaded = co_await order->certificate();
    if (!downloaded) {
      chain = std::unexpected(std::move(downloaded.error()));
    } else if (!*downloaded) {
      chain = std::unexpected(brevane::AcmeError::missing_data("no certificates received from ACME CA"));
    } else {
      chain = std::move(**downloaded);
    }
  } else {
    if (order->state().status != S::Processing) {
      auto finalized = co_await order->finalize(std::move(csr_der));
      if (!finalized) co_return std::unexpected(AcmeEnrollmentError::protocol(std::move(finalized.error())));
    }
    chain = co_await order->wait_for_certificate(brevane::OrderWaitPolicy::certificate_wait());
  }
  if (!chain) co_return std::unexpected(AcmeEnrollmentError::protocol(std::move(chain.error())));

  TLOG_INFO(kTarget, "ACME order finalized, certificate issued", log::field("order_url", order_url));
  co_return std::move(*chain);
}

}  // namespace qnl_acme
