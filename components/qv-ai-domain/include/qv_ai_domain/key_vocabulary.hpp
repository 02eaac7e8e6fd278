#pragma once
// JSON forms of the key vocabulary (the enumerations themselves live with the crypto layer):
// signing and digest algorithms, curves, key types, key locations, exportability, attestation
// capability, factor locations and usage policies; plus the signature family of TPM attestation
// keys and the MCP transport names. Unit enums are written as their wire text and read from it
// or from {"<text>":null}.
//
// KeyUsagePolicy: "none", {"pin":{"pin":"Internal"}}, {"bio":{"bio":"External"}},
// {"pin_bio":{"pin":"Internal","bio":"Internal"}}.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/crypto_vocabulary.hpp"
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

namespace detail {
// The wire shape of a KeyUsagePolicy: an externally tagged enum whose field-carrying variants are
// struct variants.
struct PinPolicy {
  FactorLocation pin = FactorLocation::Internal;
};
struct BioPolicy {
  FactorLocation bio = FactorLocation::Internal;
};
struct PinBioPolicy {
  FactorLocation pin = FactorLocation::Internal;
  FactorLocation bio = FactorLocation::Internal;
};
struct KeyUsagePolicyWire : qnl_wire::Enum<qnl_wire::Unit, PinPolicy, BioPolicy, PinBioPolicy> {
  using Enum::Enum;
};
}  // namespace detail

}  // namespace qv_ai_domain

template <>
inline constexpr auto qnl_wire::schema<foundation::SigningAlgorithm> = qnl_wire::unit_enum<foundation::SigningAlgorithm>(
    "SigningAlgorithm", "rsa256", "rsa224", "rsa384", "rsa512", "rsa-pss-sha224", "rsa-pss-sha256", "rsa-pss-sha384",
    "rsa-pss-sha512", "ecdsa-sha256", "ecdsa-sha384", "ecdsa-sha512", "ecdaa-sha256", "ecdaa-sha384", "ecdaa-sha512",
    "sm2-sm3", "hmac-sha1", "hmac-sha256", "hmac-sha384", "hmac-sha512", "ml-dsa-44", "ml-dsa-65", "ml-dsa-87");

template <>
inline constexpr auto qnl_wire::schema<foundation::DigestAlgorithm> = qnl_wire::unit_enum<foundation::DigestAlgorithm>(
    "DigestAlgorithm", "none", "sha1", "sha224", "sha256", "sha384", "sha512", "streebog256", "streebog512", "md5",
    "sm3_256", "sha3_224", "sha3_256", "sha3_384", "sha3_512");

template <>
inline constexpr auto qnl_wire::schema<foundation::EccCurve> =
    qnl_wire::unit_enum<foundation::EccCurve>("EccCurve", "P256", "P384");

template <>
inline constexpr auto qnl_wire::schema<foundation::KeyType> =
    qnl_wire::unit_enum<foundation::KeyType>("KeyType", "rsa1024", "rsa2048", "rsa4096", "p256", "p384");

template <>
inline constexpr auto qnl_wire::schema<foundation::KeyLocation> =
    qnl_wire::unit_enum<foundation::KeyLocation>("KeyLocation", "platform", "roaming", "software");

template <>
inline constexpr auto qnl_wire::schema<foundation::Exportability> =
    qnl_wire::unit_enum<foundation::Exportability>("KeyExportability", "exportable", "not_exportable");

template <>
inline constexpr auto qnl_wire::schema<foundation::AttestationCapability> =
    qnl_wire::unit_enum<foundation::AttestationCapability>("AttestationCapability", "Attested", "Unattested");

template <>
inline constexpr auto qnl_wire::schema<foundation::FactorSource> =
    qnl_wire::unit_enum<foundation::FactorSource>("FactorLocation", "Internal", "External");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::SignatureFamily> = qnl_wire::unit_enum<qv_ai_domain::SignatureFamily>(
    "SignatureFamily", "null", "rsa", "rsapss", "ecdsa", "ecdaa", "ecschnorr", "sm2", "hmac", "mldsa");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::McpTransportType> =
    qnl_wire::unit_enum<qv_ai_domain::McpTransportType>("McpTransportType", "http", "sse", "stdio");

template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::detail::PinPolicy> =
    qnl_wire::struct_variant<qv_ai_domain::detail::PinPolicy>(
        "KeyUsagePolicy::Pin", qnl_wire::field<&qv_ai_domain::detail::PinPolicy::pin>("pin"));
template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::detail::BioPolicy> =
    qnl_wire::struct_variant<qv_ai_domain::detail::BioPolicy>(
        "KeyUsagePolicy::Bio", qnl_wire::field<&qv_ai_domain::detail::BioPolicy::bio>("bio"));
template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::detail::PinBioPolicy> =
    qnl_wire::struct_variant<qv_ai_domain::detail::PinBioPolicy>(
        "KeyUsagePolicy::PinBio", qnl_wire::field<&qv_ai_domain::detail::PinBioPolicy::pin>("pin"),
        qnl_wire::field<&qv_ai_domain::detail::PinBioPolicy::bio>("bio"));
template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::detail::KeyUsagePolicyWire> =
    qnl_wire::external_enum<qv_ai_domain::detail::KeyUsagePolicyWire>("KeyUsagePolicy", "none", "pin", "bio",
                                                                       "pin_bio");

// KeyUsagePolicy travels through its wire shape.
template <>
struct qnl_wire::Codec<foundation::KeyUsagePolicy> {
  static const qnl_wire::TypeOps& ops();
};

// DigestData: {"algorithm":"sha256","digest":[1,171,255]}; the digest is an array of numbers.
template <>
inline constexpr auto qnl_wire::schema<qv_ai_domain::DigestData> = qnl_wire::record<qv_ai_domain::DigestData>(
    "DigestData", qnl_wire::field<&qv_ai_domain::DigestData::algorithm>("algorithm"),
    qnl_wire::field<&qv_ai_domain::DigestData::digest>("digest").with<qnl_wire::ByteArrayCodec>());
