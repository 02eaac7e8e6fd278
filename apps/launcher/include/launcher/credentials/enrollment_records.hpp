#pragma once
// The records of the cloud's enrollment calls that the device reads or writes besides the
// enrollment request itself (qv_ai_domain::EnrollCompleteRequest, whose "acme" member is
// qv_ai_domain::AcmeEnrollmentResult):
//
//   POST api/enroll/init           {}                       -> EnrollInitResponse
//   POST api/enroll/complete       EnrollCompleteRequest    -> CredentialDto
//   POST api/enroll/acme/complete  AcmeEnrollCompleteRequest -> AcmeEnrollCompleteResponse
//
// Answers are read leniently (unknown keys skipped, optional members absent or null, the array
// form of the values in order accepted); requests are written compact with absent optional
// members left out. Times: `enrolled_at` of a credential and `nonce_expires_at` are whole Unix
// seconds; `acme_enrolled_at` and the sync answer's `enrolled_at` are RFC 3339 text.

#include <optional>
#include <string>

#include "qnl_wire/record.hpp"
#include "qnl_wire/unix_time.hpp"

namespace launcher::credentials {

struct EnrollInitResponse {
  std::string nonce;
  qnl_wire::UtcTimestamp nonce_expires_at;
  friend bool operator==(const EnrollInitResponse&, const EnrollInitResponse&) = default;
};

// The credential the cloud enrolled.
struct CredentialDto {
  qnl_wire::Uuid credential_id;
  qnl_wire::Uuid user_id;
  qnl_wire::Uuid tenant_id;
  std::optional<std::string> tenant_display_name;
  std::string status;
  std::string enrolled_via;
  qnl_wire::UtcTimestamp enrolled_at;
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  std::optional<std::string> acme_rats_trust_tier;
  std::optional<qnl_wire::UtcTimestamp> acme_enrolled_at;
  std::optional<std::string> acme_sync_token;
  friend bool operator==(const CredentialDto&, const CredentialDto&) = default;
};

struct AcmeEnrollCompleteRequest {
  qnl_wire::Uuid device_id;
  std::string public_key_der;  // base64url of the SubjectPublicKeyInfo, without padding
  std::string certificate_pem;
  std::optional<std::string> acme_challenge_token;
  std::string acme_sync_token;
  friend bool operator==(const AcmeEnrollCompleteRequest&, const AcmeEnrollCompleteRequest&) = default;
};

struct AcmeEnrollCompleteResponse {
  qnl_wire::Uuid device_credential_id;
  std::optional<std::string> rats_trust_tier;
  qnl_wire::UtcTimestamp enrolled_at;
  friend bool operator==(const AcmeEnrollCompleteResponse&, const AcmeEnrollCompleteResponse&) = default;
};

}  // namespace launcher::credentials

namespace qnl_wire {
namespace lce_ = launcher::credentials;

template <>
inline constexpr auto schema<lce_::EnrollInitResponse> = record<lce_::EnrollInitResponse>(
    "EnrollInitResponse", field<&lce_::EnrollInitResponse::nonce>("nonce"),
    field<&lce_::EnrollInitResponse::nonce_expires_at>("nonce_expires_at").with<UnixSecondsCodec>());
template <>
inline constexpr auto schema<lce_::CredentialDto> = record<lce_::CredentialDto>(
    "CredentialDto", field<&lce_::CredentialDto::credential_id>("credential_id"),
    field<&lce_::CredentialDto::user_id>("user_id"), field<&lce_::CredentialDto::tenant_id>("tenant_id"),
    field<&lce_::CredentialDto::tenant_display_name>("tenant_display_name").defaulted().omit_if_absent(),
    field<&lce_::CredentialDto::status>("status"), field<&lce_::CredentialDto::enrolled_via>("enrolled_via"),
    field<&lce_::CredentialDto::enrolled_at>("enrolled_at").with<UnixSecondsCodec>(),
    field<&lce_::CredentialDto::email>("email").omit_if_absent(),
    field<&lce_::CredentialDto::display_name>("display_name").omit_if_absent(),
    field<&lce_::CredentialDto::acme_rats_trust_tier>("acme_rats_trust_tier").defaulted().omit_if_absent(),
    field<&lce_::CredentialDto::acme_enrolled_at>("acme_enrolled_at").defaulted().omit_if_absent(),
    field<&lce_::CredentialDto::acme_sync_token>("acme_sync_token").defaulted().omit_if_absent());
template <>
inline constexpr auto schema<lce_::AcmeEnrollCompleteRequest> = record<lce_::AcmeEnrollCompleteRequest>(
    "AcmeEnrollCompleteRequest", field<&lce_::AcmeEnrollCompleteRequest::device_id>("device_id"),
    field<&lce_::AcmeEnrollCompleteRequest::public_key_der>("public_key_der"),
    field<&lce_::AcmeEnrollCompleteRequest::certificate_pem>("certificate_pem"),
    field<&lce_::AcmeEnrollCompleteRequest::acme_challenge_token>("acme_challenge_token").omit_if_absent(),
    field<&lce_::AcmeEnrollCompleteRequest::acme_sync_token>("acme_sync_token"));
template <>
inline constexpr auto schema<lce_::AcmeEnrollCompleteResponse> = record<lce_::AcmeEnrollCompleteResponse>(
    "AcmeEnrollCompleteResponse",
    field<&lce_::AcmeEnrollCompleteResponse::device_credential_id>("device_credential_id"),
    field<&lce_::AcmeEnrollCompleteResponse::rats_trust_tier>("rats_trust_tier").defaulted().omit_if_absent(),
    field<&lce_::AcmeEnrollCompleteResponse::enrolled_at>("enrolled_at"));

}  // namespace qnl_wire
