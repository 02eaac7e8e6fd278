#pragma once
// What identifies a host: its operating system (`host::OsInfo` with the untagged `OsIdentity`),
// the hardware of each platform (the untagged `HardwareInfo`), the Mac chip and security chips,
// and the security state of iOS devices (jailbreak signals, biometrics, MDM enrollment). Each
// record is declared once below; every reader and writer comes from its table, built in
// os_hardware_records.cpp.
//
// `OsIdentity` and `HardwareInfo` carry no tag: a value is written as the record of its form
// alone (`HardwareInfo` Unknown as null, an empty array in CBOR), and read by trying the forms in
// order on the buffered value; none fits: "data did not match any variant of untagged enum
// OsIdentity". Release and edition names travel as their names, a release the lists lack as
// {"Other": text}.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qnl_posture_evidence/host_config_records.hpp"
#include "qnl_posture_evidence/vocabulary.hpp"
#include "qnl_wire/codec_in_source.hpp"
#include "qnl_wire/path.hpp"

namespace qnl_posture_evidence {

// ---- release and edition vocabularies (open: the last kind carries the system's own text) ----

struct WindowsEdition {
  enum class Kind : std::uint8_t {
    Home, Pro, ProWorkstation, Enterprise, Education, ServerStandard, ServerDatacenter, ServerEssentials,
    IoTEnterprise, Other
  };
  static constexpr std::size_t kCount = 10;
  Kind kind = Kind::Home;
  std::string other;
  friend bool operator==(const WindowsEdition&, const WindowsEdition&) = default;
};

struct AndroidVersion {
  enum class Kind : std::uint8_t { Android15, Android14, Android13, Android12, Android11, Other };
  static constexpr std::size_t kCount = 6;
  Kind kind = Kind::Android15;
  std::string other;
  friend bool operator==(const AndroidVersion&, const AndroidVersion&) = default;
};

// "arm64", "arm64e", {"other": text}.
struct IosArchitecture {
  enum class Kind : std::uint8_t { Arm64, Arm64e, Other };
  static constexpr std::size_t kCount = 3;
  Kind kind = Kind::Arm64;
  std::string other;
  friend bool operator==(const IosArchitecture&, const IosArchitecture&) = default;
};

// "a18_pro" ... "m1" (there is no "a17" and no "m3"), {"other": text}.
struct IosChipGeneration {
  enum class Kind : std::uint8_t { A18Pro, A18, A17Pro, A16, A15, A14, A13, A12, A11, M4, M2, M1, Other };
  static constexpr std::size_t kCount = 13;
  Kind kind = Kind::A18Pro;
  std::string other;
  friend bool operator==(const IosChipGeneration&, const IosChipGeneration&) = default;
};

// ---- operating-system identity ----

struct WindowsInfo {
  WindowsVersion version;
  WindowsEdition edition;
  std::optional<std::string> build_number;
  std::optional<std::string> update_version;
  std::optional<std::string> kernel_version;
  std::optional<std::string> display_version;
  friend bool operator==(const WindowsInfo&, const WindowsInfo&) = default;
};

// LinuxInfo: linux_info.hpp.

struct MacOsInfo {
  MacOsVersion version;
  qnl_wire::SemVer semantic_version;
  std::optional<std::string> build;
  std::optional<std::string> darwin_version;
  friend bool operator==(const MacOsInfo&, const MacOsInfo&) = default;
};

struct AndroidInfo {
  AndroidVersion version;
  std::optional<std::uint32_t> api_level;
  qnl_wire::SemVer semantic_version;
  std::optional<std::string> security_patch;
  friend bool operator==(const AndroidInfo&, const AndroidInfo&) = default;
};

struct IosInfo {
  IosVersion version;
  qnl_wire::SemVer semantic_version;
  std::optional<std::string> build;
  bool is_ipad = false;
  friend bool operator==(const IosInfo&, const IosInfo&) = default;
};

// Any other system: its name and version text as it reports them.
struct UnknownOsIdentity {
  std::string name;
  std::string version;
  std::optional<std::string> kernel;
  friend bool operator==(const UnknownOsIdentity&, const UnknownOsIdentity&) = default;
};

// Tried in this order on reading; a value fitting several forms takes the first.
struct OsIdentity : qnl_wire::Enum<WindowsInfo, LinuxInfo, MacOsInfo, AndroidInfo, IosInfo, UnknownOsIdentity> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(OsIdentity);
  QNL_WIRE_VARIANT_EQUALITY(OsIdentity);
};

