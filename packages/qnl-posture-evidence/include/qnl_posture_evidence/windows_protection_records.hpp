#pragma once
// The Windows evidence of disk encryption (BitLocker volumes and their key protectors),
// anti-malware (the primary antivirus, Defender and the Security Center products), driver
// integrity (driver signatures, the signing policy, early-launch anti-malware drivers and their
// digests), registry queries with their typed values, and the token security of one process.
// Each record is declared once below; every reader and writer (JSON text and buffered values,
// compact and pretty JSON, JSON value, CBOR) comes from its table, built in
// windows_protection_records.cpp.
//
// No member of these records is written as null: an absent optional is left out, and so are an
// empty `security_center_products` and an empty `ElamDriver.digests` (both read back as empty
// lists). `DriverSignatureInfo` always writes its four lists, which a reader requires. Counts
// beside lists (`total_count`) are the collector's and are never checked against the lists.
//
//   RegistryValue v(std::in_place_index<3>, 7u);
//   qnl_wire::to_json(v);   // {"kind":"dword","data":7}

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"

namespace qnl_posture_evidence {

// ---- enums ----
enum class KeyProtectorType : std::uint8_t {
  Tpm, ExternalKey, NumericalPassword, TpmAndPin, TpmAndStartupKey, TpmAndPinAndStartupKey, PublicKey, Passphrase,
  TpmCertificate, CryptoApiNextGen, Unknown
};
enum class BitLockerEncryptionMethod : std::uint8_t {
  Aes128WithDiffuser, Aes256WithDiffuser, Aes128, Aes256, XtsAes128, XtsAes256, Unknown
};
// The BitLocker conversion states in the order of their numbers 0 to 5.
enum class ConversionStatus : std::uint8_t {
  FullyDecrypted, FullyEncrypted, EncryptionInProgress, DecryptionInProgress, EncryptionPaused, DecryptionPaused
};
using VolumeType = BitLockerVolumeType;
enum class HardwareEncryptionSupport : std::uint8_t { NotSupported, DriveEncryptionNotSupported, Software, Hardware };
enum class ElevationType : std::uint8_t { Default, Full, Limited };

// The kernel code-integrity policy: "not_configured", "audit_mode", "enforced", or
// {"unknown": n} for a status number the system does not name.
struct KernelCiPolicyStatus : qnl_wire::Enum<qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit, std::uint32_t> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(KernelCiPolicyStatus);
  QNL_WIRE_VARIANT_EQUALITY(KernelCiPolicyStatus);
};

// ---- BitLocker ----
struct BitLockerKeyProtectorInfo {
  std::vector<KeyProtectorType> protector_types;
  bool tpm_bound = false;
  bool has_recovery = false;
  std::optional<bool> recovery_backed_up;
  std::optional<std::vector<std::uint32_t>> pcr_policy;  // PCR indices
  std::optional<std::string> pcr_bank;
  friend bool operator==(const BitLockerKeyProtectorInfo&, const BitLockerKeyProtectorInfo&) = default;
};

struct BitLockerVolume {
  std::string drive_letter;
  std::optional<VolumeType> volume_type;
  std::optional<BitLockerEncryptionMethod> encryption_method;
  ConversionStatus conversion_status = ConversionStatus::FullyDecrypted;
  ProtectionStatus protection_status = ProtectionStatus::Unknown;
  LockStatus lock_status = LockStatus::Unlocked;
  std::optional<HardwareEncryptionSupport> hardware_encryption;
  std::optional<BitLockerKeyProtectorInfo> key_protector;  // one record, not a list
  std::optional<std::uint8_t> percentage_encrypted;
  std::optional<bool> tpm_validated;
  friend bool operator==(const BitLockerVolume&, const BitLockerVolume&) = default;
};

struct BitLockerSummary {
  std::vector<BitLockerVolume> encrypted_volumes;
  BitLockerDetectionMethod detection_method = BitLockerDetectionMethod::Wmi;
  std::optional<bool> is_managed;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const BitLockerSummary&, const BitLockerSummary&) = default;
};

// ---- anti-malware ----
struct DefenderValidation {
  bool wmi_available = false;
  std::optional<bool> service_running;
  friend bool operator==(const DefenderValidation&, const DefenderValidation&) = default;
};

