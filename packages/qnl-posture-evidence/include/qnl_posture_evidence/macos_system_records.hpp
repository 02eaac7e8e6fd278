#pragma once
// The macOS evidence of FileVault (summary, crypto users, recovery keys, conversion progress),
// launchd services with their domains, local and logged-in users, MDM enrollment, and
// property-list queries with their type-tagged values. Each record is declared once below;
// every reader and writer (JSON text and buffered values, compact and pretty JSON, JSON value,
// CBOR) comes from its table, built in macos_system_records.cpp.
//
// `FileVaultSummary` writes every absent optional as null; the other records leave an absent
// optional out, and `MdmEnrollmentInfo` leaves out an empty "cert_chain_der" (read back empty).
// `percent_complete` reads any number, clamps it to 0-100 and refuses a value that is not
// finite ("percentage must be finite, got inf"). A property-list "real" that is not finite is
// written as null, and null reads back as NaN, so one such value never makes a record unreadable.
// Dictionaries are ordered maps: one value always gives the same bytes.
//
//   PlistValue v(std::in_place_index<1>, std::int64_t{42});
//   qnl_wire::to_json(v);   // {"type":"integer","value":42}

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/nullable_float.hpp"
#include "qnl_posture_evidence/small_records.hpp"
#include "qnl_posture_evidence/usize_count.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/path.hpp"

namespace qnl_posture_evidence {

// ---- FileVault ----
// The kind of a user who can unlock a volume: six names, or {"unknown": text}.
struct FileVaultCryptoUserType {
  enum class Kind : std::uint8_t {
    LocalOpenDirectory, PersonalRecovery, InstitutionalRecovery, MdmRecovery, IcloudRecovery, DiskUser, Unknown
  };
  static constexpr std::size_t kCount = 7;
  Kind kind = Kind::LocalOpenDirectory;
  std::string other;  // the reported kind (Unknown)
  friend bool operator==(const FileVaultCryptoUserType&, const FileVaultCryptoUserType&) = default;
};

struct FileVaultCryptoUser {
  std::string uuid;
  FileVaultCryptoUserType user_type;
  std::optional<bool> volume_owner;
  std::optional<std::string> username;
  friend bool operator==(const FileVaultCryptoUser&, const FileVaultCryptoUser&) = default;
};

struct FileVaultRecoveryKeyStatus {
  std::optional<bool> has_personal_recovery_key;
  std::optional<bool> has_institutional_recovery_key;
  std::optional<bool> has_mdm_recovery_key;
  std::optional<bool> using_recovery_key;
  friend bool operator==(const FileVaultRecoveryKeyStatus&, const FileVaultRecoveryKeyStatus&) = default;
};

struct FileVaultConversionProgress {
  FileVaultConversionStatus status = FileVaultConversionStatus::Encrypting;
  std::optional<double> percent_complete;  // 0 to 100
  friend bool operator==(const FileVaultConversionProgress&, const FileVaultConversionProgress&) = default;
};

// A percentage: any number, clamped to 0-100; one that is not finite is refused.
struct PercentageCodec {
  static const qnl_wire::TypeOps& ops();  // std::optional<double>
};

struct FileVaultSummary {
  std::optional<bool> filevault_enabled;
  std::optional<std::string> filevault_encryption_type;
  std::vector<FileVaultVolumeInfo> encrypted_volumes;
  std::optional<std::uint64_t> total_apfs_volumes;
  std::optional<std::uint64_t> total_data_volumes;
  std::optional<FileVaultConversionProgress> conversion_progress;
  std::optional<FileVaultEncryptionClassification> encryption_classification;
  std::optional<std::vector<FileVaultCryptoUser>> authorized_users;
  std::optional<FileVaultRecoveryKeyStatus> recovery_key_status;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const FileVaultSummary&, const FileVaultSummary&) = default;
};

// ---- launchd services ----
struct LaunchdUser {
  std::uint32_t uid = 0;
  friend bool operator==(const LaunchdUser&, const LaunchdUser&) = default;
};
// {"type": "system"} or {"type": "user", "uid": 501}.
struct LaunchdDomain : qnl_wire::Enum<qnl_wire::Unit, LaunchdUser> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(LaunchdDomain);
  QNL_WIRE_VARIANT_EQUALITY(LaunchdDomain);
};

