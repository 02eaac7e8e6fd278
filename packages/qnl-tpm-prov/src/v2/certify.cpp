#include "certify.hpp"

#include <algorithm>

#include "certify_run.hpp"
#include "proxy_utils/log.hpp"
#include "qnl_tpm/key_client.hpp"
#include "qnl_tpm/signature_form.hpp"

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
  detail::CertifyEvidenceRecord record{std::move(*attest),
                                       std::move(*signature),
                                       detail::tpm_name_bytes(certified->bundle.certified_name),
                                       certified->bundle.object_spki,
                                       detail::tpm_name_bytes(certified->bundle.ak_name),
                                       std::nullopt,
                                       std::nullopt,
                                       std::move(certified->nonce)};
  auto text = detail::certify_evidence_json(record);
  if (!text) co_return std::unexpected(KeyProviderError::internal(std::move(text.error())));
  CertifyEvidence evidence{foundation::Bytes(text->begin(), text->end()), detail::certify_evidence_value(record)};
  co_return std::optional<CertifyEvidence>(std::move(evidence));
}

}  // namespace qnl_tpm_prov::v2
