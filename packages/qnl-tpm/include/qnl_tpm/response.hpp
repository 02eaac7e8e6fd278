#pragma once
// The answers of a TPM worker, one kind per result shape, and their one-line rendering (used in
// the failure text of a caller that received a kind it did not expect).

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qnl_error/error.hpp"
#include "qnl_tpm/info.hpp"
#include "qnl_tpm/types.hpp"

namespace qnl_tpm {

namespace resp {
struct RandomBytes { Bytes value; };
struct Signature { Bytes value; };
struct PrimaryCreated { TpmPrimary value; };
struct ObjectLoaded { KeyHandle value; };
struct SigningChildCreated { TpmObjectBlob value; };
struct ReadPublicName { TpmPublic public_area; TpmName name; };
struct ExternalLoaded { KeyHandle value; };
struct Sealed { TpmObjectBlob value; };
struct Unsealed { Bytes value; };
struct PcrRead { std::uint32_t update_counter = 0; std::vector<PcrValue> values; };
struct TpmInfo { qnl_tpm::TpmInfo value; };
struct SupportedDigestAlgorithms { std::set<DigestAlgorithm> value; };
struct SupportedEccCurves { std::set<EccCurve> value; };
struct NvData { Bytes value; };
struct QuoteBundle { qnl_tpm::QuoteBundle value; };
struct CertifyBundle { qnl_tpm::CertifyBundle value; };
struct AkCreated { KeyHandle handle; TpmPublic public_area; };
struct Flushed {};
struct CredentialActivated { Bytes value; };
struct MakeCredentialBuilt { SecretBytes id_object; SecretBytes enc_secret; };
struct PolicySignedSessionStarted { std::uint64_t id = 0; SecretBytes nonce_tpm; SecretBytes policy_digest; };
struct Verified {};
struct PolicyDigest { SecretBytes value; };
struct DigestBytes { Bytes value; };
struct HmacBytes { Bytes value; };
struct SymmetricBytes { Bytes value; };
struct PersistentExists { KeyHandle handle; TpmPublic public_area; TpmName name; };
struct SrkSlotConflict { KeyHandle handle; std::string description; };
struct PersistentNotFound { qnl_error::Error value; };
struct PersistentHandles { std::vector<std::uint32_t> value; };
struct PolicySecretExecuted {};
struct PolicyAuthValueExecuted {};
struct EkPolicyDigestComputed { Bytes digest; };
struct CredentialActivatedWithPolicy { Bytes value; };
struct EcdhPoint { TpmEccPoint value; };
}  // namespace resp

// The 35 kinds, in their fixed order.
using TpmWorkerResponse = std::variant<
    resp::RandomBytes, resp::Signature, resp::PrimaryCreated, resp::ObjectLoaded, resp::SigningChildCreated,
    resp::ReadPublicName, resp::ExternalLoaded, resp::Sealed, resp::Unsealed, resp::PcrRead, resp::TpmInfo,
    resp::SupportedDigestAlgorithms, resp::SupportedEccCurves, resp::NvData, resp::QuoteBundle,
    resp::CertifyBundle, resp::AkCreated, resp::Flushed, resp::CredentialActivated, resp::MakeCredentialBuilt,
    resp::PolicySignedSessionStarted, resp::Verified, resp::PolicyDigest, resp::DigestBytes, resp::HmacBytes,
    resp::SymmetricBytes, resp::PersistentExists, resp::SrkSlotConflict, resp::PersistentNotFound,
    resp::PersistentHandles, resp::PolicySecretExecuted, resp::PolicyAuthValueExecuted,
    resp::EkPolicyDigestComputed, resp::CredentialActivatedWithPolicy, resp::EcdhPoint>;

// The worker's reply to one request.
using TpmReply = qnl_error::Result<TpmWorkerResponse>;

std::string_view name(const TpmWorkerResponse& r);
// Declared beside the kinds so that lookup by argument finds it for the variant.
namespace resp {
void render(DiagWriter& w, const TpmWorkerResponse& r);
}
using resp::render;
// The one-line rendering: "Flushed", "RandomBytes([1, 2, 3])", "PcrRead { update_counter: 0, values: [] }".
std::string render(const TpmWorkerResponse& r);

// The failure of a request adapter that received a kind it did not expect: `prefix` followed by
// the rendering of the response ("Unexpected worker response for FlushObject: " + "Verified").
qnl_error::Error unexpected_response(std::string_view prefix, const TpmWorkerResponse& r);

}  // namespace qnl_tpm