namespace host {
// The operating system of the host that collected the evidence. (The posture summary has an
// operating-system record of its own, with other fields; the two are different types.)
struct OsInfo {
  OsPlatform platform = OsPlatform::Unknown;
  OsIdentity identity;
  std::optional<std::string> hostname;
  std::optional<std::uint64_t> total_memory;
  std::uint64_t uptime_secs = 0;
  std::optional<VirtualizationInfo> virtualization;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const OsInfo&, const OsInfo&) = default;
};
}  // namespace host

// ---- Apple security chips ----

enum class ActivationLockStatus : std::uint8_t { Enabled, Disabled, Unknown };

struct T2ChipInfo {
  std::optional<std::string> model_name;
  std::optional<std::string> firmware_build;
  std::optional<std::string> board_id;
  friend bool operator==(const T2ChipInfo&, const T2ChipInfo&) = default;
};

struct SecureEnclaveAppleSilicon {
  AppleSiliconGeneration generation;
  friend bool operator==(const SecureEnclaveAppleSilicon&, const SecureEnclaveAppleSilicon&) = default;
};
// {"type":"apple_silicon","generation":"m3"}, {"type":"t2_chip"}, {"type":"not_present"}.
struct SecureEnclavePlatform : qnl_wire::Enum<SecureEnclaveAppleSilicon, qnl_wire::Unit, qnl_wire::Unit> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(SecureEnclavePlatform);
  QNL_WIRE_VARIANT_EQUALITY(SecureEnclavePlatform);
};

struct SecureEnclaveInfo {
  bool available = false;
  SecureEnclavePlatform platform;
  friend bool operator==(const SecureEnclaveInfo&, const SecureEnclaveInfo&) = default;
};

// ---- hardware of each platform ----

struct LinuxHardwareInfo {
  std::optional<std::string> board_serial;
  std::optional<std::string> board_name;
  std::optional<std::string> board_vendor;
  std::optional<std::string> system_serial;
  std::optional<std::string> product_name;
  std::optional<std::string> bios_vendor;
  std::optional<std::string> bios_version;
  std::optional<std::string> bios_date;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const LinuxHardwareInfo&, const LinuxHardwareInfo&) = default;
};

struct WindowsHardwareInfo {
  std::optional<std::string> system_manufacturer;
  std::optional<std::string> system_model;
  std::optional<std::string> board_serial;
  std::optional<std::string> board_name;
  std::optional<std::string> board_vendor;
  std::optional<std::string> bios_serial;
  std::optional<std::string> bios_version;
  std::optional<std::string> bios_date;  // YYYY-MM-DD as the collector cuts it
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const WindowsHardwareInfo&, const WindowsHardwareInfo&) = default;
};

struct MacOsHardwareInfo {
  std::optional<std::string> model_identifier;
  std::optional<std::string> model_name;
  std::optional<std::string> model_number;
  std::optional<std::string> serial_number;
  std::optional<std::string> hardware_uuid;
  std::optional<std::string> provisioning_udid;
  std::optional<std::string> boot_rom_version;
  std::optional<std::string> os_loader_version;
  std::optional<MacOsChipType> chip;
  std::optional<std::uint32_t> total_cores;
  std::optional<std::uint32_t> performance_cores;
  std::optional<std::uint32_t> efficiency_cores;
  std::optional<ActivationLockStatus> activation_lock_status;
  std::optional<T2ChipInfo> t2_chip;
  std::optional<SecureEnclaveInfo> secure_enclave;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const MacOsHardwareInfo&, const MacOsHardwareInfo&) = default;
};

struct IosHardwareInfo {
  std::optional<std::string> model_identifier;
  std::optional<std::string> model_name;
  std::optional<IosArchitecture> architecture;
  std::optional<IosChipGeneration> chip_generation;
  std::optional<std::uint64_t> total_memory;
  std::optional<std::uint32_t> physical_cores;
  std::optional<std::uint32_t> logical_cores;
  std::optional<bool> secure_enclave_available;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const IosHardwareInfo&, const IosHardwareInfo&) = default;
};

