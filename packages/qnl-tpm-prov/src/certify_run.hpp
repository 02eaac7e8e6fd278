#pragma once
// The TPM part of certifying a new key, shared by both provider generations: a throw-away
// attestation key certifies the key, loaded under its parent, over a fresh 32-byte nonce. Every
// object loaded on the way is flushed again, on failure too; the caller holds the TPM mutex.

#include <expected>
#include <optional>

#include "foundation/der.hpp"
#include "qnl_wire/value.hpp"
#include "foundation/secret_bytes.hpp"
#include "qnl_tpm/worker.hpp"

namespace qnl_tpm_prov::detail {

struct CertifyRun {
  qnl_tpm::CertifyBundle bundle;
  foundation::Bytes nonce;
};
// Which step failed, and how.
struct CertifyRunFailure {
  enum class Step : std::uint8_t { CreateAk, Load, Nonce, Certify };
  Step step = Step::CreateAk;
  qnl_error::Error error;
};

// CreateAk, LoadObject, RandomBytes(32), Certify (with the key's PIN as its authorization when it
// has one), then FlushObject of the key and of the attestation key (failures ignored).
qnl_runtime::Task<std::expected<CertifyRun, CertifyRunFailure>> certify_loaded_key(
    const qnl_tpm::TpmContextHandle& h, const std::optional<foundation::SecretBytes>& auth_value,
    qnl_tpm::KeyHandle parent, const qnl_tpm::TpmObjectBlob& blob);

// The certification evidence of a new key as it is kept: unpadded base64url texts, in this order;
// the first generation also names the attestation key's name algorithm and gives its attributes
// (before the nonce), the second leaves both out.
struct CertifyEvidenceRecord {
  foundation::Bytes attest;
  foundation::Bytes signature;
  foundation::Bytes certified_name;
  foundation::Bytes object_spki;
  foundation::Bytes ak_name;
  std::optional<std::string> name_alg;
  std::optional<std::uint32_t> ak_attributes;
  foundation::Bytes nonce;
};
// Its compact JSON text, and the same as a JSON object; the writer's failure text.
qnl_error::Result<std::string> certify_evidence_json(const CertifyEvidenceRecord& record);
qnl_wire::JsonValue certify_evidence_value(const CertifyEvidenceRecord& record);

// The TPMS_ATTEST a TPM2B_ATTEST carries, in TPM wire form; fails when its size passes its buffer.
qnl_error::Result<foundation::Bytes> attest_bytes(const qnl_tpm::TpmAttest& attest);

// The bytes of a TPM name (algorithm identifier and digest, without the size field).
foundation::Bytes tpm_name_bytes(const qnl_tpm::TpmName& name);

}  // namespace qnl_tpm_prov::detail
