#pragma once
// The key vocabulary as records use it: the crypto layer's enumerations (their wire forms are
// declared with them, in foundation/crypto_vocabulary_wire.hpp), plus the signature family of TPM
// attestation keys, the MCP transport names and digests with their algorithm.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/crypto_vocabulary_wire.hpp"
#include "foundation/public_key.hpp"
#include "qnl_wire/record.hpp"

namespace qv_ai_domain {

using foundation::AttestationCapability;
using foundation::DigestAlgorithm;
using foundation::EccCurve;
using foundation::KeyLocation;
using foundation::KeyType;
using foundation::KeyUsagePolicy;
using foundation::SigningAlgorithm;
using FactorLocation = foundation::FactorSource;
using KeyExportability = foundation::Exportability;
// A digest and its algorithm (what the digest providers answer, as records hold it).
struct DigestData {
  DigestAlgorithm algorithm = DigestAlgorithm::Sha256;
  std::vector<std::uint8_t> digest;
  friend bool operator==(const DigestData&, const DigestData&) = default;
};

// The family of a TPM attestation key's signature scheme.
enum class SignatureFamily : std::uint8_t { Null, Rsa, RsaPss, Ecdsa, Ecdaa, EcSchnorr, Sm2, Hmac, MlDsa };
std::string_view to_string(SignatureFamily f);

// The transport of an MCP server entry.
enum class McpTransportType : std::uint8_t { Http, Sse, Stdio };
std::string_view to_string(McpTransportType t);

// One member of a stored key record ("key_usage_policy": ..., "key_type": ...,
// "signing_algorithm": ...), written into an open object.
void write_key_usage_policy_field(qnl_wire::JsonWriter& w, const KeyUsagePolicy& p);
void write_key_type_field(qnl_wire::JsonWriter& w, KeyType t);
void write_signing_algorithm_field(qnl_wire::JsonWriter& w, SigningAlgorithm a);

}  // namespace qv_ai_domain

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::SignatureFamily> = qnl_wire::unit_enum<qv_ai_domain::SignatureFamily>(
    "SignatureFamily", "null", "rsa", "rsapss", "ecdsa", "ecdaa", "ecschnorr", "sm2", "hmac", "mldsa");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::McpTransportType> =
    qnl_wire::unit_enum<qv_ai_domain::McpTransportType>("McpTransportType", "http", "sse", "stdio");

// DigestData: {"algorithm":"sha256","digest":[1,171,255]}; the digest is an array of numbers.
template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::DigestData> = qnl_wire::record<qv_ai_domain::DigestData>(
    "DigestData", qnl_wire::field<&qv_ai_domain::DigestData::algorithm>("algorithm"),
    qnl_wire::field<&qv_ai_domain::DigestData::digest>("digest").with<qnl_wire::ByteArrayCodec>());
