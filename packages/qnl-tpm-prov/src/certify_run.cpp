#include "certify_run.hpp"

#include <algorithm>

#include "qnl_tpm/key_client.hpp"

namespace qnl_tpm_prov::detail {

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
