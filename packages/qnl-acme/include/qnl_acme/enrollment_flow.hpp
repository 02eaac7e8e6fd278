#pragma once
// The ACME enrollment of the device certificate, one operation per call, with keys that stay in
// a key provider and the device-attestation challenge "qv-device-attest-rats-01":
//
//   qnl_acme::AcmeAccountRegistration reg{directory_url, provider, account_key_id};
//   auto account = co_await qnl_acme::create_hardware_account(reg);     // URL + thumbprint
//   qnl_acme::AcmeAccountInputs in{provider, account_key_id, account->account_url, directory_url,
//                                  account->jwk_thumbprint, choice};
//   auto order = co_await qnl_acme::create_order(in, {"device.example"});
//   // the caller builds the evidence around the token's UTF-8 bytes (eat_nonce)
//   co_await qnl_acme::submit_rats_evidence(in, order->order_url, evidence);
//   auto progress = co_await qnl_acme::refresh_order_state(in, order->order_url);  // ... "ready"
//   auto csr = co_await qnl_acme::generate_csr(provider, certificate_key_id, "CN=device.example", ids);
//   auto chain = co_await qnl_acme::finalize_order(in, order->order_url, *csr);     // PEM text
//
// Nothing of the ACME conversation outlives a call: every operation after the registration
// reopens the account from the account inputs (key read from the provider, HTTP client built,
// directory fetched), and the caller keeps what it needs between the calls. Each operation but
// the refresh writes one event on success (target qnl_acme::enrollment_flow) and none on failure.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brevane/account.hpp"
#include "foundation/key_provider.hpp"
#include "qnl_acme/http_client.hpp"
#include "qnl_acme/jws.hpp"

namespace qnl_acme {

// What every operation after the registration reopens the account from.
struct AcmeAccountInputs {
  std::shared_ptr<const foundation::KeyProvider2> key_provider;
  std::string account_key_id;
  std::string account_url;
  std::string directory_url;
  // As the registration returned it; carried, never compared with the key.
  std::string jwk_thumbprint;
  AcmeHttpClientChoice http_client;
};

// The arguments of an account registration. The account key must exist in the provider.
struct AcmeAccountRegistration {
  std::string directory_url;
  std::shared_ptr<const foundation::KeyProvider2> key_provider;
  std::string account_key_id;
  std::vector<std::string> contact;
  AcmeHttpClientChoice http_client;
  // Both or neither (external account binding); the key in unpadded base64url.
  std::optional<std::string> eab_kid;
  std::optional<std::string> eab_hmac_key;
};

struct CreatedAccount {
  std::string account_url;
  // The account key's RFC 7638 thumbprint, 43 base64url characters.
  std::string jwk_thumbprint;
};

struct CreatedOrder {
  std::string order_url;
  // The token of the device-attestation challenge, as the server sent it. The evidence's nonce
  // is its UTF-8 bytes.
  std::string challenge_token;
  std::string challenge_url;
  // The order's first authorization, which holds the challenge.
  std::string authorization_url;
};

// Where an order stands.
class OrderProgress {
 public:
  enum class Kind : std::uint8_t { Pending, Ready, Processing, Valid, Invalid };

  static OrderProgress pending() { return OrderProgress(Kind::Pending); }
  static OrderProgress ready() { return OrderProgress(Kind::Ready); }
  static OrderProgress processing() { return OrderProgress(Kind::Processing); }
  static OrderProgress valid() { return OrderProgress(Kind::Valid); }
  static OrderProgress invalid(std::string reason) { return OrderProgress(Kind::Invalid, std::move(reason)); }

  Kind kind() const { return kind_; }
  // The reason of Invalid (empty otherwise).
  const std::string& reason() const { return reason_; }
  // Pending, ..., Invalid { reason: "..." }
  std::string debug_string(bool pretty = false) const;
  friend bool operator==(const OrderProgress&, const OrderProgress&) = default;

