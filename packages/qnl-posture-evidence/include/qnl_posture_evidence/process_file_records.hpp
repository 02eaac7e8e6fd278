#pragma once
// Evidence about processes, their environment, their executables and files on disk, with the
// verdicts of code-signature checks. Each record is declared once below; every reader (JSON
// text, buffered values, TOML) and writer (compact and pretty JSON, JSON value, CBOR) comes from
// its table, built in process_file_records.cpp:
//
//   ProcessInfo p{.pid = 4242, .executable_path = "/usr/bin/agent", .collected_at = now};
//   qnl_wire::to_json(p);       // all twelve keys; the nine absent ones as null
//   qnl_wire::encode_cbor(p);   // the same keys in the same order, map head 0xAC
//   qnl_wire::from_json<CodeSignature>(R"({"status":"valid","verified_at":0})");
//
// Presence rules differ between neighbours and are part of the wire form: `ProcessInfo`,
// `UserContext` and `VersionInfo` write absent optionals as null; `CodeSignature`,
// `FileMetadata`, `FileIntegrity`, `FileContents` and `EnvVariable` leave them out.
// Times: `FileMetadata.created/modified/accessed` are milliseconds and `CodeSignature.verified_at`
// seconds since the Unix epoch (plain integers); `collected_at` is RFC 3339 text.
// The name-keyed maps are ordered, so the same value always gives the same bytes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/path.hpp"

namespace qnl_posture_evidence {

// ---- enums ----
enum class SignatureType : std::uint8_t { ImaAppraise, Authenticode, MacOsCodesign };
enum class VerificationLevel : std::uint8_t { Cryptographic, KernelEnforced, PresenceOnly, BestEffort };
enum class BinaryFormat : std::uint8_t { Elf, Pe, MachO };
enum class FileType : std::uint8_t { File, Directory, Symlink, Other };
enum class FileDescriptorType : std::uint8_t {
  RegularFile, Directory, Socket, Pipe, CharDevice, BlockDevice, Symlink, Fifo, EventFd, EventPoll, SignalFd,
  Inotify, Fanotify, TimerFd, PidFd, Anonymous, Unknown
};
using FileReadError = FileContentsError;

// ---- why a signature check ended as it did ----
// The payloads of the variants that carry a field.
namespace signature_detail {
struct CertificateExpired {
  std::uint64_t not_after = 0;
  friend bool operator==(const CertificateExpired&, const CertificateExpired&) = default;
};
struct CertificateNotYetValid {
  std::uint64_t not_before = 0;
  friend bool operator==(const CertificateNotYetValid&, const CertificateNotYetValid&) = default;
};
struct UntrustedRoot {
  std::string issuer;
  friend bool operator==(const UntrustedRoot&, const UntrustedRoot&) = default;
};
struct ImaSignaturePresent {
  std::string template_name;  // "template" on the wire
  friend bool operator==(const ImaSignaturePresent&, const ImaSignaturePresent&) = default;
};
struct CatalogSigned {
  std::string catalog_name;
  friend bool operator==(const CatalogSigned&, const CatalogSigned&) = default;
};
struct MacOsDeveloperIdSigned {
  std::string team_id;
  friend bool operator==(const MacOsDeveloperIdSigned&, const MacOsDeveloperIdSigned&) = default;
};
struct MacOsAppStoreSigned {
  std::string team_id;
  friend bool operator==(const MacOsAppStoreSigned&, const MacOsAppStoreSigned&) = default;
};
struct MacOsEntitlementsPresent {
  std::uint64_t count = 0;
  friend bool operator==(const MacOsEntitlementsPresent&, const MacOsEntitlementsPresent&) = default;
};
struct Unknown {
  std::string message;
  friend bool operator==(const Unknown&, const Unknown&) = default;
};
using U = qnl_wire::Unit;
}  // namespace signature_detail

// {"type":"CertificateExpired","detail":{"not_after":0}}, {"type":"PermissionDenied"}.
struct SignatureStatusDetail
    : qnl_wire::Enum<signature_detail::CertificateExpired, signature_detail::CertificateNotYetValid,
                     signature_detail::UntrustedRoot, signature_detail::U, signature_detail::U, signature_detail::U,
                     signature_detail::U, signature_detail::ImaSignaturePresent, signature_detail::CatalogSigned,
                     signature_detail::U, signature_detail::MacOsDeveloperIdSigned,
                     signature_detail::MacOsAppStoreSigned, signature_detail::MacOsEntitlementsPresent,
                     signature_detail::U, signature_detail::U, signature_detail::U, signature_detail::Unknown> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(SignatureStatusDetail);
  QNL_WIRE_VARIANT_EQUALITY(SignatureStatusDetail);
  // The variants in wire order.
  enum class Kind : std::uint8_t {
    CertificateExpired, CertificateNotYetValid, UntrustedRoot, SignatureMismatch, InvalidSignatureFormat,
    ImaFileNotInLog, ImaLogNotAvailable, ImaSignaturePresent, CatalogSigned, MacOsAdHocSigned,
    MacOsDeveloperIdSigned, MacOsAppStoreSigned, MacOsEntitlementsPresent, MacOsNotarized, PlatformApiUnavailable,
    PermissionDenied, Unknown
  };
  Kind kind() const { return static_cast<Kind>(index()); }
  // A variant without a field (SignatureMismatch, PermissionDenied, ...).
  static SignatureStatusDetail unit(Kind k);
};

