#pragma once
// Attestation, key-provider and device-identity records: the key information and report of an
// "ase" attester, certificate chains, the TPM certification of a key and the certification
// bundles of both TPM key-provider generations, the persistent device identity claim, and the
// body of the enrollment completion call.
//
// Bytes are base64url text without padding, except the ase report (an array of numbers).
// Members marked omit-if-absent / omit-if-empty are left out then; readers take members in any
// order, skip unknown ones and also read the positional array form.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qnl_wire/byte_lists.hpp"
#include "qnl_wire/record.hpp"
#include "qv_ai_domain/key_vocabulary.hpp"

namespace qv_ai_domain {

using qnl_wire::Bytes;

struct AseKeyInfo {
  std::optional<SigningAlgorithm> algorithm;
  std::optional<EccCurve> curve;
  std::optional<std::string> key_id;
  std::optional<std::uint32_t> attestation_version;
  std::map<std::string, std::string> additional_info;
  friend bool operator==(const AseKeyInfo&, const AseKeyInfo&) = default;
};

struct AseAttestation {
  Bytes ase_report;
  AseKeyInfo ase_key_info;
  friend bool operator==(const AseAttestation&, const AseAttestation&) = default;
};

struct TpmEkChain {
  std::vector<Bytes> chain_der;
  friend bool operator==(const TpmEkChain&, const TpmEkChain&) = default;
};
struct VendorChain {
  std::vector<Bytes> chain_der;
  friend bool operator==(const VendorChain&, const VendorChain&) = default;
};

enum class TpmAkAttribute : std::uint8_t {
  Restricted, SignEncrypt, FixedTpm, FixedParent, SensitiveDataOrigin, UserWithAuth, NoDa,
};

struct TpmAkAttributes {
  SignatureFamily signature_family = SignatureFamily::Null;
  DigestAlgorithm digest_algorithm = DigestAlgorithm::Sha256;
  std::vector<TpmAkAttribute> attributes;
  friend bool operator==(const TpmAkAttributes&, const TpmAkAttributes&) = default;
};

struct TpmCertify {
  Bytes tpm2b_attest;
  Bytes tpmt_signature;
  Bytes ak_name;
  TpmAkAttributes ak_attributes;
  Bytes certified_name;
  Bytes object_spki_der;
  friend bool operator==(const TpmCertify&, const TpmCertify&) = default;
};

// The certification of a new key by the second-generation TPM key provider.
struct TpmCertifyBundle {
  Bytes attest;
  Bytes signature;
  Bytes certified_name;
  Bytes object_spki;
  Bytes ak_name;
  Bytes nonce;
  friend bool operator==(const TpmCertifyBundle&, const TpmCertifyBundle&) = default;
};

// The certification of a new signing key by the first-generation TPM key provider.
struct TpmCertifyBundle1 {
  Bytes attest;
  Bytes signature;
  Bytes certified_name;
  Bytes object_spki;
  Bytes ak_name;
  std::string name_alg;  // see tpm_name_alg_text
  std::uint32_t ak_attributes = 0;  // TPMA_OBJECT bits
  Bytes nonce;
  friend bool operator==(const TpmCertifyBundle1&, const TpmCertifyBundle1&) = default;
};
// The name_alg text of an attestation key's name algorithm: "sha1", "sha256", "sha384",
// "sha512", else "unknown(<diagnostic name>)" (for example "unknown(Sm3_256)", "unknown(Null)").
std::string tpm_name_alg_text(DigestAlgorithm name_alg);

struct DeviceIdKeyBinding {
  std::string key_fingerprint;
  Bytes signature;
  std::string algorithm;
  std::uint32_t generation = 0;
  friend bool operator==(const DeviceIdKeyBinding&, const DeviceIdKeyBinding&) = default;
};

struct AlternateId {
  std::string name;
  std::string value;
  friend bool operator==(const AlternateId&, const AlternateId&) = default;
};

struct DeviceIdentityClaim {
  qnl_wire::Uuid device_id;
  std::vector<AlternateId> alternate_ids;
  std::optional<DeviceIdKeyBinding> key_binding;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const DeviceIdentityClaim&, const DeviceIdentityClaim&) = default;
};

struct AcmeEnrollmentResult {
  std::string public_key_der;
  std::string certificate_pem;
  std::optional<std::string> acme_challenge_token;
  friend bool operator==(const AcmeEnrollmentResult&, const AcmeEnrollmentResult&) = default;
};

// The body of POST "api/enroll/complete".
struct EnrollCompleteRequest {
  std::string enrollment_jwt;
  std::optional<AcmeEnrollmentResult> acme;
  friend bool operator==(const EnrollCompleteRequest&, const EnrollCompleteRequest&) = default;
};

// One byte string as a base64url JSON string; a list of them as an array.
void serialize_base64_bytes(qnl_wire::JsonWriter& w, std::span<const std::uint8_t> bytes);
void serialize_base64_bytes_list(qnl_wire::JsonWriter& w, const std::vector<Bytes>& list);

}  // namespace qv_ai_domain

