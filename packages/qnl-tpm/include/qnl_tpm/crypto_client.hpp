#pragma once
// Client routines of the TPM as a crypto engine and signer: each sends one request through `call`
// and takes its answer apart. None takes a lock; a caller that needs several requests to run
// together holds its service's mutex around them.
//
//   auto digest = co_await qnl_tpm::digest_for_signature(tpm, SignatureAlgorithm::EcdsaWithSha256, message);
//   if (!digest) return ...;                        // TpmDigestError: "TPM digest error (Other): ..."
//   auto sig = co_await qnl_tpm::sign_digest(tpm, std::nullopt, *digest, key, SignatureAlgorithm::EcdsaWithSha256);

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>

#include "qnl_error/error.hpp"
#include "qnl_tpm/worker.hpp"

namespace qnl_tpm {

// The failure of compute_hash and digest_for_signature, sorted as classify_tpm_error sorts it.
enum class TpmDigestErrorKind : std::uint8_t { UnsupportedDigest = 0, ResourceBusy = 1, Other = 2 };
std::string_view to_string(TpmDigestErrorKind k);

struct TpmDigestError {
  TpmDigestErrorKind kind = TpmDigestErrorKind::Other;
  qnl_error::Error source{std::string()};
};
// "TPM digest error (ResourceBusy): <source's message>".
std::string to_string(const TpmDigestError& e);

// GetSupportedDigestAlgorithms → the set; "unexpected worker response for
// GetSupportedDigestAlgorithms: " + rendering.
qnl_runtime::Task<qnl_error::Result<std::set<DigestAlgorithm>>> get_supported_digest_algorithms(const TpmContextHandle& h);
// GetSupportedEccCurves → the set; "unexpected worker response for GetSupportedEccCurves: " + rendering.
qnl_runtime::Task<qnl_error::Result<std::set<EccCurve>>> get_supported_ecc_curves(const TpmContextHandle& h);

// ComputeHash of a copy of `data` → the digest bytes unchanged. A failure of the call is
// classified; another answer is kind Other, "Unexpected worker response for ComputeHash: " + rendering.
qnl_runtime::Task<std::expected<Bytes, TpmDigestError>> compute_hash(const TpmContextHandle& h,
                                                                    std::span<const std::uint8_t> data,
                                                                    DigestAlgorithm algorithm);
// compute_hash with the digest of `algorithm`; an algorithm without one (sm2-sm3, hmac-*) is
// UnsupportedDigest "Unsupported signing algorithm: unsupported signing algorithm mapping: <name>"
// and sends nothing.
qnl_runtime::Task<std::expected<Bytes, TpmDigestError>> digest_for_signature(const TpmContextHandle& h,
                                                                            SignatureAlgorithm algorithm,
                                                                            std::span<const std::uint8_t> data);

// SignDigest with `auth` → the signature bytes unchanged; another answer is "Unexpected worker
// response variant for SignDigest". A PolicySignedWithWorkerSession authorization goes through
// policy_signed_sign_digest instead (its nonce is not sent and is wiped).
qnl_runtime::Task<qnl_error::Result<Bytes>> sign_digest(const TpmContextHandle& h, std::optional<SignAuth> auth,
                                                        std::span<const std::uint8_t> digest, KeyHandle key,
                                                        SignatureAlgorithm algorithm);
// PolicySignedSignDigest → the signature bytes; "Unexpected worker response for
// PolicySignedSignDigest: " + rendering.
qnl_runtime::Task<qnl_error::Result<Bytes>> policy_signed_sign_digest(const TpmContextHandle& h,
                                                                      TpmSignature authorization,
                                                                      std::uint64_t session_id,
                                                                      std::span<const std::uint8_t> digest,
                                                                      KeyHandle key, SignatureAlgorithm algorithm);

}  // namespace qnl_tpm