struct MacOsServiceInfo {
  std::string label;
  bool active = false;
  std::optional<std::uint32_t> pid;
  std::optional<std::int32_t> last_exit_status;
  LaunchdDomain domain;
  friend bool operator==(const MacOsServiceInfo&, const MacOsServiceInfo&) = default;
};

struct MacOsInstalledServices {
  std::vector<MacOsServiceInfo> services;
  LaunchdDomain domain_scanned;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const MacOsInstalledServices&, const MacOsInstalledServices&) = default;
};

// ---- users ----
struct MacOsUserAccount {
  std::string username;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::optional<std::string> full_name;
  std::optional<std::string> home_dir;
  std::optional<std::string> shell;
  std::optional<bool> is_admin;
  std::optional<std::vector<std::string>> groups;
  friend bool operator==(const MacOsUserAccount&, const MacOsUserAccount&) = default;
};

struct MacOsLocalUsers {
  std::vector<MacOsUserAccount> users;
  std::uint64_t total_count = 0;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const MacOsLocalUsers&, const MacOsLocalUsers&) = default;
};

struct MacOsLoggedInUser {
  std::string username;
  std::uint32_t uid = 0;
  std::optional<std::string> tty;
  std::optional<qnl_wire::UtcTimestamp> login_time;
  std::optional<std::string> session_type;
  std::optional<std::string> remote_host;
  friend bool operator==(const MacOsLoggedInUser&, const MacOsLoggedInUser&) = default;
};

struct MacOsLoggedInUsers {
  std::vector<MacOsLoggedInUser> users;
  std::uint64_t total_count = 0;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const MacOsLoggedInUsers&, const MacOsLoggedInUsers&) = default;
};

// ---- MDM enrollment ----
struct MdmEnrollmentInfo {
  bool enrolled = false;
  std::optional<bool> user_approved;
  std::optional<MacOsMdmEnrollmentType> enrollment_type;
  std::optional<std::string> server_url;
  qnl_wire::UtcTimestamp collected_at;
  std::optional<bool> has_identity_cert;
  std::optional<bool> is_key_hardware_backed;
  std::optional<std::string> cert_thumbprint;
  std::optional<std::string> cert_issuer_cn;
  std::vector<qnl_wire::Bytes> cert_chain_der;
  std::optional<std::string> organization;
  std::optional<qnl_wire::Uuid> profile_uuid;
  std::optional<std::string> push_topic;
  std::optional<std::string> checkin_url;
  std::optional<bool> is_supervised;
  std::optional<std::uint32_t> configuration_profile_count;
  std::optional<std::vector<std::string>> installed_payload_types;
  std::optional<qnl_wire::Bytes> scep_certificate_der;
  friend bool operator==(const MdmEnrollmentInfo&, const MdmEnrollmentInfo&) = default;
};

// ---- property lists ----
// "data": the bytes as an array of numbers.
struct PlistData {
  qnl_wire::Bytes bytes;
  friend bool operator==(const PlistData&, const PlistData&) = default;
};

struct PlistValue;
// {"type": "string"|"integer"|"boolean"|"real"|"data"|"array"|"dictionary", "value": ...}.
struct PlistValue : qnl_wire::Enum<std::string, std::int64_t, bool, NullableFloat, PlistData, std::vector<PlistValue>,
                                   std::map<std::string, PlistValue>> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(PlistValue);
  QNL_WIRE_VARIANT_EQUALITY(PlistValue);
};

struct PlistQueryResult {
  std::filesystem::path path;
  std::string key;
  bool exists = false;
  std::optional<PlistValue> value;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const PlistQueryResult&, const PlistQueryResult&) = default;
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// The codecs are built in macos_system_records.cpp, not in each file that uses them.
template <> struct qnl_wire::Codec<qnl_posture_evidence::FileVaultCryptoUserType> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::PlistData> { static const TypeOps& ops(); };
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::FileVaultCryptoUser);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::FileVaultRecoveryKeyStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::FileVaultConversionProgress);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::FileVaultSummary);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LaunchdUser);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LaunchdDomain);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsServiceInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsInstalledServices);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsUserAccount);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsLocalUsers);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsLoggedInUser);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsLoggedInUsers);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MdmEnrollmentInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PlistValue);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::PlistQueryResult);

#define QNL_PE_F(T, m) qnl_wire::field<&qnl_posture_evidence::T::m>(#m)
#define QNL_PE_SCHEMA(T) \
  template <>            \
  inline constexpr auto qnl_wire::schema<qnl_posture_evidence::T>