namespace qnl_wire {
namespace ad_ = qv_ai_domain;

template <>
inline constexpr auto schema<ad_::AseKeyInfo> = record<ad_::AseKeyInfo>(
    "AseKeyInfo", field<&ad_::AseKeyInfo::algorithm>("algorithm").omit_if_absent(),
    field<&ad_::AseKeyInfo::curve>("curve").omit_if_absent(),
    field<&ad_::AseKeyInfo::key_id>("key_id").omit_if_absent(),
    field<&ad_::AseKeyInfo::attestation_version>("attestation_version").omit_if_absent(),
    field<&ad_::AseKeyInfo::additional_info>("additional_info").defaulted().omit_if_empty());
template <>
inline constexpr auto schema<ad_::AseAttestation> = record<ad_::AseAttestation>(
    "AseAttestation", field<&ad_::AseAttestation::ase_report>("ase_report").with<ByteArrayCodec>(),
    field<&ad_::AseAttestation::ase_key_info>("ase_key_info"));
template <>
inline constexpr auto schema<ad_::TpmEkChain> =
    record<ad_::TpmEkChain>("TpmEkChain", field<&ad_::TpmEkChain::chain_der>("chain_der").with<Base64urlListCodec>());
template <>
inline constexpr auto schema<ad_::VendorChain> =
    record<ad_::VendorChain>("VendorChain", field<&ad_::VendorChain::chain_der>("chain_der").with<Base64urlListCodec>());
template <>
inline constexpr auto schema<ad_::TpmAkAttribute> =
    unit_enum<ad_::TpmAkAttribute>("TpmAkAttribute", "restricted", "sign_encrypt", "fixed_tpm", "fixed_parent",
                                   "sensitive_data_origin", "user_with_auth", "no_da");
template <>
inline constexpr auto schema<ad_::TpmAkAttributes> = record<ad_::TpmAkAttributes>(
    "TpmAkAttributes", field<&ad_::TpmAkAttributes::signature_family>("signature_family"),
    field<&ad_::TpmAkAttributes::digest_algorithm>("digest_algorithm"),
    field<&ad_::TpmAkAttributes::attributes>("attributes"));
template <>
inline constexpr auto schema<ad_::TpmCertify> = record<ad_::TpmCertify>(
    "TpmCertify", field<&ad_::TpmCertify::tpm2b_attest>("tpm2b_attest"),
    field<&ad_::TpmCertify::tpmt_signature>("tpmt_signature"), field<&ad_::TpmCertify::ak_name>("ak_name"),
    field<&ad_::TpmCertify::ak_attributes>("ak_attributes"),
    field<&ad_::TpmCertify::certified_name>("certified_name"),
    field<&ad_::TpmCertify::object_spki_der>("object_spki_der"));
template <>
inline constexpr auto schema<ad_::TpmCertifyBundle> = record<ad_::TpmCertifyBundle>(
    "TpmCertifyBundle", field<&ad_::TpmCertifyBundle::attest>("attest"),
    field<&ad_::TpmCertifyBundle::signature>("signature"),
    field<&ad_::TpmCertifyBundle::certified_name>("certified_name"),
    field<&ad_::TpmCertifyBundle::object_spki>("object_spki"), field<&ad_::TpmCertifyBundle::ak_name>("ak_name"),
    field<&ad_::TpmCertifyBundle::nonce>("nonce"));
template <>
inline constexpr auto schema<ad_::TpmCertifyBundle1> = record<ad_::TpmCertifyBundle1>(
    "TpmCertifyBundle1", field<&ad_::TpmCertifyBundle1::attest>("attest"),
    field<&ad_::TpmCertifyBundle1::signature>("signature"),
    field<&ad_::TpmCertifyBundle1::certified_name>("certified_name"),
    field<&ad_::TpmCertifyBundle1::object_spki>("object_spki"), field<&ad_::TpmCertifyBundle1::ak_name>("ak_name"),
    field<&ad_::TpmCertifyBundle1::name_alg>("name_alg"),
    field<&ad_::TpmCertifyBundle1::ak_attributes>("ak_attributes"), field<&ad_::TpmCertifyBundle1::nonce>("nonce"));
template <>
inline constexpr auto schema<ad_::DeviceIdKeyBinding> = record<ad_::DeviceIdKeyBinding>(
    "DeviceIdKeyBinding", field<&ad_::DeviceIdKeyBinding::key_fingerprint>("key_fingerprint"),
    field<&ad_::DeviceIdKeyBinding::signature>("signature"), field<&ad_::DeviceIdKeyBinding::algorithm>("algorithm"),
    field<&ad_::DeviceIdKeyBinding::generation>("generation"));
template <>
inline constexpr auto schema<ad_::AlternateId> = record<ad_::AlternateId>(
    "AlternateId", field<&ad_::AlternateId::name>("name"), field<&ad_::AlternateId::value>("value"));
template <>
inline constexpr auto schema<ad_::DeviceIdentityClaim> = record<ad_::DeviceIdentityClaim>(
    "DeviceIdentityClaim", field<&ad_::DeviceIdentityClaim::device_id>("device_id"),
    field<&ad_::DeviceIdentityClaim::alternate_ids>("alternate_ids").defaulted().omit_if_empty(),
    field<&ad_::DeviceIdentityClaim::key_binding>("key_binding").omit_if_absent(),
    field<&ad_::DeviceIdentityClaim::collected_at>("collected_at"));
template <>
inline constexpr auto schema<ad_::AcmeEnrollmentResult> = record<ad_::AcmeEnrollmentResult>(
    "AcmeEnrollmentResult", field<&ad_::AcmeEnrollmentResult::public_key_der>("public_key_der"),
    field<&ad_::AcmeEnrollmentResult::certificate_pem>("certificate_pem"),
    field<&ad_::AcmeEnrollmentResult::acme_challenge_token>("acme_challenge_token").omit_if_absent());
template <>
inline constexpr auto schema<ad_::EnrollCompleteRequest> = record<ad_::EnrollCompleteRequest>(
    "EnrollCompleteRequest", field<&ad_::EnrollCompleteRequest::enrollment_jwt>("enrollment_jwt"),
    field<&ad_::EnrollCompleteRequest::acme>("acme").omit_if_absent());

}  // namespace qnl_wire
