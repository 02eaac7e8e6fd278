#pragma once
// The attestation and boot-integrity evidence of the device: TPM quotes, PCR snapshots and
// selections, the raw measured-boot logs (Windows boot configuration log segments, the IMA log,
// the UEFI event log), Secure Boot state and the measured boot components. Each record is
// declared once below; every reader and writer comes from its table, built in
// attestation_records.cpp. The certification, attestation-key attribute, hardware-key and
// device-identity records are declared in qv-ai-domain (attestation_records.hpp) and used here.
//
//   BootIntegrityEvidence e{OsPlatform::Linux, std::nullopt, std::nullopt, now};
//   qnl_wire::to_json(e);   // {"platform":"linux","secure_boot":null,"collected_at":"..."}
//
// Bytes are base64url text without padding in JSON and CBOR alike.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/path.hpp"

namespace qnl_posture_evidence {

using qv_ai_domain::TpmAkAttributes;
using qv_ai_domain::TpmCertify;

struct TpmPcrSelection {
  DigestAlgorithm hash_alg = DigestAlgorithm::Sha256;
  std::vector<std::uint32_t> pcr_indexes;
  friend bool operator==(const TpmPcrSelection&, const TpmPcrSelection&) = default;
};

// A quote over PCRs signed by the attestation key.
struct TpmQuote {
  qnl_wire::Bytes tpm2b_attest;
  qnl_wire::Bytes tpmt_signature;
  std::vector<TpmPcrSelection> pcr_selection;
  qnl_wire::Bytes ak_name;
  TpmAkAttributes ak_attributes;
  friend bool operator==(const TpmQuote&, const TpmQuote&) = default;
};

struct PcrValue {
  std::uint32_t index = 0;
  qnl_wire::Bytes digest;
  friend bool operator==(const PcrValue&, const PcrValue&) = default;
};

struct PcrSnapshot {
  DigestAlgorithm hash_alg = DigestAlgorithm::Sha256;
  std::vector<PcrValue> values;
  friend bool operator==(const PcrSnapshot&, const PcrSnapshot&) = default;
};

// The Windows boot configuration log as raw segments, in order.
struct WbclSegments {
  std::vector<qnl_wire::Bytes> segments;
  friend bool operator==(const WbclSegments&, const WbclSegments&) = default;
};
struct ImaLog {
  qnl_wire::Bytes log_data;
  friend bool operator==(const ImaLog&, const ImaLog&) = default;
};
struct UefiLog {
  qnl_wire::Bytes log_data;
  friend bool operator==(const UefiLog&, const UefiLog&) = default;
};

// Where the Secure Boot state was read from.
enum class ValidationMethod : std::uint8_t { EfiVars, Wbcl, Registry, Pcr7, IokitNvram, SystemProfiler, Unknown };

struct SecureBootState {
  SecureBootEnabled enabled = SecureBootEnabled::Unknown;
  bool setup_mode = false;
  ValidationMethod validation_method = ValidationMethod::Unknown;
  friend bool operator==(const SecureBootState&, const SecureBootState&) = default;
};

// One component measured into a PCR during boot.
struct BootComponent {
  std::string name;
  std::uint32_t pcr_index = 0;
  std::optional<std::filesystem::path> path;
  std::string digest_hex;  // as measured, in hexadecimal
  std::string event_type;
  friend bool operator==(const BootComponent&, const BootComponent&) = default;
};

struct BootIntegrityEvidence {
  OsPlatform platform = OsPlatform::Unknown;
  std::optional<SecureBootState> secure_boot;                // null when absent
  std::optional<std::vector<BootComponent>> boot_components;  // left out when absent, [] when empty
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const BootIntegrityEvidence&, const BootIntegrityEvidence&) = default;
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// The codecs are built in attestation_records.cpp, not in each file that uses them.
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::TpmPcrSelection);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::TpmQuote);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PcrValue);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PcrSnapshot);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WbclSegments);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ImaLog);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::UefiLog);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ValidationMethod);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SecureBootState);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::BootComponent);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::BootIntegrityEvidence);

#define QNL_PE_F(T, m) qnl_wire::field<&qnl_posture_evidence::T::m>(#m)

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::TpmPcrSelection> =
    qnl_wire::record<qnl_posture_evidence::TpmPcrSelection>("TpmPcrSelection", QNL_PE_F(TpmPcrSelection, hash_alg),
                                                             QNL_PE_F(TpmPcrSelection, pcr_indexes));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::TpmQuote> = qnl_wire::record<qnl_posture_evidence::TpmQuote>(
    "TpmQuote", QNL_PE_F(TpmQuote, tpm2b_attest), QNL_PE_F(TpmQuote, tpmt_signature),
    QNL_PE_F(TpmQuote, pcr_selection), QNL_PE_F(TpmQuote, ak_name), QNL_PE_F(TpmQuote, ak_attributes));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::PcrValue> = qnl_wire::record<qnl_posture_evidence::PcrValue>(
    "PcrValue", QNL_PE_F(PcrValue, index), QNL_PE_F(PcrValue, digest));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::PcrSnapshot> = qnl_wire::record<qnl_posture_evidence::PcrSnapshot>(
    "PcrSnapshot", QNL_PE_F(PcrSnapshot, hash_alg), QNL_PE_F(PcrSnapshot, values));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WbclSegments> =
    qnl_wire::record<qnl_posture_evidence::WbclSegments>("WbclSegments", QNL_PE_F(WbclSegments, segments));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ImaLog> =
    qnl_wire::record<qnl_posture_evidence::ImaLog>("ImaLog", QNL_PE_F(ImaLog, log_data));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::UefiLog> =
    qnl_wire::record<qnl_posture_evidence::UefiLog>("UefiLog", QNL_PE_F(UefiLog, log_data));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ValidationMethod> =
    qnl_wire::unit_enum<qnl_posture_evidence::ValidationMethod>("ValidationMethod", "efi_vars", "wbcl", "registry",
                                                                 "pcr7", "iokit_nvram", "system_profiler", "unknown");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SecureBootState> =
    qnl_wire::record<qnl_posture_evidence::SecureBootState>("SecureBootState", QNL_PE_F(SecureBootState, enabled),
                                                             QNL_PE_F(SecureBootState, setup_mode),
                                                             QNL_PE_F(SecureBootState, validation_method));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::BootComponent> =
    qnl_wire::record<qnl_posture_evidence::BootComponent>(
        "BootComponent", QNL_PE_F(BootComponent, name), QNL_PE_F(BootComponent, pcr_index),
        QNL_PE_F(BootComponent, path).omit_if_absent(), QNL_PE_F(BootComponent, digest_hex),
        QNL_PE_F(BootComponent, event_type));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::BootIntegrityEvidence> =
    qnl_wire::record<qnl_posture_evidence::BootIntegrityEvidence>(
        "BootIntegrityEvidence", QNL_PE_F(BootIntegrityEvidence, platform), QNL_PE_F(BootIntegrityEvidence, secure_boot),
        QNL_PE_F(BootIntegrityEvidence, boot_components).omit_if_absent(),
        QNL_PE_F(BootIntegrityEvidence, collected_at));

#undef QNL_PE_F