struct DefenderDetails {
  bool antivirus_enabled = false;
  std::optional<std::string> antivirus_signature_version;
  std::optional<std::uint32_t> antivirus_signature_age_days;
  std::optional<qnl_wire::UtcTimestamp> antivirus_signature_last_updated;
  bool realtime_protection_enabled = false;
  bool behavior_monitor_enabled = false;
  bool ioav_protection_enabled = false;
  bool on_access_protection_enabled = false;
  bool tamper_protection_enabled = false;
  bool am_service_enabled = false;
  bool nis_enabled = false;
  std::optional<qnl_wire::UtcTimestamp> last_full_scan;
  std::optional<qnl_wire::UtcTimestamp> last_quick_scan;
  DefenderValidation validation;
  friend bool operator==(const DefenderDetails&, const DefenderDetails&) = default;
};

struct SecurityCenterProduct {
  std::string display_name;
  std::string vendor;
  bool is_enabled = false;
  bool is_signatures_up_to_date = false;
  SecurityProductState product_state = SecurityProductState::Off;
  std::optional<std::string> remediation_path;
  friend bool operator==(const SecurityCenterProduct&, const SecurityCenterProduct&) = default;
};

struct WindowsAntivirus {
  std::string vendor;  // "defender", ..., or "" when no product is known
  bool enabled = false;
  std::optional<DefenderDetails> defender_details;
  std::vector<SecurityCenterProduct> security_center_products;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const WindowsAntivirus&, const WindowsAntivirus&) = default;
};

// ---- drivers ----
struct DriverEntry {
  std::string name;
  std::optional<std::string> path;
  std::optional<CodeSignature> signature;
  friend bool operator==(const DriverEntry&, const DriverEntry&) = default;
};

struct DriverSignatureInfo {
  std::vector<DriverEntry> valid_drivers;
  std::vector<DriverEntry> invalid_drivers;
  std::vector<DriverEntry> unsigned_drivers;
  std::vector<DriverEntry> unknown_drivers;
  std::uint64_t total_count = 0;
  qnl_wire::UtcTimestamp collected_at;

  // The drivers sorted by the status of their signature, in the order given: "valid",
  // "invalid" and "not_signed" to their lists, "unknown" and a missing signature to
  // `unknown_drivers`; `total_count` is the number of entries.
  static DriverSignatureInfo from_entries(std::vector<DriverEntry> entries, qnl_wire::UtcTimestamp collected_at);
  friend bool operator==(const DriverSignatureInfo&, const DriverSignatureInfo&) = default;
};

struct DriverSigningPolicy {
  DriverSigningEnforcementMode enforcement_mode = DriverSigningEnforcementMode::Unknown;
  std::optional<bool> code_integrity_enabled;
  std::optional<bool> test_signing_enabled;
  std::optional<KernelCiPolicyStatus> kernel_ci_policy_status;
  std::optional<bool> is_group_policy_managed;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const DriverSigningPolicy&, const DriverSigningPolicy&) = default;
};

struct ElamDigest {
  std::string algorithm;   // any name ("sha256")
  std::string digest_hex;  // not checked when read
  friend bool operator==(const ElamDigest&, const ElamDigest&) = default;
};

struct ElamDriver {
  std::string driver_name;
  std::string driver_path;
  std::string vendor;
  bool signature_valid = false;
  qnl_wire::UtcTimestamp boot_time;
  std::optional<std::uint32_t> event_index;
  std::vector<ElamDigest> digests;
  bool registry_confirmed = false;
  std::optional<std::string> file_version;
  friend bool operator==(const ElamDriver&, const ElamDriver&) = default;
};

struct ElamInfo {
  std::vector<ElamDriver> drivers;
  qnl_wire::UtcTimestamp boot_time;
  bool all_signatures_valid = false;
  ElamDetectionMethod detection_method = ElamDetectionMethod::Wbcl;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const ElamInfo&, const ElamInfo&) = default;
};

// ---- registry ----
// A value of a type the system does not name: the registry's type number and the data as read.
struct RegistryUnknownValue {
  std::uint32_t kind = 0;
  qnl_wire::Bytes raw;
  friend bool operator==(const RegistryUnknownValue&, const RegistryUnknownValue&) = default;
};

// {"kind": "string"|"expand_string"|"multi_string"|"dword"|"qword"|"binary"|"unknown", "data": ...}.
struct RegistryValue : qnl_wire::Enum<std::string, std::string, std::vector<std::string>, std::uint32_t, std::uint64_t,
                                      qnl_wire::Bytes, RegistryUnknownValue> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(RegistryValue);
  QNL_WIRE_VARIANT_EQUALITY(RegistryValue);
};

