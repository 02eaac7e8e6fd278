#include "certify.hpp"

#include <algorithm>

#include "certify_run.hpp"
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

KeyProviderError attestation_failure(std::string_view what, const qnl_error::Error& e) {
  return KeyProviderError::attestation_failure(std::string(what) + e.message());
}

// The prefix each failed step carries in the attestation failure.
std::string_view step_prefix(detail::CertifyRunFailure::Step step) {
  using Step = detail::CertifyRunFailure::Step;
  switch (step) {
    case Step::CreateAk: return "create AK: ";
    case Step::Load: return "load child: ";
    case Step::Nonce: return "nonce: ";
    case Step::Certify: return "certify: ";
  }
  return "certify: ";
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
  auto certified = co_await detail::certify_loaded_key(tpm->tpm, auth_value, primary, blob);
  guard->unlock();
  if (!certified) co_return std::unexpected(attestation_failure(step_prefix(certified.error().step), certified.error().error));

  auto attest = detail::attest_bytes(certified->bundle.attestation);
  if (!attest) co_return std::unexpected(attestation_failure("marshall attest: ", attest.error()));
  auto signature = qnl_tpm::marshal_tpm_signature(certified->bundle.signature.value);
  if (!signature) co_return std::unexpected(attestation_failure("marshall sig: ", signature.error()));
  CertifyEvidenceRecord record{std::move(*attest),
                               std::move(*signature),
                               detail::tpm_name_bytes(certified->bundle.certified_name),
                               certified->bundle.object_spki,
                               detail::tpm_name_bytes(certified->bundle.ak_name),
                               std::move(certified->nonce)};
  auto text = qnl_wire::encode_json(record);
  if (!text) co_return std::unexpected(KeyProviderError::internal(qnl_wire::to_string(text.error())));
  CertifyEvidence evidence{foundation::Bytes(text->begin(), text->end()), qnl_wire::to_json_value_of(record)};
  co_return std::optional<CertifyEvidence>(std::move(evidence));
}

}  // namespace qnl_tpm_prov::v2