// Linux, Windows, macOS, iOS, or Unknown (null). Every record needs only "collected_at", so on
// reading a map goes to the first form (in that order) that knows all of its keys, and only when
// none does to the first form that reads it: a record written by one form reads back as it.
struct HardwareInfo
    : qnl_wire::Enum<LinuxHardwareInfo, WindowsHardwareInfo, MacOsHardwareInfo, IosHardwareInfo, qnl_wire::Unit> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(HardwareInfo);
  QNL_WIRE_VARIANT_EQUALITY(HardwareInfo);
};

// ---- iOS device security ----

// The payloads of the signals that carry data (each has its own name in error texts). The path
// of a suspicious file or library is plain text; that of a symlink or of a sandbox read is a
// file-system path.
struct SuspiciousPath {
  std::string path;
  friend bool operator==(const SuspiciousPath&, const SuspiciousPath&) = default;
};
struct SuspiciousDylib {
  std::string path;
  friend bool operator==(const SuspiciousDylib&, const SuspiciousDylib&) = default;
};
struct SuspiciousSymlink {
  std::filesystem::path path;
  friend bool operator==(const SuspiciousSymlink&, const SuspiciousSymlink&) = default;
};
struct SandboxReadSucceeded {
  std::filesystem::path path;
  friend bool operator==(const SandboxReadSucceeded&, const SandboxReadSucceeded&) = default;
};
struct SuspiciousEnvironment {
  std::string name;  // the environment variable
  friend bool operator==(const SuspiciousEnvironment&, const SuspiciousEnvironment&) = default;
};

// {"type":"suspicious_path","path":"/Applications/Cydia.app"}, {"type":"fork_succeeded"}, ...
struct JailbreakSignal
    : qnl_wire::Enum<SuspiciousPath, qnl_wire::Unit, SuspiciousDylib, SuspiciousSymlink, SandboxReadSucceeded,
                     qnl_wire::Unit, qnl_wire::Unit, SuspiciousEnvironment, qnl_wire::Unit> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(JailbreakSignal);
  QNL_WIRE_VARIANT_EQUALITY(JailbreakSignal);
};

struct JailbreakDetection {
  bool detected = false;
  std::vector<JailbreakSignal> signals;  // always written, [] when none
  friend bool operator==(const JailbreakDetection&, const JailbreakDetection&) = default;
};

// "face_id_available", "touch_id_available", "not_enrolled", "not_available", {"error": text}.
struct BiometricStatus : qnl_wire::Enum<qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit, qnl_wire::Unit, std::string> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(BiometricStatus);
  QNL_WIRE_VARIANT_EQUALITY(BiometricStatus);
};

struct IosSystemSecurity {
  JailbreakDetection jailbreak_detection;
  std::optional<BiometricStatus> biometric_status;
  std::optional<bool> passcode_enabled;
  std::optional<bool> secure_enclave_available;
  std::optional<bool> code_signature_valid;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const IosSystemSecurity&, const IosSystemSecurity&) = default;
};

struct IosMdmEnrollmentInfo {
  bool enrolled = false;
  qnl_wire::UtcTimestamp collected_at;
  friend bool operator==(const IosMdmEnrollmentInfo&, const IosMdmEnrollmentInfo&) = default;
};

}  // namespace qnl_posture_evidence

// ---------------------------------------------------------------- wire tables

// Hand-made codecs: the open vocabularies, and the reading of `HardwareInfo` (its writing comes
// from the table below).
template <> struct qnl_wire::Codec<qnl_posture_evidence::WindowsEdition> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::AndroidVersion> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::IosArchitecture> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::IosChipGeneration> { static const TypeOps& ops(); };
template <> struct qnl_wire::Codec<qnl_posture_evidence::HardwareInfo> { static const TypeOps& ops(); };

// The codecs are built in os_hardware_records.cpp, not in each file that uses them.
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::AndroidInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::IosInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::UnknownOsIdentity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::OsIdentity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::host::OsInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ActivationLockStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::T2ChipInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SecureEnclaveAppleSilicon);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SecureEnclavePlatform);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SecureEnclaveInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LinuxHardwareInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::WindowsHardwareInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MacOsHardwareInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::IosHardwareInfo);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SuspiciousPath);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SuspiciousDylib);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SuspiciousSymlink);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SandboxReadSucceeded);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SuspiciousEnvironment);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::JailbreakSignal);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::JailbreakDetection);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::BiometricStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::IosSystemSecurity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::IosMdmEnrollmentInfo);