QNL_PE_SCHEMA(FileVaultCryptoUser) = qnl_wire::record<qnl_posture_evidence::FileVaultCryptoUser>(
    "FileVaultCryptoUser", QNL_PE_F(FileVaultCryptoUser, uuid), QNL_PE_F(FileVaultCryptoUser, user_type),
    QNL_PE_F(FileVaultCryptoUser, volume_owner).omit_if_absent(), QNL_PE_F(FileVaultCryptoUser, username).omit_if_absent());
QNL_PE_SCHEMA(FileVaultRecoveryKeyStatus) = qnl_wire::record<qnl_posture_evidence::FileVaultRecoveryKeyStatus>(
    "FileVaultRecoveryKeyStatus", QNL_PE_F(FileVaultRecoveryKeyStatus, has_personal_recovery_key).omit_if_absent(),
    QNL_PE_F(FileVaultRecoveryKeyStatus, has_institutional_recovery_key).omit_if_absent(),
    QNL_PE_F(FileVaultRecoveryKeyStatus, has_mdm_recovery_key).omit_if_absent(),
    QNL_PE_F(FileVaultRecoveryKeyStatus, using_recovery_key).omit_if_absent());
QNL_PE_SCHEMA(FileVaultConversionProgress) = qnl_wire::record<qnl_posture_evidence::FileVaultConversionProgress>(
    "FileVaultConversionProgress", QNL_PE_F(FileVaultConversionProgress, status),
    QNL_PE_F(FileVaultConversionProgress, percent_complete).with<qnl_posture_evidence::PercentageCodec>().omit_if_absent());
QNL_PE_SCHEMA(FileVaultSummary) = qnl_wire::record<qnl_posture_evidence::FileVaultSummary>(
    "FileVaultSummary", QNL_PE_F(FileVaultSummary, filevault_enabled), QNL_PE_F(FileVaultSummary, filevault_encryption_type),
    QNL_PE_F(FileVaultSummary, encrypted_volumes),
    QNL_PE_F(FileVaultSummary, total_apfs_volumes).with<qnl_posture_evidence::OptionalUsizeCodec>(),
    QNL_PE_F(FileVaultSummary, total_data_volumes).with<qnl_posture_evidence::OptionalUsizeCodec>(),
    QNL_PE_F(FileVaultSummary, conversion_progress), QNL_PE_F(FileVaultSummary, encryption_classification),
    QNL_PE_F(FileVaultSummary, authorized_users), QNL_PE_F(FileVaultSummary, recovery_key_status),
    QNL_PE_F(FileVaultSummary, collected_at));

QNL_PE_SCHEMA(LaunchdUser) = qnl_wire::struct_variant<qnl_posture_evidence::LaunchdUser>("LaunchdDomain::User",
                                                                                          QNL_PE_F(LaunchdUser, uid));
QNL_PE_SCHEMA(LaunchdDomain) =
    qnl_wire::internal_enum<qnl_posture_evidence::LaunchdDomain>("LaunchdDomain", "type", "system", "user");
QNL_PE_SCHEMA(MacOsServiceInfo) = qnl_wire::record<qnl_posture_evidence::MacOsServiceInfo>(
    "MacOsServiceInfo", QNL_PE_F(MacOsServiceInfo, label), QNL_PE_F(MacOsServiceInfo, active),
    QNL_PE_F(MacOsServiceInfo, pid).omit_if_absent(), QNL_PE_F(MacOsServiceInfo, last_exit_status).omit_if_absent(),
    QNL_PE_F(MacOsServiceInfo, domain));
QNL_PE_SCHEMA(MacOsInstalledServices) = qnl_wire::record<qnl_posture_evidence::MacOsInstalledServices>(
    "MacOsInstalledServices", QNL_PE_F(MacOsInstalledServices, services), QNL_PE_F(MacOsInstalledServices, domain_scanned),
    QNL_PE_F(MacOsInstalledServices, collected_at));

QNL_PE_SCHEMA(MacOsUserAccount) = qnl_wire::record<qnl_posture_evidence::MacOsUserAccount>(
    "MacOsUserAccount", QNL_PE_F(MacOsUserAccount, username), QNL_PE_F(MacOsUserAccount, uid),
    QNL_PE_F(MacOsUserAccount, gid), QNL_PE_F(MacOsUserAccount, full_name).omit_if_absent(),
    QNL_PE_F(MacOsUserAccount, home_dir).omit_if_absent(), QNL_PE_F(MacOsUserAccount, shell).omit_if_absent(),
    QNL_PE_F(MacOsUserAccount, is_admin).omit_if_absent(), QNL_PE_F(MacOsUserAccount, groups).omit_if_absent());