// ---- code signatures ----
struct CodeSignature {
  std::optional<std::filesystem::path> executable_path;
  SignatureStatus status = SignatureStatus::Unknown;
  std::optional<SignatureType> signature_type;
  std::optional<VerificationLevel> verification_level;
  std::optional<std::string> signer;
  std::uint64_t verified_at = 0;  // seconds since the Unix epoch
  std::optional<SignatureStatusDetail> status_detail;
  friend bool operator==(const CodeSignature&, const CodeSignature&) = default;
};

// ---- processes ----
struct UserContext {
  std::string user_id;
  std::optional<std::string> username;
  std::optional<std::string> effective_user_id;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const UserContext&, const UserContext&) = default;
};

// What an executable says of itself.
struct VersionInfo {
  std::optional<std::string> version;
  std::optional<std::string> product_name;
  std::optional<std::string> company;
  friend bool operator==(const VersionInfo&, const VersionInfo&) = default;
};

struct OpenFileInfo {
  std::uint32_t fd = 0;
  FileDescriptorType fd_type = FileDescriptorType::Unknown;
  std::string path;  // what the descriptor refers to, as the host names it
  friend bool operator==(const OpenFileInfo&, const OpenFileInfo&) = default;
};

struct ProcessInfo {
  std::uint32_t pid = 0;
  std::optional<std::uint32_t> parent_pid;
  std::filesystem::path executable_path;
  std::optional<std::vector<std::string>> args;
  std::optional<std::uint64_t> start_time;
  std::optional<std::string> binary_hash;
  std::optional<VersionInfo> version_info;
  qnl_wire::UtcTimestamp collected_at;
  std::optional<std::vector<std::filesystem::path>> loaded_modules;
  std::optional<std::vector<OpenFileInfo>> open_files;
  std::optional<UserContext> user_context;
  std::optional<CodeSignature> signature;
  friend bool operator==(const ProcessInfo&, const ProcessInfo&) = default;
};

// The processes that match one pattern.
struct RunningProcesses {
  std::string pattern;
  std::vector<ProcessInfo> processes;
  std::uint64_t total_count = 0;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const RunningProcesses&, const RunningProcesses&) = default;
};

// The matches of several patterns, keyed by pattern (a pattern read twice keeps its later list).
struct RunningProcessesByPattern {
  std::map<std::string, std::vector<ProcessInfo>> results;
  std::uint64_t total_match_count = 0;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const RunningProcessesByPattern&, const RunningProcessesByPattern&) = default;
};

// ---- environments ----
struct EnvVariable {
  std::string name;
  std::optional<std::string> value;  // left out when absent, written when empty
  bool is_redacted = false;
  friend bool operator==(const EnvVariable&, const EnvVariable&) = default;
};

