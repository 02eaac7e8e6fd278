#pragma once
// The answer to the ACME device-attestation challenge ("qv-device-attest-rats-01"): an evidence
// bundle that binds the challenge token, the device and the ACME account key, with the host's
// firewall and boot-integrity claims when they can be collected, sent as CBOR.
//
//   auto cbor = co_await build_rats_evidence({keys, account_key_id, token_bytes, device_id});
//   // posted to the challenge by answer_rats_challenge (acme_enrollment.hpp)
//
// The bundle: iat = the wall clock's whole seconds, eat_nonce = the token's bytes, attester_id =
// not_enrolled with the device id, cnf_public_key_spki_der = the account key's SubjectPublicKeyInfo
// (never the certificate key's), no profile, submods "boot-integrity" and "firewall" with one claim
// each when collected. A claim that cannot be collected is a warning, never a failure. Nothing of
// the bundle is stored: every attempt builds it afresh.

#include <functional>
#include <memory>
#include <string>

#include "foundation/key_provider.hpp"
#include "qnl_error/error.hpp"
#include "qnl_runtime/runtime.hpp"
#include "qnl_wire/codecs.hpp"

namespace qnl_posture_evidence {
struct Firewall;
struct BootIntegrityEvidence;
}  // namespace qnl_posture_evidence

namespace launcher::credentials {

// Where the evidence's two host claims come from: made for one bundle and dropped after it; the
// claims are asked one after the other, the firewall first.
class RatsClaimSource {
 public:
  virtual ~RatsClaimSource() = default;
  virtual qnl_runtime::Task<qnl_error::Result<qnl_posture_evidence::Firewall>> firewall_claim() = 0;
  virtual qnl_runtime::Task<qnl_error::Result<qnl_posture_evidence::BootIntegrityEvidence>> boot_integrity_claim() = 0;
};
using RatsClaimSourceFactory = std::function<qnl_error::Result<std::unique_ptr<RatsClaimSource>>()>;

// The host's claims, from a posture provider of its own.
qnl_error::Result<std::unique_ptr<RatsClaimSource>> host_rats_claim_source();

struct RatsEvidenceInputs {
  std::shared_ptr<const foundation::KeyProvider2> key_provider;
  std::string account_key_id;
  // The challenge token's bytes.
  foundation::Bytes nonce;
  qnl_wire::Uuid device_id;
  // Only announced in the log: no claim is made from it.
  bool scep_certificate_present = false;
  RatsClaimSourceFactory claim_source = host_rats_claim_source;
};

// The CBOR bytes of the bundle. "get ACME account key properties" over the provider's error,
// "system clock is set before the Unix epoch", "build EvidenceBundle", "serialize EvidenceBundle
// to CBOR".
qnl_runtime::Task<qnl_error::Result<foundation::Bytes>> build_rats_evidence(RatsEvidenceInputs inputs);

}  // namespace launcher::credentials
