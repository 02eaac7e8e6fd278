#include "qnl_tpm/crypto_client.hpp"

#include "qnl_tpm/error.hpp"
#include "qnl_tpm/secret.hpp"

namespace qnl_tpm {

namespace {

TpmDigestErrorKind kind_of(const qnl_error::Error& e) {
  switch (classify_tpm_error(e)) {
    case TpmErrorClass::Unsupported: return TpmDigestErrorKind::UnsupportedDigest;
    case TpmErrorClass::Transient: return TpmDigestErrorKind::ResourceBusy;
    case TpmErrorClass::Other: break;
  }
  return TpmDigestErrorKind::Other;
}

}  // namespace

std::string_view to_string(TpmDigestErrorKind k) {
  switch (k) {
    case TpmDigestErrorKind::UnsupportedDigest: return "UnsupportedDigest";
    case TpmDigestErrorKind::ResourceBusy: return "ResourceBusy";
    case TpmDigestErrorKind::Other: break;
  }
  return "Other";
}

std::string to_string(const TpmDigestError& e) {
  return "TPM digest error (" + std::string(to_string(e.kind)) + "): " + e.source.message();
}

qnl_runtime::Task<qnl_error::Result<std::set<DigestAlgorithm>>> get_supported_digest_algorithms(const TpmContextHandle& h) {
  TpmWorkerCommand command = cmd::GetSupportedDigestAlgorithms{};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::SupportedDigestAlgorithms>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(unexpected_response("unexpected worker response for GetSupportedDigestAlgorithms: ", *r));
}

qnl_runtime::Task<qnl_error::Result<std::set<EccCurve>>> get_supported_ecc_curves(const TpmContextHandle& h) {
  TpmWorkerCommand command = cmd::GetSupportedEccCurves{};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::SupportedEccCurves>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(unexpected_response("unexpected worker response for GetSupportedEccCurves: ", *r));
}

qnl_runtime::Task<std::expected<Bytes, TpmDigestError>> compute_hash(const TpmContextHandle& h,
                                                                    std::span<const std::uint8_t> data,
                                                                    DigestAlgorithm algorithm) {
  TpmWorkerCommand command = cmd::ComputeHash{Bytes(data.begin(), data.end()), algorithm};
  auto r = co_await call(h, std::move(command));
  if (!r) {
    const TpmDigestErrorKind kind = kind_of(r.error());
    co_return std::unexpected(TpmDigestError{kind, std::move(r.error())});
  }
  if (auto* v = std::get_if<resp::DigestBytes>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(
      TpmDigestError{TpmDigestErrorKind::Other, unexpected_response("Unexpected worker response for ComputeHash: ", *r)});
}

qnl_runtime::Task<std::expected<Bytes, TpmDigestError>> digest_for_signature(const TpmContextHandle& h,
                                                                            SignatureAlgorithm algorithm,
                                                                            std::span<const std::uint8_t> data) {
  auto digest = digest_algorithm(algorithm);
  if (!digest) {
    co_return std::unexpected(TpmDigestError{TpmDigestErrorKind::UnsupportedDigest,
                                             qnl_error::Error("Unsupported signing algorithm: " + digest.error())});
  }
  co_return co_await compute_hash(h, data, *digest);
}

qnl_runtime::Task<qnl_error::Result<Bytes>> sign_digest(const TpmContextHandle& h, std::optional<SignAuth> auth,
                                                        std::span<const std::uint8_t> digest, KeyHandle key,
                                                        SignatureAlgorithm algorithm) {
  if (auth) {
    if (auto* ps = std::get_if<SignAuth::PolicySignedWithWorkerSession>(&auth->value)) {
      TpmSignature authorization = ps->signature;
      const std::uint64_t session_id = ps->session_id;
      auto out = co_await policy_signed_sign_digest(h, std::move(authorization), session_id, digest, key, algorithm);
      ps->nonce_tpm = SecretBytes();  // wiped on release
      co_return out;
    }
  }
  TpmWorkerCommand command = cmd::SignDigest{std::move(auth), Bytes(digest.begin(), digest.end()), key, algorithm};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::Signature>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(qnl_error::Error("Unexpected worker response variant for SignDigest"));
}

qnl_runtime::Task<qnl_error::Result<Bytes>> policy_signed_sign_digest(const TpmContextHandle& h,
                                                                      TpmSignature authorization,
                                                                      std::uint64_t session_id,
                                                                      std::span<const std::uint8_t> digest,
                                                                      KeyHandle key, SignatureAlgorithm algorithm) {
  TpmWorkerCommand command =
      cmd::PolicySignedSignDigest{std::move(authorization), Bytes(digest.begin(), digest.end()), session_id, key, algorithm};
  auto r = co_await call(h, std::move(command));
  if (!r) co_return std::unexpected(std::move(r.error()));
  if (auto* v = std::get_if<resp::Signature>(&*r)) co_return std::move(v->value);
  co_return std::unexpected(unexpected_response("Unexpected worker response for PolicySignedSignDigest: ", *r));
}

}  // namespace qnl_tpm