struct EnvironmentVariables {
  EnvScope scope;
  std::vector<EnvVariable> variables;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const EnvironmentVariables&, const EnvironmentVariables&) = default;
};

// One process's environment, name to value (a name read twice keeps its later value).
struct ProcessEnvironment {
  std::map<std::string, std::string> variables;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const ProcessEnvironment&, const ProcessEnvironment&) = default;
};

// ---- files ----
struct DigestEntry {
  DigestAlgorithm algorithm = DigestAlgorithm::None;
  qnl_wire::Bytes digest;  // base64url text, in CBOR too
  friend bool operator==(const DigestEntry&, const DigestEntry&) = default;
};

struct FileMetadata {
  std::uint64_t size = 0;
  FileType file_type = FileType::File;
  std::optional<std::uint32_t> attributes;
  std::optional<std::uint64_t> created;  // milliseconds since the Unix epoch
  std::uint64_t modified = 0;            // milliseconds since the Unix epoch
  std::uint64_t accessed = 0;            // milliseconds since the Unix epoch
  std::optional<std::string> filesystem_uuid;
  std::optional<std::string> filesystem_type;
  std::vector<std::string> mount_options;  // required, written when empty
  bool is_removable_media = false;
  bool is_network_filesystem = false;
  std::optional<CodeSignature> signature;
  friend bool operator==(const FileMetadata&, const FileMetadata&) = default;
};

// What kind of executable a file is.
struct BinaryMetadata {
  BinaryFormat format = BinaryFormat::Elf;
  CpuArchitecture architecture;
  BinaryClass binary_class = BinaryClass::Bit64;
  friend bool operator==(const BinaryMetadata&, const BinaryMetadata&) = default;
};

struct FileIntegrity {
  std::filesystem::path path;
  bool exists = false;
  std::optional<FileMetadata> metadata;
  std::optional<BinaryMetadata> binary_metadata;
  std::vector<DigestEntry> digests;
  friend bool operator==(const FileIntegrity&, const FileIntegrity&) = default;
};

// A slice of one file's content, collected on request.
struct FileContents {
  std::filesystem::path path;
  bool exists = false;
  std::optional<FileContentsError> error;  // never written as null
  std::uint64_t file_size = 0;
  bool truncated = false;
  ContentOffset offset = ContentOffset::Head;
  qnl_wire::Bytes bytes;
  DigestEntry content_hash;
  qnl_wire::UtcTimestamp collected_at;
  std::optional<std::string> collection_target_id;
  friend bool operator==(const FileContents&, const FileContents&) = default;
};

// ---- notarization (Linux and Windows report a status text) ----
struct LinuxApplicationNotarization {
  std::string status;
  friend bool operator==(const LinuxApplicationNotarization&, const LinuxApplicationNotarization&) = default;
};
struct WindowsApplicationNotarization {
  std::string status;
  friend bool operator==(const WindowsApplicationNotarization&, const WindowsApplicationNotarization&) = default;
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// The codecs are built in process_file_records.cpp, not in each file that uses them.
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SignatureType);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::VerificationLevel);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::BinaryFormat);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::FileType);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::FileDescriptorType);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SignatureStatusDetail);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::CodeSignature);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::UserContext);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::VersionInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::OpenFileInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ProcessInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RunningProcesses);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::RunningProcessesByPattern);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::EnvVariable);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::EnvironmentVariables);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ProcessEnvironment);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DigestEntry);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::FileMetadata);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::BinaryMetadata);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::FileIntegrity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::FileContents);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxApplicationNotarization);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsApplicationNotarization);

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SignatureType> =
    qnl_wire::unit_enum<qnl_posture_evidence::SignatureType>("SignatureType", "ima_appraise", "authenticode",
                                                              "mac_os_codesign");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::VerificationLevel> =
    qnl_wire::unit_enum<qnl_posture_evidence::VerificationLevel>("VerificationLevel", "cryptographic",
                                                                  "kernel_enforced", "presence_only", "best_effort");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::BinaryFormat> =
    qnl_wire::unit_enum<qnl_posture_evidence::BinaryFormat>("BinaryFormat", "elf", "pe", "mach_o");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FileType> =
    qnl_wire::unit_enum<qnl_posture_evidence::FileType>("FileType", "file", "directory", "symlink", "other");
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FileDescriptorType> =
    qnl_wire::unit_enum<qnl_posture_evidence::FileDescriptorType>(
        "FileDescriptorType", "regular_file", "directory", "socket", "pipe", "char_device", "block_device", "symlink",
        "fifo", "event_fd", "event_poll", "signal_fd", "inotify", "fanotify", "timer_fd", "pid_fd", "anonymous",
        "unknown");