QNL_PE_SCHEMA(MacOsLocalUsers) = qnl_wire::record<qnl_posture_evidence::MacOsLocalUsers>(
    "MacOsLocalUsers", QNL_PE_F(MacOsLocalUsers, users), QNL_PE_F(MacOsLocalUsers, total_count).with<qnl_wire::UsizeCodec>(),
    QNL_PE_F(MacOsLocalUsers, collected_at));
QNL_PE_SCHEMA(MacOsLoggedInUser) = qnl_wire::record<qnl_posture_evidence::MacOsLoggedInUser>(
    "MacOsLoggedInUser", QNL_PE_F(MacOsLoggedInUser, username), QNL_PE_F(MacOsLoggedInUser, uid),
    QNL_PE_F(MacOsLoggedInUser, tty).omit_if_absent(), QNL_PE_F(MacOsLoggedInUser, login_time).omit_if_absent(),
    QNL_PE_F(MacOsLoggedInUser, session_type).omit_if_absent(), QNL_PE_F(MacOsLoggedInUser, remote_host).omit_if_absent());
QNL_PE_SCHEMA(MacOsLoggedInUsers) = qnl_wire::record<qnl_posture_evidence::MacOsLoggedInUsers>(
    "MacOsLoggedInUsers", QNL_PE_F(MacOsLoggedInUsers, users),
    QNL_PE_F(MacOsLoggedInUsers, total_count).with<qnl_wire::UsizeCodec>(), QNL_PE_F(MacOsLoggedInUsers, collected_at));

QNL_PE_SCHEMA(MdmEnrollmentInfo) = qnl_wire::record<qnl_posture_evidence::MdmEnrollmentInfo>(
    "MdmEnrollmentInfo", QNL_PE_F(MdmEnrollmentInfo, enrolled), QNL_PE_F(MdmEnrollmentInfo, user_approved).omit_if_absent(),
    QNL_PE_F(MdmEnrollmentInfo, enrollment_type).omit_if_absent(), QNL_PE_F(MdmEnrollmentInfo, server_url).omit_if_absent(),
    QNL_PE_F(MdmEnrollmentInfo, collected_at), QNL_PE_F(MdmEnrollmentInfo, has_identity_cert).omit_if_absent(),
    QNL_PE_F(MdmEnrollmentInfo, is_key_hardware_backed).omit_if_absent(),
    QNL_PE_F(MdmEnrollmentInfo, cert_thumbprint).omit_if_absent(),
    QNL_PE_F(MdmEnrollmentInfo, cert_issuer_cn).omit_if_absent(),
    QNL_PE_F(MdmEnrollmentInfo, cert_chain_der).defaulted().omit_if_empty(),
    QNL_PE_F(MdmEnrollmentInfo, organization).omit_if_absent(), QNL_PE_F(MdmEnrollmentInfo, profile_uuid).omit_if_absent(),
    QNL_PE_F(MdmEnrollmentInfo, push_topic).omit_if_absent(), QNL_PE_F(MdmEnrollmentInfo, checkin_url).omit_if_absent(),
    QNL_PE_F(MdmEnrollmentInfo, is_supervised).omit_if_absent(),
    QNL_PE_F(MdmEnrollmentInfo, configuration_profile_count).omit_if_absent(),
    QNL_PE_F(MdmEnrollmentInfo, installed_payload_types).omit_if_absent(),
    QNL_PE_F(MdmEnrollmentInfo, scep_certificate_der).omit_if_absent());

QNL_PE_SCHEMA(PlistValue) = qnl_wire::adjacent_enum<qnl_posture_evidence::PlistValue>(
    "PlistValue", "type", "value", "string", "integer", "boolean", "real", "data", "array", "dictionary");
QNL_PE_SCHEMA(PlistQueryResult) = qnl_wire::record<qnl_posture_evidence::PlistQueryResult>(
    "PlistQueryResult", QNL_PE_F(PlistQueryResult, path), QNL_PE_F(PlistQueryResult, key),
    QNL_PE_F(PlistQueryResult, exists), QNL_PE_F(PlistQueryResult, value).omit_if_absent(),
    QNL_PE_F(PlistQueryResult, collected_at));

#undef QNL_PE_SCHEMA
#undef QNL_PE_F
