#pragma once
// The SCEP device credential: an EC P-256 key in the key provider certified by the SCEP CA of
// the detected settings, kept as the device's "scep" credential in the device credential store.
// Every run looks first at what an earlier one left: an active credential with its certificate
// is returned without contacting the CA, a pending one is resumed with the same key while the CA
// certificate is unchanged (and replaced, keys and all, when it changed), a pending one that
// already holds its certificate is only activated.
//
//   ScepEnrollmentRequest request{*store, config, key_provider, device_id};
//   auto enrolled = co_await enroll_scep_credential(request);
//   // enrolled->credential_id, ->certificate_pem, ->public_key_der
//
// One enrollment runs per profile at a time (the store's enrollment lock).

#include <memory>
#include <string>

#include "foundation/key_provider.hpp"
#include "launcher/credentials/device_credstore.hpp"
#include "launcher/credentials/mdm_profile.hpp"

namespace launcher::credentials {

// Also called the SCEP enrollment context; the caller keeps it alive for the whole operation.
struct ScepEnrollmentRequest {
  const DeviceCredentialStore& credential_store;
  const ScepConfig& scep_config;
  std::shared_ptr<const foundation::KeyProvider2> key_provider;
  qnl_wire::Uuid device_id;
};

// Also called the SCEP enrollment outcome (`public_key_der` is its `public_key_spki_der`).
struct ScepEnrollmentResult {
  cs::CredentialId credential_id;
  std::string certificate_pem;
  foundation::Bytes public_key_der;  // SubjectPublicKeyInfo of the certificate key
};

// Metadata keys of a SCEP credential.
inline constexpr std::string_view kScepCaUrl = "scep_ca_url";
inline constexpr std::string_view kScepCaCertPem = "scep_ca_cert_pem";
inline constexpr std::string_view kScepCsrKeyId = "scep_csr_key_id";
inline constexpr std::string_view kScepSubject = "scep_subject";
inline constexpr std::string_view kScepCertificatePem = "scep_certificate_pem";

Task<Result<ScepEnrollmentResult>> enroll_scep_credential(const ScepEnrollmentRequest& request);

}  // namespace launcher::credentials
