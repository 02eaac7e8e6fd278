#pragma once
// The ACME device credential: a certificate key and an ACME account key in the key provider, an
// account registered with the account key, an order for the device's DNS names whose
// device-attestation challenge is answered with evidence (rats_evidence.hpp), and the issued
// chain attached to the device's "acme" credential, which is then activated.
//
//   auto request = new_acme_enrollment_request(*store, directory, {"host.example"}, std::nullopt,
//                                              *qnl_acme::check_acme_http_client(), keys, device_id,
//                                              std::chrono::seconds(60));
//   auto enrolled = co_await enroll_acme_credential(request);
//   // enrolled->credential_id, ->certificate_pem, ->public_key_der, ->acme_challenge_token
//
// Every step that obtains something from the ACME server is checkpointed in the pending
// credential's enrollment metadata before the next request, so a run that stops anywhere is
// taken up by the next one with the same keys, account and order:
//   - an active credential is answered from the store and the key provider, without a request;
//   - a pending one is resumed (one whose keys are missing, or that was made for another ACME
//     directory, is deleted with its keys and a new one made);
//   - a resumed order is read first: a pending one is answered again and waited for, a ready,
//     processing or valid one goes straight to finalization, an invalid one is replaced by a new
//     order of the same account;
//   - the issued chain is stored in the metadata ("acme_certificate_pem") before the certificate
//     is attached, so a credential stopped after that point is attached and activated from it.
// One enrollment runs per profile at a time (the store's enrollment lock).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/key_provider.hpp"
#include "launcher/credentials/device_credstore.hpp"
#include "launcher/credentials/rats_evidence.hpp"
#include "qnl_acme/http_client.hpp"
#include "qnl_net/url.hpp"

namespace launcher::credentials {

// Metadata keys of an ACME device credential.
inline constexpr std::string_view kAcmeDirectoryUrl = "acme_directory_url";
inline constexpr std::string_view kAcmeAccountKeyId = "acme_account_key_id";
inline constexpr std::string_view kAcmeCertKeyId = "acme_cert_key_id";
inline constexpr std::string_view kAcmeSanDnsNames = "acme_san_dns_names";
inline constexpr std::string_view kAcmeAccountUrl = "acme_account_url";
inline constexpr std::string_view kAcmeJwkThumbprint = "acme_jwk_thumbprint";
inline constexpr std::string_view kAcmeOrderUrl = "acme_order_url";
inline constexpr std::string_view kAcmeChallengeNonce = "acme_challenge_nonce";
inline constexpr std::string_view kAcmeChallengeUrl = "acme_challenge_url";
inline constexpr std::string_view kAcmeAuthzUrl = "acme_authz_url";
inline constexpr std::string_view kAcmeCertificatePem = "acme_certificate_pem";

// The points after which an enrollment has stored something a later run relies on.
enum class AcmeEnrollmentCheckpoint : std::uint8_t {
  AccountStored,         // the account URL and thumbprint are in the metadata
  OrderStored,           // the order, its challenge token and URLs are in the metadata
  EvidenceSubmitted,     // the challenge was answered (nothing stored)
  ChainIssued,           // the order was finalized and the chain received (nothing stored yet)
  CertificatePemStored,  // the chain is in the metadata; the certificate is not attached yet
};
std::string_view to_string(AcmeEnrollmentCheckpoint c);

// What the enrollment is given; the caller keeps the store alive for the whole operation.
struct AcmeEnrollmentRequest {
  const DeviceCredentialStore& credential_store;
  qnl_net::Url directory_url;
  std::vector<std::string> san_dns_names;
  // The PEM text of the SCEP device credential's certificate, when one was enrolled first.
  std::optional<std::string> scep_certificate;
  // How the ACME requests reach the server (default trust, a custom root, or a caller's client).
  qnl_acme::AcmeHttpClientChoice trust_root;
  std::shared_ptr<const foundation::KeyProvider2> key_provider;
  qnl_wire::Uuid device_id;
  // Order polls before giving up, at least 1.
  std::uint32_t poll_attempts = 1;
  // The pause after each poll that finds the order not yet ready.
  std::chrono::steady_clock::duration poll_pause = std::chrono::seconds(3);
  // Where the evidence's host claims come from.
  RatsClaimSourceFactory claim_source = host_rats_claim_source;
  // Called after each checkpoint; a failure ends the run there with that error, exactly as if the
  // process had stopped (tests interrupt enrollments with it).
  std::function<qnl_error::Result<void>(AcmeEnrollmentCheckpoint)> after_checkpoint;
};

// The request with the poll attempts made from a time-out (whole seconds): divided by 3, at least
// 1, at most 4294967295.
AcmeEnrollmentRequest new_acme_enrollment_request(const DeviceCredentialStore& store, qnl_net::Url directory_url,
                                                  std::vector<std::string> san_dns_names,
                                                  std::optional<std::string> scep_certificate,
                                                  qnl_acme::AcmeHttpClientChoice trust_root,
                                                  std::shared_ptr<const foundation::KeyProvider2> key_provider,
                                                  qnl_wire::Uuid device_id, std::chrono::duration<std::uint64_t> poll_timeout);
std::uint32_t acme_poll_attempts(std::chrono::duration<std::uint64_t> poll_timeout);

struct AcmeEnrollmentResult {
  cs::CredentialId credential_id;
  // The whole chain as the CA sent it.
  std::string certificate_pem;
  // SubjectPublicKeyInfo (DER) of the certificate key.
  foundation::Bytes public_key_der;
  // The device-attestation challenge's token, when this call obtained the certificate from the CA
  // (none when it was answered from the store or finished a stored chain).
  std::optional<std::string> acme_challenge_token;
};

Task<Result<AcmeEnrollmentResult>> enroll_acme_credential(const AcmeEnrollmentRequest& request);

// The evidence for the request's device and key provider (rats_evidence.hpp).
Task<Result<foundation::Bytes>> build_rats_evidence(const AcmeEnrollmentRequest& request, std::string account_key_id,
                                                    foundation::Bytes nonce);
// Builds the evidence ("build RATS evidence bundle" around its failures) and posts it to the
// order's device-attestation challenge ("ACME submit_rats_evidence failed" around the ACME
// error). Success means the server took the answer, not that the order is ready.
Task<Result<void>> answer_rats_challenge(const AcmeEnrollmentRequest& request, std::string account_key_id,
                                         std::string account_url, std::string jwk_thumbprint, std::string order_url,
                                         foundation::Bytes nonce);

}  // namespace launcher::credentials