struct RegistryQueryResult {
  RegistryHive hive = RegistryHive::Hklm;
  std::string key_path;
  std::optional<std::string> value_name;  // absent: the key's default value
  std::optional<RegistryValue> value;
  bool exists = false;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const RegistryQueryResult&, const RegistryQueryResult&) = default;
};

// ---- process security ----
struct WindowsProcessSecurity {
  std::uint32_t pid = 0;
  std::optional<IntegrityLevel> integrity_level;
  std::optional<ElevationType> elevation_type;
  std::optional<std::vector<DangerousPrivilege>> dangerous_privileges;
  std::optional<bool> is_app_container;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const WindowsProcessSecurity&, const WindowsProcessSecurity&) = default;
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// The codecs are built in windows_protection_records.cpp, not in each file that uses them.
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::KeyProtectorType);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::BitLockerEncryptionMethod);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ConversionStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::HardwareEncryptionSupport);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ElevationType);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::KernelCiPolicyStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::BitLockerKeyProtectorInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::BitLockerVolume);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::BitLockerSummary);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DefenderValidation);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DefenderDetails);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SecurityCenterProduct);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsAntivirus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DriverEntry);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DriverSignatureInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DriverSigningPolicy);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ElamDigest);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ElamDriver);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ElamInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RegistryUnknownValue);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RegistryValue);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RegistryQueryResult);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsProcessSecurity);

#define QNL_PE_F(T, m) qnl_wire::field<&qnl_posture_evidence::T::m>(#m)
#define QNL_PE_SCHEMA(T) \
  template <>            \
  inline constexpr auto qnl_wire::schema<qnl_posture_evidence::T>

QNL_PE_SCHEMA(KeyProtectorType) = qnl_wire::unit_enum<qnl_posture_evidence::KeyProtectorType>(
    "KeyProtectorType", "tpm", "external_key", "numerical_password", "tpm_and_pin", "tpm_and_startup_key",
    "tpm_and_pin_and_startup_key", "public_key", "passphrase", "tpm_certificate", "crypto_api_next_gen", "unknown");
QNL_PE_SCHEMA(BitLockerEncryptionMethod) = qnl_wire::unit_enum<qnl_posture_evidence::BitLockerEncryptionMethod>(
    "BitLockerEncryptionMethod", "aes128_with_diffuser", "aes256_with_diffuser", "aes128", "aes256", "xts_aes128",
    "xts_aes256", "unknown");
QNL_PE_SCHEMA(ConversionStatus) = qnl_wire::unit_enum<qnl_posture_evidence::ConversionStatus>(
    "ConversionStatus", "fully_decrypted", "fully_encrypted", "encryption_in_progress", "decryption_in_progress",
    "encryption_paused", "decryption_paused");
QNL_PE_SCHEMA(HardwareEncryptionSupport) = qnl_wire::unit_enum<qnl_posture_evidence::HardwareEncryptionSupport>(
    "HardwareEncryptionSupport", "not_supported", "drive_encryption_not_supported", "software", "hardware");
QNL_PE_SCHEMA(ElevationType) =
    qnl_wire::unit_enum<qnl_posture_evidence::ElevationType>("ElevationType", "default", "full", "limited");
QNL_PE_SCHEMA(KernelCiPolicyStatus) = qnl_wire::external_enum<qnl_posture_evidence::KernelCiPolicyStatus>(
    "KernelCiPolicyStatus", "not_configured", "audit_mode", "enforced", "unknown");

QNL_PE_SCHEMA(BitLockerKeyProtectorInfo) = qnl_wire::record<qnl_posture_evidence::BitLockerKeyProtectorInfo>(
    "BitLockerKeyProtectorInfo", QNL_PE_F(BitLockerKeyProtectorInfo, protector_types),
    QNL_PE_F(BitLockerKeyProtectorInfo, tpm_bound), QNL_PE_F(BitLockerKeyProtectorInfo, has_recovery),
    QNL_PE_F(BitLockerKeyProtectorInfo, recovery_backed_up).omit_if_absent(),
    QNL_PE_F(BitLockerKeyProtectorInfo, pcr_policy).omit_if_absent(),
    QNL_PE_F(BitLockerKeyProtectorInfo, pcr_bank).omit_if_absent());
