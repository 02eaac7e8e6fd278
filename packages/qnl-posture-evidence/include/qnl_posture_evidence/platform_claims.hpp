#pragma once
// The evidence whose record depends on the platform it was collected on: antivirus, early-launch
// anti-malware, driver signatures and the driver signing policy, MDM enrollment, system and
// process security, volume encryption, installed services, application notarization and the
// local, logged-in and domain user lists. Each is a union of the platforms' records, written as
// {"platform": <name>, "data": <record>} ("platform" first) and read in either key order, from the
// two-element array form, and from buffered values. The order of the platforms differs between
// unions and is part of each one's wire form (it orders the names of the unknown-variant text and
// gives the indexes the array form accepts):
//
//   SystemSecurity s(std::in_place_index<3>, IosSystemSecurity{...});
//   qnl_wire::to_json(s);   // {"platform":"ios","data":{...}}
//
// `Firewall` (firewall_records.hpp) and `GpuInfoClaim` (host_config_records.hpp) are unions of
// the same kind declared beside their records. The codecs are built in platform_claims.cpp.

#include "qnl_posture_evidence/linux_records.hpp"
#include "qnl_posture_evidence/macos_security_records.hpp"
#include "qnl_posture_evidence/macos_system_records.hpp"
#include "qnl_posture_evidence/os_hardware_records.hpp"
#include "qnl_posture_evidence/process_file_records.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"
#include "qnl_posture_evidence/windows_protection_records.hpp"
#include "qnl_wire/codec_in_source.hpp"

namespace qnl_posture_evidence {

// windows, linux, mac_os
struct Antivirus : qnl_wire::Enum<WindowsAntivirus, LinuxAntivirus, MacOsAntivirus> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(Antivirus);
  QNL_WIRE_VARIANT_EQUALITY(Antivirus);
};
// windows
struct ElamStatus : qnl_wire::Enum<ElamInfo> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(ElamStatus);
  QNL_WIRE_VARIANT_EQUALITY(ElamStatus);
};
// windows
struct DriverSigning : qnl_wire::Enum<DriverSigningPolicy> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(DriverSigning);
  QNL_WIRE_VARIANT_EQUALITY(DriverSigning);
};
// windows
struct DriverSignature : qnl_wire::Enum<DriverSignatureInfo> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(DriverSignature);
  QNL_WIRE_VARIANT_EQUALITY(DriverSignature);
};
// windows
struct DomainUsers : qnl_wire::Enum<WindowsDomainUsers> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(DomainUsers);
  QNL_WIRE_VARIANT_EQUALITY(DomainUsers);
};
// windows, mac_os, linux, ios
struct MdmEnrollment : qnl_wire::Enum<WindowsMdmInfo, MdmEnrollmentInfo, LinuxMdmInfo, IosMdmEnrollmentInfo> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(MdmEnrollment);
  QNL_WIRE_VARIANT_EQUALITY(MdmEnrollment);
};
// linux, windows, mac_os, ios
struct SystemSecurity
    : qnl_wire::Enum<LinuxSystemSecurity, WindowsSystemSecurity, MacOsSystemSecurity, IosSystemSecurity> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(SystemSecurity);
  QNL_WIRE_VARIANT_EQUALITY(SystemSecurity);
};
// linux, windows, mac_os
struct ProcessSecurity : qnl_wire::Enum<LinuxProcessSecurity, WindowsProcessSecurity, MacOsProcessSecurity> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(ProcessSecurity);
  QNL_WIRE_VARIANT_EQUALITY(ProcessSecurity);
};
// linux, windows, mac_os
struct VolumeEncryption : qnl_wire::Enum<LinuxVolumeEncryptionSummary, BitLockerSummary, FileVaultSummary> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(VolumeEncryption);
  QNL_WIRE_VARIANT_EQUALITY(VolumeEncryption);
};
// linux, mac_os (no Windows form)
struct InstalledServices : qnl_wire::Enum<LinuxInstalledServices, MacOsInstalledServices> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(InstalledServices);
  QNL_WIRE_VARIANT_EQUALITY(InstalledServices);
};
// linux, windows, mac_os
struct ApplicationNotarization
    : qnl_wire::Enum<LinuxApplicationNotarization, WindowsApplicationNotarization, ApplicationNotarizationSummary> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(ApplicationNotarization);
  QNL_WIRE_VARIANT_EQUALITY(ApplicationNotarization);
};
// windows, linux, mac_os
struct LocalUsers : qnl_wire::Enum<WindowsLocalUsers, LinuxLocalUsers, MacOsLocalUsers> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(LocalUsers);
  QNL_WIRE_VARIANT_EQUALITY(LocalUsers);
};
// windows, linux, mac_os
struct LoggedInUsers : qnl_wire::Enum<WindowsLoggedInUsers, LinuxLoggedInUsers, MacOsLoggedInUsers> {
  using Enum::Enum;
  QNL_WIRE_VARIANT_MEMBERS(LoggedInUsers);
  QNL_WIRE_VARIANT_EQUALITY(LoggedInUsers);
};

}  // namespace qnl_posture_evidence

QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::Antivirus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ElamStatus);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DriverSigning);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DriverSignature);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::DomainUsers);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::MdmEnrollment);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::SystemSecurity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ProcessSecurity);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::VolumeEncryption);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::InstalledServices);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::ApplicationNotarization);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LocalUsers);
QNL_WIRE_CODEC_IN_SOURCE(qnl_posture_evidence::LoggedInUsers);

#define QNL_PE_PLATFORM_UNION(T, ...)                                         \
  template <>                                                                 \
  inline constexpr auto qnl_wire::schema<qnl_posture_evidence::T> =           \
      qnl_wire::adjacent_enum<qnl_posture_evidence::T>(#T, "platform", "data", __VA_ARGS__)

QNL_PE_PLATFORM_UNION(Antivirus, "windows", "linux", "mac_os");
QNL_PE_PLATFORM_UNION(ElamStatus, "windows");
QNL_PE_PLATFORM_UNION(DriverSigning, "windows");
QNL_PE_PLATFORM_UNION(DriverSignature, "windows");
QNL_PE_PLATFORM_UNION(DomainUsers, "windows");
QNL_PE_PLATFORM_UNION(MdmEnrollment, "windows", "mac_os", "linux", "ios");
QNL_PE_PLATFORM_UNION(SystemSecurity, "linux", "windows", "mac_os", "ios");
QNL_PE_PLATFORM_UNION(ProcessSecurity, "linux", "windows", "mac_os");
QNL_PE_PLATFORM_UNION(VolumeEncryption, "linux", "windows", "mac_os");
QNL_PE_PLATFORM_UNION(InstalledServices, "linux", "mac_os");
QNL_PE_PLATFORM_UNION(ApplicationNotarization, "linux", "windows", "mac_os");
QNL_PE_PLATFORM_UNION(LocalUsers, "windows", "linux", "mac_os");
QNL_PE_PLATFORM_UNION(LoggedInUsers, "windows", "linux", "mac_os");

#undef QNL_PE_PLATFORM_UNION