 private:
  explicit OrderProgress(Kind kind, std::string reason = {}) : kind_(kind), reason_(std::move(reason)) {}
  Kind kind_;
  std::string reason_;
};
// "pending", "ready", "processing", "valid", "invalid: <reason>".
std::string to_string(const OrderProgress& p);

// The signing algorithm of an account key: ecdsa-sha256 for P-256, ecdsa-sha384 for P-384.
// KeyUnavailable with the provider's text when it cannot give the key; UnsupportedAlgorithm
// "<name> is not supported for ACME account keys (need P-256 or P-384)", the name being the key
// type of an RSA key ("rsa2048") or the algorithm of a key without a key type ("ml-dsa-65").
qnl_runtime::Task<AcmeEnrollResult<foundation::SigningAlgorithm>> account_signing_algorithm(
    std::shared_ptr<const foundation::KeyProvider2> provider, std::string key_id);

// The account handle: the key checked, the account key built, the HTTP client built and the
// directory read (the one request; its status is not looked at). Nothing is sent to the account
// URL and no nonce is taken. A directory that cannot be fetched or read: Other "restore ACME
// account: <client's text>".
qnl_runtime::Task<AcmeEnrollResult<brevane::AcmeAccount>> restore_account(AcmeAccountInputs inputs);

// Registers the account of the provider-held key (terms of service agreed, the contacts in
// order, the binding when both EAB values are given). INFO "ACME account created" (account_url).
qnl_runtime::Task<AcmeEnrollResult<CreatedAccount>> create_hardware_account(AcmeAccountRegistration registration);

// Places an order for the names (as given, at least one) and finds the first
// "qv-device-attest-rats-01" challenge of its first authorization, answering nothing. Its own
// failures are Other: "at least one SAN DNS name is required for an ACME order" (nothing sent),
// "no authorizations in ACME order", "authorization fetch failed" (the client's error beneath),
// "ACME server did not offer qv-device-attest-rats-01 challenge"; an order placed stays on the
// server. INFO "ACME order created" (order_url, identifiers).
qnl_runtime::Task<AcmeEnrollResult<CreatedOrder>> create_order(AcmeAccountInputs inputs,
                                                               std::vector<std::string> san_dns_names);

// Reads the order again, finds the device-attestation challenge of its first authorization and
// posts {"evidence": base64url(evidence)} to it; returns once the server has taken the answer
// (its verdict comes later in the order's status). Other "no authorizations", "authorization
// fetch failed", "no qv-device-attest-rats-01 challenge"; every failure of the post or of the
// returned challenge (its "error") is ChallengeFailed with the client's text. A second call
// posts again. DEBUG "qv-device-attest-rats-01 challenge submitted" (order_url, evidence_bytes).
qnl_runtime::Task<AcmeEnrollResult<void>> submit_rats_evidence(AcmeAccountInputs inputs, std::string order_url,
                                                               foundation::Bytes evidence);

// Reads the order twice and reports the status of the second read. An invalid order is a
// result, with the detail of its "error" as reason, else "ACME server invalidated the order".
qnl_runtime::Task<AcmeEnrollResult<OrderProgress>> refresh_order_state(AcmeAccountInputs inputs,
                                                                      std::string order_url);

// Finalizes the order with the CSR, waits for the server's decision (250 ms doubling, 30 s) and
// downloads the chain, returned as the server's text. The order is read first: a ready, pending
// or invalid order is finalized (the server answers the last two), an order already processing
// is only waited for, and one already valid only downloaded, so a run interrupted after the
// finalize request can be finished by calling again. INFO "ACME order finalized, certificate
// issued" (order_url).
qnl_runtime::Task<AcmeEnrollResult<std::string>> finalize_order(AcmeAccountInputs inputs, std::string order_url,
                                                                foundation::Bytes csr_der);

}  // namespace qnl_acme
