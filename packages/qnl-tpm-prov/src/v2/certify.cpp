#include "certify.hpp"

#include <algorithm>

#include "proxy_utils/log.hpp"
#include "qnl_tpm/key_client.hpp"
#include "qnl_tpm/signature_form.hpp"
#include "qnl_wire/record.hpp"

namespace qnl_tpm_prov::v2 {
namespace {
struct CertifyEvidenceRecord {
  foundation::Bytes attest;
  foundation::Bytes signature;
  foundation::Bytes certified_name;
  foundation::Bytes object_spki;
  foundation::Bytes ak_name;
  foundation::Bytes nonce;
};
}  // namespace
}  // namespace qnl_tpm_prov::v2

template <>
inline constexpr auto qnl_wire::schema<qnl_tpm_prov::v2::CertifyEvidenceRecord> =
    qnl_wire::record<qnl_tpm_prov::v2::CertifyEvidenceRecord>(
        "CertifyEvidence", qnl_wire::field<&qnl_tpm_prov::v2::CertifyEvidenceRecord::attest>("attest"),
        qnl_wire::field<&qnl_tpm_prov::v2::CertifyEvidenceRecord::signature>("signature"),
        qnl_wire::field<&qnl_tpm_prov::v2::CertifyEvidenceRecord::certified_name>("certified_name"),
        qnl_wire::field<&qnl_tpm_prov::v2::CertifyEvidenceRecord::object_spki>("object_spki"),
        qnl_wire::field<&qnl_tpm_prov::v2::CertifyEvidenceRecord::ak_name>("ak_name"),
        qnl_wire::field<&qnl_tpm_prov::v2::CertifyEvidenceRecord::nonce>("nonce"));

namespace qnl_tpm_prov::v2 {

namespace {

constexpr std::size_t kNonceSize = 32;

foundation::Bytes name_bytes(const qnl_tpm::TpmName& n) {
  const auto& v = n.value;
  return foundation::Bytes(v.name, v.name + std::min<std::size_t>(v.size, sizeof(v.name)));
}

KeyProviderError attestation_failure(std::string_view what, const qnl_error::Error& e) {
  return KeyProviderError::attestation_failure(std::string(what) + e.message());
}

// The certification itself, under the mutex; the bundle and the nonce.
struct Certified {
  qnl_tpm::CertifyBundle bundle;
  foundation::Bytes nonce;
};

Task<KeyProviderResult<Certified>> run_certify(const qnl_tpm::TpmContextHandle& h,
                                              const std::optional<foundation::SecretBytes>& auth_value,
                                              qnl_tpm::KeyHandle primary, const qnl_tpm::TpmObjectBlob& blob) {
  auto ak = co_await qnl_tpm::create_ak(h);
  if (!ak) co_return std::unexpected(attestation_failure("create AK: ", ak.error()));
  auto key = co_await qnl_tpm::load_object(h, blob, primary);
  if (!key) {
    (void)co_await ak->flush(h);
    co_return std::unexpected(attestation_failure("load child: ", key.error()));
  }
  auto nonce = co_await qnl_tpm::random_bytes(h, kNonceSize);
  if (nonce && nonce->size() != kNonceSize) {
    nonce = qnl_error::fail("TPM RNG returned " + std::to_string(nonce->size()) + " bytes, expected 32");
  }
  if (!nonce) {
    co_await flush_quietly(h, *key);
    (void)co_await ak->flush(h);
    co_return std::unexpected(attestation_failure("nonce: ", nonce.error()));
  }
  std::optional<qnl_tpm::SignAuth> auth;
  if (auth_value) auth = qnl_tpm::SignAuth{qnl_tpm::SignAuth::AuthValue{auth_value->clone()}};
  auto bundle = co_await qnl_tpm::certify(h, std::move(auth), *nonce, ak->handle, *key);
  co_await flush_quietly(h, *key);
  (void)co_await ak->flush(h);
  if (!bundle) co_return std::unexpected(attestation_failure("certify: ", bundle.error()));
  co_return Certified{std::move(*bundle), std::move(*nonce)};
}

}  // namespace

Task<KeyProviderResult<std::optional<CertifyEvidence>>> certify_new_key(
    TpmServiceRecord tpm, const std::optional<std::vector<std::uint32_t>>& codes, bool platform_binding,
    const std::optional<foundation::SecretBytes>& auth_value, qnl_tpm::KeyHandle primary,
    const qnl_tpm::TpmObjectBlob& blob) {
  const bool allows_certify =
      !codes || std::find(codes->begin(), codes->end(), qnl_tpm::kCommandCodeCertify) != codes->end();
  if (!allows_certify || platform_binding) {
    TLOG_WARN(kTarget,
              "Skipping immediate certify: key policy does not allow Certify operations. Consider adding 'attest' to "
              "allowed operations (e.g., ops=sign+attest) if certification is needed.");
    co_return std::optional<CertifyEvidence>();
  }
  if (codes) {
    co_return std::unexpected(KeyProviderError::policy_violation(
        "Multi-command keys (PolicyOr) are not yet supported for immediate certify. To work around: specify a single "
        "operation (e.g., ops=attest for certify support) or remove operation restrictions."));
  }
  auto guard = co_await lock_tpm(*tpm);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto certified = co_await run_certify(tpm->tpm, auth_value, primary, blob);
  guard->unlock();
  if (!certified) co_return std::unexpected(std::move(certified.error()));

  const TPM2B_ATTEST& attest = certified->bundle.attestation.value;
  if (attest.size > sizeof(attest.attestationData)) {
    co_return std::unexpected(KeyProviderError::attestation_failure("marshall attest: attestation larger than its buffer"));
  }
  auto signature = qnl_tpm::marshal_tpm_signature(certified->bundle.signature.value);
  if (!signature) co_return std::unexpected(attestation_failure("marshall sig: ", signature.error()));
  CertifyEvidenceRecord record{foundation::Bytes(attest.attestationData, attest.attestationData + attest.size),
                               std::move(*signature),
                               name_bytes(certified->bundle.certified_name),
                               certified->bundle.object_spki,
                               name_bytes(certified->bundle.ak_name),
                               std::move(certified->nonce)};
  auto text = qnl_wire::encode_json(record);
  if (!text) co_return std::unexpected(KeyProviderError::internal(qnl_wire::to_string(text.error())));
  CertifyEvidence evidence{foundation::Bytes(text->begin(), text->end()), qnl_wire::to_json_value_of(record)};
  co_return std::optional<CertifyEvidence>(std::move(evidence));
}

}  // namespace qnl_tpm_prov::v2