#define QNL_PE_DETAIL(T, FIELD, KEY)                                                                        \
  template <>                                                                                               \
  inline constexpr auto qnl_wire::schema<qnl_posture_evidence::signature_detail::T> =                       \
      qnl_wire::struct_variant<qnl_posture_evidence::signature_detail::T>(                                  \
          "SignatureStatusDetail::" #T, qnl_wire::field<&qnl_posture_evidence::signature_detail::T::FIELD>(KEY))
QNL_PE_DETAIL(CertificateExpired, not_after, "not_after");
QNL_PE_DETAIL(CertificateNotYetValid, not_before, "not_before");
QNL_PE_DETAIL(UntrustedRoot, issuer, "issuer");
QNL_PE_DETAIL(ImaSignaturePresent, template_name, "template");
QNL_PE_DETAIL(CatalogSigned, catalog_name, "catalog_name");
QNL_PE_DETAIL(MacOsDeveloperIdSigned, team_id, "team_id");
QNL_PE_DETAIL(MacOsAppStoreSigned, team_id, "team_id");
QNL_PE_DETAIL(Unknown, message, "message");
#undef QNL_PE_DETAIL
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::signature_detail::MacOsEntitlementsPresent> =
    qnl_wire::struct_variant<qnl_posture_evidence::signature_detail::MacOsEntitlementsPresent>(
        "SignatureStatusDetail::MacOsEntitlementsPresent",
        qnl_wire::field<&qnl_posture_evidence::signature_detail::MacOsEntitlementsPresent::count>("count")
            .with<qnl_wire::UsizeCodec>());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SignatureStatusDetail> =
    qnl_wire::adjacent_enum<qnl_posture_evidence::SignatureStatusDetail>(
        "SignatureStatusDetail", "type", "detail", "CertificateExpired", "CertificateNotYetValid", "UntrustedRoot",
        "SignatureMismatch", "InvalidSignatureFormat", "ImaFileNotInLog", "ImaLogNotAvailable", "ImaSignaturePresent",
        "CatalogSigned", "MacOsAdHocSigned", "MacOsDeveloperIdSigned", "MacOsAppStoreSigned",
        "MacOsEntitlementsPresent", "MacOsNotarized", "PlatformApiUnavailable", "PermissionDenied", "Unknown");

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::CodeSignature> =
    qnl_wire::record<qnl_posture_evidence::CodeSignature>(
        "CodeSignature",
        qnl_wire::field<&qnl_posture_evidence::CodeSignature::executable_path>("executable_path").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::CodeSignature::status>("status"),
        qnl_wire::field<&qnl_posture_evidence::CodeSignature::signature_type>("signature_type").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::CodeSignature::verification_level>("verification_level")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::CodeSignature::signer>("signer").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::CodeSignature::verified_at>("verified_at"),
        qnl_wire::field<&qnl_posture_evidence::CodeSignature::status_detail>("status_detail").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::UserContext> =
    qnl_wire::record<qnl_posture_evidence::UserContext>(
        "UserContext", qnl_wire::field<&qnl_posture_evidence::UserContext::user_id>("user_id"),
        qnl_wire::field<&qnl_posture_evidence::UserContext::username>("username"),
        qnl_wire::field<&qnl_posture_evidence::UserContext::effective_user_id>("effective_user_id"),
        qnl_wire::field<&qnl_posture_evidence::UserContext::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::VersionInfo> =
    qnl_wire::record<qnl_posture_evidence::VersionInfo>(
        "VersionInfo", qnl_wire::field<&qnl_posture_evidence::VersionInfo::version>("version"),
        qnl_wire::field<&qnl_posture_evidence::VersionInfo::product_name>("product_name"),
        qnl_wire::field<&qnl_posture_evidence::VersionInfo::company>("company"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::OpenFileInfo> =
    qnl_wire::record<qnl_posture_evidence::OpenFileInfo>(
        "OpenFileInfo", qnl_wire::field<&qnl_posture_evidence::OpenFileInfo::fd>("fd"),
        qnl_wire::field<&qnl_posture_evidence::OpenFileInfo::fd_type>("fd_type"),
        qnl_wire::field<&qnl_posture_evidence::OpenFileInfo::path>("path"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ProcessInfo> =
    qnl_wire::record<qnl_posture_evidence::ProcessInfo>(
        "ProcessInfo", qnl_wire::field<&qnl_posture_evidence::ProcessInfo::pid>("pid"),
        qnl_wire::field<&qnl_posture_evidence::ProcessInfo::parent_pid>("parent_pid"),
        qnl_wire::field<&qnl_posture_evidence::ProcessInfo::executable_path>("executable_path"),
        qnl_wire::field<&qnl_posture_evidence::ProcessInfo::args>("args"),
        qnl_wire::field<&qnl_posture_evidence::ProcessInfo::start_time>("start_time"),
        qnl_wire::field<&qnl_posture_evidence::ProcessInfo::binary_hash>("binary_hash"),
        qnl_wire::field<&qnl_posture_evidence::ProcessInfo::version_info>("version_info"),
        qnl_wire::field<&qnl_posture_evidence::ProcessInfo::collected_at>("collected_at"),
        qnl_wire::field<&qnl_posture_evidence::ProcessInfo::loaded_modules>("loaded_modules"),
        qnl_wire::field<&qnl_posture_evidence::ProcessInfo::open_files>("open_files"),
        qnl_wire::field<&qnl_posture_evidence::ProcessInfo::user_context>("user_context"),
        qnl_wire::field<&qnl_posture_evidence::ProcessInfo::signature>("signature"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::RunningProcesses> =
    qnl_wire::record<qnl_posture_evidence::RunningProcesses>(
        "RunningProcesses", qnl_wire::field<&qnl_posture_evidence::RunningProcesses::pattern>("pattern"),
        qnl_wire::field<&qnl_posture_evidence::RunningProcesses::processes>("processes"),
        qnl_wire::field<&qnl_posture_evidence::RunningProcesses::total_count>("total_count").with<qnl_wire::UsizeCodec>(),
        qnl_wire::field<&qnl_posture_evidence::RunningProcesses::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::RunningProcessesByPattern> =
    qnl_wire::record<qnl_posture_evidence::RunningProcessesByPattern>(
        "RunningProcessesByPattern",
        qnl_wire::field<&qnl_posture_evidence::RunningProcessesByPattern::results>("results"),
        qnl_wire::field<&qnl_posture_evidence::RunningProcessesByPattern::total_match_count>("total_match_count")
            .with<qnl_wire::UsizeCodec>(),
        qnl_wire::field<&qnl_posture_evidence::RunningProcessesByPattern::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::EnvVariable> =
    qnl_wire::record<qnl_posture_evidence::EnvVariable>(
        "EnvVariable", qnl_wire::field<&qnl_posture_evidence::EnvVariable::name>("name"),
        qnl_wire::field<&qnl_posture_evidence::EnvVariable::value>("value").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::EnvVariable::is_redacted>("is_redacted"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::EnvironmentVariables> =
    qnl_wire::record<qnl_posture_evidence::EnvironmentVariables>(
        "EnvironmentVariables", qnl_wire::field<&qnl_posture_evidence::EnvironmentVariables::scope>("scope"),
        qnl_wire::field<&qnl_posture_evidence::EnvironmentVariables::variables>("variables"),
        qnl_wire::field<&qnl_posture_evidence::EnvironmentVariables::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ProcessEnvironment> =
    qnl_wire::record<qnl_posture_evidence::ProcessEnvironment>(
        "ProcessEnvironment", qnl_wire::field<&qnl_posture_evidence::ProcessEnvironment::variables>("variables"),
        qnl_wire::field<&qnl_posture_evidence::ProcessEnvironment::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::DigestEntry> =
    qnl_wire::record<qnl_posture_evidence::DigestEntry>(
        "DigestEntry", qnl_wire::field<&qnl_posture_evidence::DigestEntry::algorithm>("algorithm"),
        qnl_wire::field<&qnl_posture_evidence::DigestEntry::digest>("digest"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FileMetadata> =
    qnl_wire::record<qnl_posture_evidence::FileMetadata>(
        "FileMetadata", qnl_wire::field<&qnl_posture_evidence::FileMetadata::size>("size"),
        qnl_wire::field<&qnl_posture_evidence::FileMetadata::file_type>("file_type"),
        qnl_wire::field<&qnl_posture_evidence::FileMetadata::attributes>("attributes").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::FileMetadata::created>("created").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::FileMetadata::modified>("modified"),
        qnl_wire::field<&qnl_posture_evidence::FileMetadata::accessed>("accessed"),
        qnl_wire::field<&qnl_posture_evidence::FileMetadata::filesystem_uuid>("filesystem_uuid").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::FileMetadata::filesystem_type>("filesystem_type").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::FileMetadata::mount_options>("mount_options"),
        qnl_wire::field<&qnl_posture_evidence::FileMetadata::is_removable_media>("is_removable_media"),
        qnl_wire::field<&qnl_posture_evidence::FileMetadata::is_network_filesystem>("is_network_filesystem"),
        qnl_wire::field<&qnl_posture_evidence::FileMetadata::signature>("signature").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::BinaryMetadata> =
    qnl_wire::record<qnl_posture_evidence::BinaryMetadata>(
        "BinaryMetadata", qnl_wire::field<&qnl_posture_evidence::BinaryMetadata::format>("format"),
        qnl_wire::field<&qnl_posture_evidence::BinaryMetadata::architecture>("architecture"),
        qnl_wire::field<&qnl_posture_evidence::BinaryMetadata::binary_class>("binary_class"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FileIntegrity> =
    qnl_wire::record<qnl_posture_evidence::FileIntegrity>(
        "FileIntegrity", qnl_wire::field<&qnl_posture_evidence::FileIntegrity::path>("path"),
        qnl_wire::field<&qnl_posture_evidence::FileIntegrity::exists>("exists"),
        qnl_wire::field<&qnl_posture_evidence::FileIntegrity::metadata>("metadata").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::FileIntegrity::binary_metadata>("binary_metadata").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::FileIntegrity::digests>("digests"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::FileContents> =
    qnl_wire::record<qnl_posture_evidence::FileContents>(
        "FileContents", qnl_wire::field<&qnl_posture_evidence::FileContents::path>("path"),
        qnl_wire::field<&qnl_posture_evidence::FileContents::exists>("exists"),
        qnl_wire::field<&qnl_posture_evidence::FileContents::error>("error").defaulted().omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::FileContents::file_size>("file_size"),
        qnl_wire::field<&qnl_posture_evidence::FileContents::truncated>("truncated"),
        qnl_wire::field<&qnl_posture_evidence::FileContents::offset>("offset"),
        qnl_wire::field<&qnl_posture_evidence::FileContents::bytes>("bytes"),
        qnl_wire::field<&qnl_posture_evidence::FileContents::content_hash>("content_hash"),
        qnl_wire::field<&qnl_posture_evidence::FileContents::collected_at>("collected_at"),
        qnl_wire::field<&qnl_posture_evidence::FileContents::collection_target_id>("collection_target_id")
            .defaulted()
            .omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::LinuxApplicationNotarization> =
    qnl_wire::record<qnl_posture_evidence::LinuxApplicationNotarization>(
        "LinuxApplicationNotarization",
        qnl_wire::field<&qnl_posture_evidence::LinuxApplicationNotarization::status>("status"));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WindowsApplicationNotarization> =
    qnl_wire::record<qnl_posture_evidence::WindowsApplicationNotarization>(
        "WindowsApplicationNotarization",
        qnl_wire::field<&qnl_posture_evidence::WindowsApplicationNotarization::status>("status"));
