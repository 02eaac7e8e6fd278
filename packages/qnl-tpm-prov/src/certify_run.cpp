#include "certify_run.hpp"

#include <algorithm>

#include "qnl_tpm/key_client.hpp"
#include "qnl_wire/record.hpp"

template <>
inline constexpr auto qnl_wire::schema<qnl_tpm_prov::detail::CertifyEvidenceRecord> =
    qnl_wire::record<qnl_tpm_prov::detail::CertifyEvidenceRecord>(
        "CertifyEvidence", qnl_wire::field<&qnl_tpm_prov::detail::CertifyEvidenceRecord::attest>("attest"),
        qnl_wire::field<&qnl_tpm_prov::detail::CertifyEvidenceRecord::signature>("signature"),
        qnl_wire::field<&qnl_tpm_prov::detail::CertifyEvidenceRecord::certified_name>("certified_name"),
        qnl_wire::field<&qnl_tpm_prov::detail::CertifyEvidenceRecord::object_spki>("object_spki"),
        qnl_wire::field<&qnl_tpm_prov::detail::CertifyEvidenceRecord::ak_name>("ak_name"),
        qnl_wire::field<&qnl_tpm_prov::detail::CertifyEvidenceRecord::name_alg>("name_alg").omit_if_absent(),
        qnl_wire::field<&qnl_tpm_prov::detail::CertifyEvidenceRecord::ak_attributes>("ak_attributes").omit_if_absent(),
        qnl_wire::field<&qnl_tpm_prov::detail::CertifyEvidenceRecord::nonce>("nonce"));

namespace qnl_tpm_prov::detail {

qnl_error::Result<std::string> certify_evidence_json(const CertifyEvidenceRecord& record) {
  auto text = qnl_wire::encode_json(record);
  if (!text) return qnl_error::fail(qnl_wire::to_string(text.error()));
  return std::move(*text);
}

qnl_wire::JsonValue certify_evidence_value(const CertifyEvidenceRecord& record) { return qnl_wire::to_json_value_of(record); }

namespace {
constexpr std::size_t kNonceSize = 32;

std::unexpected<CertifyRunFailure> failed(CertifyRunFailure::Step step, qnl_error::Error e) {
  return std::unexpected(CertifyRunFailure{step, std::move(e)});
}
}  // namespace

qnl_runtime::Task<std::expected<CertifyRun, CertifyRunFailure>> certify_loaded_key(
    const qnl_tpm::TpmContextHandle& h, const std::optional<foundation::SecretBytes>& auth_value,
    qnl_tpm::KeyHandle parent, const qnl_tpm::TpmObjectBlob& blob) {
  using Step = CertifyRunFailure::Step;
  auto ak = co_await qnl_tpm::create_ak(h);
  if (!ak) co_return failed(Step::CreateAk, std::move(ak.error()));
  auto key = co_await qnl_tpm::load_object(h, blob, parent);
  if (!key) {
    (void)co_await ak->flush(h);
    co_return failed(Step::Load, std::move(key.error()));
  }
  auto nonce = co_await qnl_tpm::random_bytes(h, kNonceSize);
  if (nonce && nonce->size() != kNonceSize) {
    nonce = qnl_error::fail("TPM RNG returned " + std::to_string(nonce->size()) + " bytes, expected 32");
  }
  if (!nonce) {
    (void)co_await qnl_tpm::flush_object(h, *key);
    (void)co_await ak->flush(h);
    co_return failed(Step::Nonce, std::move(nonce.error()));
  }
  std::optional<qnl_tpm::SignAuth> auth;
  if (auth_value) auth = qnl_tpm::SignAuth{qnl_tpm::SignAuth::AuthValue{auth_value->clone()}};
  auto bundle = co_await qnl_tpm::certify(h, std::move(auth), *nonce, ak->handle, *key);
  (void)co_await qnl_tpm::flush_object(h, *key);
  (void)co_await ak->flush(h);
  if (!bundle) co_return failed(Step::Certify, std::move(bundle.error()));
  co_return CertifyRun{std::move(*bundle), std::move(*nonce)};
}

qnl_error::Result<foundation::Bytes> attest_bytes(const qnl_tpm::TpmAttest& attest) {
  const TPM2B_ATTEST& a = attest.value;
  if (a.size > sizeof(a.attestationData)) return qnl_error::fail("attestation larger than its buffer");
  return foundation::Bytes(a.attestationData, a.attestationData + a.size);
}

foundation::Bytes tpm_name_bytes(const qnl_tpm::TpmName& n) {
  const auto& v = n.value;
  return foundation::Bytes(v.name, v.name + std::min<std::size_t>(v.size, sizeof(v.name)));
}

}  // namespace qnl_tpm_prov::detail