QNL_PE_SCHEMA(BitLockerVolume) = qnl_wire::record<qnl_posture_evidence::BitLockerVolume>(
    "BitLockerVolume", QNL_PE_F(BitLockerVolume, drive_letter), QNL_PE_F(BitLockerVolume, volume_type).omit_if_absent(),
    QNL_PE_F(BitLockerVolume, encryption_method).omit_if_absent(), QNL_PE_F(BitLockerVolume, conversion_status),
    QNL_PE_F(BitLockerVolume, protection_status), QNL_PE_F(BitLockerVolume, lock_status),
    QNL_PE_F(BitLockerVolume, hardware_encryption).omit_if_absent(),
    QNL_PE_F(BitLockerVolume, key_protector).omit_if_absent(),
    QNL_PE_F(BitLockerVolume, percentage_encrypted).omit_if_absent(),
    QNL_PE_F(BitLockerVolume, tpm_validated).omit_if_absent());
QNL_PE_SCHEMA(BitLockerSummary) = qnl_wire::record<qnl_posture_evidence::BitLockerSummary>(
    "BitLockerSummary", QNL_PE_F(BitLockerSummary, encrypted_volumes), QNL_PE_F(BitLockerSummary, detection_method),
    QNL_PE_F(BitLockerSummary, is_managed).omit_if_absent(), QNL_PE_F(BitLockerSummary, collected_at));

QNL_PE_SCHEMA(DefenderValidation) = qnl_wire::record<qnl_posture_evidence::DefenderValidation>(
    "DefenderValidation", QNL_PE_F(DefenderValidation, wmi_available),
    QNL_PE_F(DefenderValidation, service_running).omit_if_absent());
QNL_PE_SCHEMA(DefenderDetails) = qnl_wire::record<qnl_posture_evidence::DefenderDetails>(
    "DefenderDetails", QNL_PE_F(DefenderDetails, antivirus_enabled),
    QNL_PE_F(DefenderDetails, antivirus_signature_version).omit_if_absent(),
    QNL_PE_F(DefenderDetails, antivirus_signature_age_days).omit_if_absent(),
    QNL_PE_F(DefenderDetails, antivirus_signature_last_updated).omit_if_absent(),
    QNL_PE_F(DefenderDetails, realtime_protection_enabled), QNL_PE_F(DefenderDetails, behavior_monitor_enabled),
    QNL_PE_F(DefenderDetails, ioav_protection_enabled), QNL_PE_F(DefenderDetails, on_access_protection_enabled),
    QNL_PE_F(DefenderDetails, tamper_protection_enabled), QNL_PE_F(DefenderDetails, am_service_enabled),
    QNL_PE_F(DefenderDetails, nis_enabled), QNL_PE_F(DefenderDetails, last_full_scan).omit_if_absent(),
    QNL_PE_F(DefenderDetails, last_quick_scan).omit_if_absent(), QNL_PE_F(DefenderDetails, validation));
QNL_PE_SCHEMA(SecurityCenterProduct) = qnl_wire::record<qnl_posture_evidence::SecurityCenterProduct>(
    "SecurityCenterProduct", QNL_PE_F(SecurityCenterProduct, display_name), QNL_PE_F(SecurityCenterProduct, vendor),
    QNL_PE_F(SecurityCenterProduct, is_enabled), QNL_PE_F(SecurityCenterProduct, is_signatures_up_to_date),
    QNL_PE_F(SecurityCenterProduct, product_state), QNL_PE_F(SecurityCenterProduct, remediation_path).omit_if_absent());
QNL_PE_SCHEMA(WindowsAntivirus) = qnl_wire::record<qnl_posture_evidence::WindowsAntivirus>(
    "WindowsAntivirus", QNL_PE_F(WindowsAntivirus, vendor), QNL_PE_F(WindowsAntivirus, enabled),
    QNL_PE_F(WindowsAntivirus, defender_details).omit_if_absent(),
    QNL_PE_F(WindowsAntivirus, security_center_products).defaulted().omit_if_empty(),
    QNL_PE_F(WindowsAntivirus, collected_at));

QNL_PE_SCHEMA(DriverEntry) = qnl_wire::record<qnl_posture_evidence::DriverEntry>(
    "DriverEntry", QNL_PE_F(DriverEntry, name), QNL_PE_F(DriverEntry, path).omit_if_absent(),
    QNL_PE_F(DriverEntry, signature).omit_if_absent());
