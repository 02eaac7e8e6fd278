#pragma once
// Wire forms of the key vocabulary: signing and digest algorithms, curves, key types, key
// locations, exportability, attestation capability, factor locations and usage policies. Unit
// enums are written as their wire text and read from it or from {"<text>":null}:
//
//   qnl_wire::to_json(foundation::SigningAlgorithm::RsaPssWithSha256)   -> "rsa-pss-sha256"
//   qnl_wire::from_json<foundation::KeyType>(R"("p384")")               -> KeyType::EccP384
//
// KeyUsagePolicy: "none", {"pin":{"pin":"Internal"}}, {"bio":{"bio":"External"}},
// {"pin_bio":{"pin":"Internal","bio":"Internal"}}.

#include "foundation/crypto_vocabulary.hpp"
#include "foundation/public_key.hpp"
#include "qnl_wire/record.hpp"

namespace foundation::detail {
// The wire shape of a KeyUsagePolicy: an externally tagged enum whose field-carrying variants are
// struct variants.
struct PinPolicy {
  FactorSource pin = FactorSource::Internal;
};
struct BioPolicy {
  FactorSource bio = FactorSource::Internal;
};
struct PinBioPolicy {
  FactorSource pin = FactorSource::Internal;
  FactorSource bio = FactorSource::Internal;
};
struct KeyUsagePolicyWire : qnl_wire::Enum<qnl_wire::Unit, PinPolicy, BioPolicy, PinBioPolicy> {
  using Enum::Enum;
};
}  // namespace foundation::detail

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
inline constexpr auto qnl_wire::schema<foundation::detail::PinPolicy> =
    qnl_wire::struct_variant<foundation::detail::PinPolicy>("KeyUsagePolicy::Pin",
                                                            qnl_wire::field<&foundation::detail::PinPolicy::pin>("pin"));
template <>
inline constexpr auto qnl_wire::schema<foundation::detail::BioPolicy> =
    qnl_wire::struct_variant<foundation::detail::BioPolicy>("KeyUsagePolicy::Bio",
                                                            qnl_wire::field<&foundation::detail::BioPolicy::bio>("bio"));
template <>
inline constexpr auto qnl_wire::schema<foundation::detail::PinBioPolicy> =
    qnl_wire::struct_variant<foundation::detail::PinBioPolicy>(
        "KeyUsagePolicy::PinBio", qnl_wire::field<&foundation::detail::PinBioPolicy::pin>("pin"),
        qnl_wire::field<&foundation::detail::PinBioPolicy::bio>("bio"));
template <>
inline constexpr auto qnl_wire::schema<foundation::detail::KeyUsagePolicyWire> =
    qnl_wire::external_enum<foundation::detail::KeyUsagePolicyWire>("KeyUsagePolicy", "none", "pin", "bio", "pin_bio");

// KeyUsagePolicy travels through its wire shape.
template <>
struct qnl_wire::Codec<foundation::KeyUsagePolicy> {
  static const qnl_wire::TypeOps& ops();
};