// ---- operating-system identity ----

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WindowsInfo> =
    qnl_wire::record<qnl_posture_evidence::WindowsInfo>(
        "WindowsInfo", qnl_wire::field<&qnl_posture_evidence::WindowsInfo::version>("version"),
        qnl_wire::field<&qnl_posture_evidence::WindowsInfo::edition>("edition"),
        qnl_wire::field<&qnl_posture_evidence::WindowsInfo::build_number>("build_number"),
        qnl_wire::field<&qnl_posture_evidence::WindowsInfo::update_version>("update_version"),
        qnl_wire::field<&qnl_posture_evidence::WindowsInfo::kernel_version>("kernel_version"),
        qnl_wire::field<&qnl_posture_evidence::WindowsInfo::display_version>("display_version"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::LinuxInfo> = qnl_wire::record<qnl_posture_evidence::LinuxInfo>(
    "LinuxInfo", qnl_wire::field<&qnl_posture_evidence::LinuxInfo::distro>("distro"),
    qnl_wire::field<&qnl_posture_evidence::LinuxInfo::version>("version"),
    qnl_wire::field<&qnl_posture_evidence::LinuxInfo::kernel_version>("kernel_version"),
    qnl_wire::field<&qnl_posture_evidence::LinuxInfo::codename>("codename"),
    qnl_wire::field<&qnl_posture_evidence::LinuxInfo::variant>("variant"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MacOsInfo> = qnl_wire::record<qnl_posture_evidence::MacOsInfo>(
    "MacOsInfo", qnl_wire::field<&qnl_posture_evidence::MacOsInfo::version>("version"),
    qnl_wire::field<&qnl_posture_evidence::MacOsInfo::semantic_version>("semantic_version"),
    qnl_wire::field<&qnl_posture_evidence::MacOsInfo::build>("build"),
    qnl_wire::field<&qnl_posture_evidence::MacOsInfo::darwin_version>("darwin_version"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::AndroidInfo> =
    qnl_wire::record<qnl_posture_evidence::AndroidInfo>(
        "AndroidInfo", qnl_wire::field<&qnl_posture_evidence::AndroidInfo::version>("version"),
        qnl_wire::field<&qnl_posture_evidence::AndroidInfo::api_level>("api_level"),
        qnl_wire::field<&qnl_posture_evidence::AndroidInfo::semantic_version>("semantic_version"),
        qnl_wire::field<&qnl_posture_evidence::AndroidInfo::security_patch>("security_patch"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::IosInfo> = qnl_wire::record<qnl_posture_evidence::IosInfo>(
    "IosInfo", qnl_wire::field<&qnl_posture_evidence::IosInfo::version>("version"),
    qnl_wire::field<&qnl_posture_evidence::IosInfo::semantic_version>("semantic_version"),
    qnl_wire::field<&qnl_posture_evidence::IosInfo::build>("build"),
    qnl_wire::field<&qnl_posture_evidence::IosInfo::is_ipad>("is_ipad"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::UnknownOsIdentity> =
    qnl_wire::struct_variant<qnl_posture_evidence::UnknownOsIdentity>(
        "OsIdentity::Unknown", qnl_wire::field<&qnl_posture_evidence::UnknownOsIdentity::name>("name"),
        qnl_wire::field<&qnl_posture_evidence::UnknownOsIdentity::version>("version"),
        qnl_wire::field<&qnl_posture_evidence::UnknownOsIdentity::kernel>("kernel"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::OsIdentity> =
    qnl_wire::untagged_enum<qnl_posture_evidence::OsIdentity>("OsIdentity");

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::host::OsInfo> =
    qnl_wire::record<qnl_posture_evidence::host::OsInfo>(
        "OsInfo", qnl_wire::field<&qnl_posture_evidence::host::OsInfo::platform>("platform"),
        qnl_wire::field<&qnl_posture_evidence::host::OsInfo::identity>("identity"),
        qnl_wire::field<&qnl_posture_evidence::host::OsInfo::hostname>("hostname"),
        qnl_wire::field<&qnl_posture_evidence::host::OsInfo::total_memory>("total_memory"),
        qnl_wire::field<&qnl_posture_evidence::host::OsInfo::uptime_secs>("uptime_secs"),
        qnl_wire::field<&qnl_posture_evidence::host::OsInfo::virtualization>("virtualization").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::host::OsInfo::collected_at>("collected_at"));

// ---- Apple security chips ----

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::ActivationLockStatus> =
    qnl_wire::unit_enum<qnl_posture_evidence::ActivationLockStatus>("ActivationLockStatus", "enabled", "disabled",
                                                                    "unknown");

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::T2ChipInfo> = qnl_wire::record<qnl_posture_evidence::T2ChipInfo>(
    "T2ChipInfo", qnl_wire::field<&qnl_posture_evidence::T2ChipInfo::model_name>("model_name").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::T2ChipInfo::firmware_build>("firmware_build").omit_if_absent(),
    qnl_wire::field<&qnl_posture_evidence::T2ChipInfo::board_id>("board_id").omit_if_absent());

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SecureEnclaveAppleSilicon> =
    qnl_wire::struct_variant<qnl_posture_evidence::SecureEnclaveAppleSilicon>(
        "SecureEnclavePlatform::AppleSilicon",
        qnl_wire::field<&qnl_posture_evidence::SecureEnclaveAppleSilicon::generation>("generation"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SecureEnclavePlatform> =
    qnl_wire::internal_enum<qnl_posture_evidence::SecureEnclavePlatform>("SecureEnclavePlatform", "type",
                                                                         "apple_silicon", "t2_chip", "not_present");

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SecureEnclaveInfo> =
    qnl_wire::record<qnl_posture_evidence::SecureEnclaveInfo>(
        "SecureEnclaveInfo", qnl_wire::field<&qnl_posture_evidence::SecureEnclaveInfo::available>("available"),
        qnl_wire::field<&qnl_posture_evidence::SecureEnclaveInfo::platform>("platform"));

// ---- hardware of each platform ----

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::LinuxHardwareInfo> =
    qnl_wire::record<qnl_posture_evidence::LinuxHardwareInfo>(
        "LinuxHardwareInfo",
        qnl_wire::field<&qnl_posture_evidence::LinuxHardwareInfo::board_serial>("board_serial").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxHardwareInfo::board_name>("board_name").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxHardwareInfo::board_vendor>("board_vendor").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxHardwareInfo::system_serial>("system_serial").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxHardwareInfo::product_name>("product_name").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxHardwareInfo::bios_vendor>("bios_vendor").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxHardwareInfo::bios_version>("bios_version").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxHardwareInfo::bios_date>("bios_date").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::LinuxHardwareInfo::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::WindowsHardwareInfo> =
    qnl_wire::record<qnl_posture_evidence::WindowsHardwareInfo>(
        "WindowsHardwareInfo",
        qnl_wire::field<&qnl_posture_evidence::WindowsHardwareInfo::system_manufacturer>("system_manufacturer")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsHardwareInfo::system_model>("system_model").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsHardwareInfo::board_serial>("board_serial").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsHardwareInfo::board_name>("board_name").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsHardwareInfo::board_vendor>("board_vendor").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsHardwareInfo::bios_serial>("bios_serial").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsHardwareInfo::bios_version>("bios_version").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsHardwareInfo::bios_date>("bios_date").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::WindowsHardwareInfo::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::MacOsHardwareInfo> =
    qnl_wire::record<qnl_posture_evidence::MacOsHardwareInfo>(
        "MacOsHardwareInfo",
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::model_identifier>("model_identifier").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::model_name>("model_name").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::model_number>("model_number").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::serial_number>("serial_number").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::hardware_uuid>("hardware_uuid").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::provisioning_udid>("provisioning_udid")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::boot_rom_version>("boot_rom_version").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::os_loader_version>("os_loader_version")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::chip>("chip").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::total_cores>("total_cores").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::performance_cores>("performance_cores")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::efficiency_cores>("efficiency_cores").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::activation_lock_status>("activation_lock_status")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::t2_chip>("t2_chip").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::secure_enclave>("secure_enclave").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::MacOsHardwareInfo::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::IosHardwareInfo> =
    qnl_wire::record<qnl_posture_evidence::IosHardwareInfo>(
        "IosHardwareInfo",
        qnl_wire::field<&qnl_posture_evidence::IosHardwareInfo::model_identifier>("model_identifier").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosHardwareInfo::model_name>("model_name").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosHardwareInfo::architecture>("architecture").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosHardwareInfo::chip_generation>("chip_generation").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosHardwareInfo::total_memory>("total_memory").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosHardwareInfo::physical_cores>("physical_cores").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosHardwareInfo::logical_cores>("logical_cores").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosHardwareInfo::secure_enclave_available>("secure_enclave_available")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosHardwareInfo::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::HardwareInfo> =
    qnl_wire::untagged_enum<qnl_posture_evidence::HardwareInfo>("HardwareInfo");

// ---- iOS device security ----

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SuspiciousPath> =
    qnl_wire::struct_variant<qnl_posture_evidence::SuspiciousPath>(
        "JailbreakSignal::SuspiciousPath", qnl_wire::field<&qnl_posture_evidence::SuspiciousPath::path>("path"));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SuspiciousDylib> =
    qnl_wire::struct_variant<qnl_posture_evidence::SuspiciousDylib>(
        "JailbreakSignal::SuspiciousDylib", qnl_wire::field<&qnl_posture_evidence::SuspiciousDylib::path>("path"));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SuspiciousSymlink> =
    qnl_wire::struct_variant<qnl_posture_evidence::SuspiciousSymlink>(
        "JailbreakSignal::SuspiciousSymlink", qnl_wire::field<&qnl_posture_evidence::SuspiciousSymlink::path>("path"));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SandboxReadSucceeded> =
    qnl_wire::struct_variant<qnl_posture_evidence::SandboxReadSucceeded>(
        "JailbreakSignal::SandboxReadSucceeded",
        qnl_wire::field<&qnl_posture_evidence::SandboxReadSucceeded::path>("path"));
template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::SuspiciousEnvironment> =
    qnl_wire::struct_variant<qnl_posture_evidence::SuspiciousEnvironment>(
        "JailbreakSignal::SuspiciousEnvironment",
        qnl_wire::field<&qnl_posture_evidence::SuspiciousEnvironment::name>("name"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::JailbreakSignal> =
    qnl_wire::internal_enum<qnl_posture_evidence::JailbreakSignal>(
        "JailbreakSignal", "type", "suspicious_path", "fork_succeeded", "suspicious_dylib", "suspicious_symlink",
        "sandbox_read_succeeded", "sandbox_write_succeeded", "dyld_environment_detected", "suspicious_environment",
        "system_partition_writable");

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::JailbreakDetection> =
    qnl_wire::record<qnl_posture_evidence::JailbreakDetection>(
        "JailbreakDetection", qnl_wire::field<&qnl_posture_evidence::JailbreakDetection::detected>("detected"),
        qnl_wire::field<&qnl_posture_evidence::JailbreakDetection::signals>("signals"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::BiometricStatus> =
    qnl_wire::external_enum<qnl_posture_evidence::BiometricStatus>("BiometricStatus", "face_id_available",
                                                                   "touch_id_available", "not_enrolled",
                                                                   "not_available", "error");

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::IosSystemSecurity> =
    qnl_wire::record<qnl_posture_evidence::IosSystemSecurity>(
        "IosSystemSecurity",
        qnl_wire::field<&qnl_posture_evidence::IosSystemSecurity::jailbreak_detection>("jailbreak_detection"),
        qnl_wire::field<&qnl_posture_evidence::IosSystemSecurity::biometric_status>("biometric_status").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosSystemSecurity::passcode_enabled>("passcode_enabled").omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosSystemSecurity::secure_enclave_available>("secure_enclave_available")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosSystemSecurity::code_signature_valid>("code_signature_valid")
            .omit_if_absent(),
        qnl_wire::field<&qnl_posture_evidence::IosSystemSecurity::collected_at>("collected_at"));

template <>
inline constexpr auto qnl_wire::schema<qnl_posture_evidence::IosMdmEnrollmentInfo> =
    qnl_wire::record<qnl_posture_evidence::IosMdmEnrollmentInfo>(
        "IosMdmEnrollmentInfo", qnl_wire::field<&qnl_posture_evidence::IosMdmEnrollmentInfo::enrolled>("enrolled"),
        qnl_wire::field<&qnl_posture_evidence::IosMdmEnrollmentInfo::collected_at>("collected_at"));