QNL_PE_SCHEMA(DriverSignatureInfo) = qnl_wire::record<qnl_posture_evidence::DriverSignatureInfo>(
    "DriverSignatureInfo", QNL_PE_F(DriverSignatureInfo, valid_drivers), QNL_PE_F(DriverSignatureInfo, invalid_drivers),
    QNL_PE_F(DriverSignatureInfo, unsigned_drivers), QNL_PE_F(DriverSignatureInfo, unknown_drivers),
    QNL_PE_F(DriverSignatureInfo, total_count).with<qnl_wire::UsizeCodec>(), QNL_PE_F(DriverSignatureInfo, collected_at));
QNL_PE_SCHEMA(DriverSigningPolicy) = qnl_wire::record<qnl_posture_evidence::DriverSigningPolicy>(
    "DriverSigningPolicy", QNL_PE_F(DriverSigningPolicy, enforcement_mode),
    QNL_PE_F(DriverSigningPolicy, code_integrity_enabled).omit_if_absent(),
    QNL_PE_F(DriverSigningPolicy, test_signing_enabled).omit_if_absent(),
    QNL_PE_F(DriverSigningPolicy, kernel_ci_policy_status).omit_if_absent(),
    QNL_PE_F(DriverSigningPolicy, is_group_policy_managed).omit_if_absent(), QNL_PE_F(DriverSigningPolicy, collected_at));
QNL_PE_SCHEMA(ElamDigest) = qnl_wire::record<qnl_posture_evidence::ElamDigest>(
    "ElamDigest", QNL_PE_F(ElamDigest, algorithm), QNL_PE_F(ElamDigest, digest_hex));
QNL_PE_SCHEMA(ElamDriver) = qnl_wire::record<qnl_posture_evidence::ElamDriver>(
    "ElamDriver", QNL_PE_F(ElamDriver, driver_name), QNL_PE_F(ElamDriver, driver_path), QNL_PE_F(ElamDriver, vendor),
    QNL_PE_F(ElamDriver, signature_valid), QNL_PE_F(ElamDriver, boot_time), QNL_PE_F(ElamDriver, event_index).omit_if_absent(),
    QNL_PE_F(ElamDriver, digests).defaulted().omit_if_empty(), QNL_PE_F(ElamDriver, registry_confirmed).defaulted(),
    QNL_PE_F(ElamDriver, file_version).omit_if_absent());
QNL_PE_SCHEMA(ElamInfo) = qnl_wire::record<qnl_posture_evidence::ElamInfo>(
    "ElamInfo", QNL_PE_F(ElamInfo, drivers), QNL_PE_F(ElamInfo, boot_time), QNL_PE_F(ElamInfo, all_signatures_valid),
    QNL_PE_F(ElamInfo, detection_method), QNL_PE_F(ElamInfo, collected_at));

QNL_PE_SCHEMA(RegistryUnknownValue) = qnl_wire::struct_variant<qnl_posture_evidence::RegistryUnknownValue>(
    "RegistryValue::Unknown", QNL_PE_F(RegistryUnknownValue, kind), QNL_PE_F(RegistryUnknownValue, raw));
QNL_PE_SCHEMA(RegistryValue) = qnl_wire::adjacent_enum<qnl_posture_evidence::RegistryValue>(
    "RegistryValue", "kind", "data", "string", "expand_string", "multi_string", "dword", "qword", "binary", "unknown");
QNL_PE_SCHEMA(RegistryQueryResult) = qnl_wire::record<qnl_posture_evidence::RegistryQueryResult>(
    "RegistryQueryResult", QNL_PE_F(RegistryQueryResult, hive), QNL_PE_F(RegistryQueryResult, key_path),
    QNL_PE_F(RegistryQueryResult, value_name).omit_if_absent(), QNL_PE_F(RegistryQueryResult, value).omit_if_absent(),
    QNL_PE_F(RegistryQueryResult, exists), QNL_PE_F(RegistryQueryResult, collected_at));

QNL_PE_SCHEMA(WindowsProcessSecurity) = qnl_wire::record<qnl_posture_evidence::WindowsProcessSecurity>(
    "WindowsProcessSecurity", QNL_PE_F(WindowsProcessSecurity, pid),
    QNL_PE_F(WindowsProcessSecurity, integrity_level).omit_if_absent(),
    QNL_PE_F(WindowsProcessSecurity, elevation_type).omit_if_absent(),
    QNL_PE_F(WindowsProcessSecurity, dangerous_privileges).omit_if_absent(),
    QNL_PE_F(WindowsProcessSecurity, is_app_container).omit_if_absent(), QNL_PE_F(WindowsProcessSecurity, collected_at));

#undef QNL_PE_SCHEMA
#undef QNL_PE_F
