#pragma once
// The WMI rows the Windows collectors read, each declared once (wmi_row.hpp): its class, its
// namespace, its properties in reading (and SELECT) order and their field types. Fields are named
// exactly as their properties.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qnl_hostinfo/wmi_row.hpp"

namespace qnl_hostinfo {

inline constexpr std::string_view kCimv2 = "ROOT\\CIMV2";
inline constexpr std::string_view kStandardCimv2 = "ROOT\\StandardCimv2";
inline constexpr std::string_view kDeviceGuardNamespace = "ROOT\\Microsoft\\Windows\\DeviceGuard";
// The code-integrity readers write the same namespace with "root" in lower case.
inline constexpr std::string_view kDeviceGuardNamespaceLower = "root\\Microsoft\\Windows\\DeviceGuard";
inline constexpr std::string_view kDefenderNamespace = "root\\Microsoft\\Windows\\Defender";
inline constexpr std::string_view kVolumeEncryptionNamespace = "ROOT\\CIMV2\\Security\\MicrosoftVolumeEncryption";

using OptText = std::optional<std::string>;
using OptU32 = std::optional<std::uint32_t>;
using OptU16 = std::optional<std::uint16_t>;
using OptBool = std::optional<bool>;

// ---- hardware and identity
struct Win32_Processor {
  OptText Name;
  OptU32 NumberOfCores;
  OptU32 NumberOfLogicalProcessors;
};
struct Win32_ComputerSystem {
  bool PartOfDomain = false;  // the one required property
  OptText Domain;
  OptText Manufacturer;
  OptText Model;
};
struct Win32_BaseBoard {
  OptText SerialNumber;
  OptText Product;
  OptText Manufacturer;
};
struct Win32_BIOS {
  OptText SerialNumber;
  OptText Version;
  OptText ReleaseDate;  // the CIM date-time text, not parsed here
};

// ---- graphics
struct Win32_VideoController {
  OptText Name;
  OptU32 AdapterRAM;
  OptText PNPDeviceID;
  OptText DriverVersion;
  OptText DriverDate;  // CIM date-time text
  OptText Status;
};
struct Win32_PnPSignedDriver {
  OptText DeviceID;
  OptBool IsSigned;
  OptText Signer;
};

// ---- BitLocker
struct Win32_EncryptableVolume {
  OptText DeviceID;
  OptText DriveLetter;
  OptU32 VolumeType;
  OptU32 EncryptionMethod;
  OptU32 ConversionStatus;
  OptU32 ProtectionStatus;
};

// ---- Device Guard and code integrity
struct Win32_DeviceGuard {
  OptU32 VirtualizationBasedSecurityStatus;
  std::optional<std::vector<std::uint32_t>> SecurityServicesRunning;
};
struct DeviceGuard {
  OptU32 UserModeCodeIntegrityPolicyEnforcementStatus;
};
struct DeviceGuardCiPolicy {
  OptU32 CodeIntegrityPolicyEnforcementStatus;
};

// ---- firewall
struct MSFT_NetFirewallProfile {
  OptText Name;
  OptU16 Enabled;
  OptU16 DefaultInboundAction;
  OptU16 DefaultOutboundAction;
};
struct WmiFirewallRule {
  OptText InstanceID;
  OptText ElementName;
  OptText DisplayName;
  OptU16 Enabled;  // the class's enumeration value, not a boolean
  OptU16 Direction;
  OptU16 Action;
  OptU32 Profiles;  // a uint16 held in 32 bits
};
struct WmiPortFilter {
  OptText InstanceID;
  OptText Protocol;
  std::optional<std::vector<std::string>> LocalPort;
  std::optional<std::vector<std::string>> RemotePort;
};
struct WmiAddressFilter {
  OptText InstanceID;
  std::optional<std::vector<std::string>> LocalAddress;
  std::optional<std::vector<std::string>> RemoteAddress;
};

// ---- Defender
struct MSFT_MpPreference {
  OptBool DisableTamperProtection;
};
struct MSFT_MpComputerStatus {
  OptBool AntivirusEnabled;
  OptText AntivirusSignatureVersion;
  OptU32 AntivirusSignatureAge;
  OptText AntivirusSignatureLastUpdated;  // CIM date-time text
  OptBool RealtimeProtectionEnabled;
  OptBool BehaviorMonitorEnabled;
  OptBool IoavProtectionEnabled;
  OptBool OnAccessProtectionEnabled;
  OptBool AMServiceEnabled;
  OptBool NISEnabled;
  OptText FullScanEndTime;   // CIM date-time text
  OptText QuickScanEndTime;  // CIM date-time text
};

// ---- accounts (read with the texts of the user collection)
struct Win32UserAccountRow {
  std::string Name;
  std::string SID;
  std::string Domain;
  bool LocalAccount = false;
  bool Disabled = false;
  bool Lockout = false;
  bool PasswordChangeable = false;
  bool PasswordExpires = false;
  bool PasswordRequired = false;
  std::uint32_t AccountType = 0;
  OptText Description;
};
struct Win32GroupUserRow {
  std::string GroupComponent;  // the group's reference, as WMI writes it
};
struct Win32UserProfileRow {
  std::string SID;
};

}  // namespace qnl_hostinfo

#define QNL_WMI_ROW(T, ...) \
  template <>               \
  inline constexpr auto qnl_hostinfo::wmi_schema<qnl_hostinfo::T> = qnl_hostinfo::wmi_row<qnl_hostinfo::T>(__VA_ARGS__)
#define QNL_WMI_PROP(T, name) qnl_hostinfo::wmi_prop<&qnl_hostinfo::T::name>(#name)

QNL_WMI_ROW(Win32_Processor, "Win32_Processor", qnl_hostinfo::kCimv2, QNL_WMI_PROP(Win32_Processor, Name),
            QNL_WMI_PROP(Win32_Processor, NumberOfCores), QNL_WMI_PROP(Win32_Processor, NumberOfLogicalProcessors));
QNL_WMI_ROW(Win32_ComputerSystem, "Win32_ComputerSystem", qnl_hostinfo::kCimv2,
            QNL_WMI_PROP(Win32_ComputerSystem, PartOfDomain), QNL_WMI_PROP(Win32_ComputerSystem, Domain),
            QNL_WMI_PROP(Win32_ComputerSystem, Manufacturer), QNL_WMI_PROP(Win32_ComputerSystem, Model));
QNL_WMI_ROW(Win32_BaseBoard, "Win32_BaseBoard", qnl_hostinfo::kCimv2, QNL_WMI_PROP(Win32_BaseBoard, SerialNumber),
            QNL_WMI_PROP(Win32_BaseBoard, Product), QNL_WMI_PROP(Win32_BaseBoard, Manufacturer));
QNL_WMI_ROW(Win32_BIOS, "Win32_BIOS", qnl_hostinfo::kCimv2, QNL_WMI_PROP(Win32_BIOS, SerialNumber),
            QNL_WMI_PROP(Win32_BIOS, Version), QNL_WMI_PROP(Win32_BIOS, ReleaseDate));
QNL_WMI_ROW(Win32_VideoController, "Win32_VideoController", qnl_hostinfo::kCimv2,
            QNL_WMI_PROP(Win32_VideoController, Name), QNL_WMI_PROP(Win32_VideoController, AdapterRAM),
            QNL_WMI_PROP(Win32_VideoController, PNPDeviceID), QNL_WMI_PROP(Win32_VideoController, DriverVersion),
            QNL_WMI_PROP(Win32_VideoController, DriverDate), QNL_WMI_PROP(Win32_VideoController, Status));
QNL_WMI_ROW(Win32_PnPSignedDriver, "Win32_PnPSignedDriver", qnl_hostinfo::kCimv2,
            QNL_WMI_PROP(Win32_PnPSignedDriver, DeviceID), QNL_WMI_PROP(Win32_PnPSignedDriver, IsSigned),
            QNL_WMI_PROP(Win32_PnPSignedDriver, Signer))
    .reads("Win32_PnPSignedDriver",
           "SELECT DeviceID, IsSigned, Signer FROM Win32_PnPSignedDriver WHERE DeviceClass='Display'");
QNL_WMI_ROW(Win32_EncryptableVolume, "Win32_EncryptableVolume", qnl_hostinfo::kVolumeEncryptionNamespace,
            QNL_WMI_PROP(Win32_EncryptableVolume, DeviceID), QNL_WMI_PROP(Win32_EncryptableVolume, DriveLetter),
            QNL_WMI_PROP(Win32_EncryptableVolume, VolumeType), QNL_WMI_PROP(Win32_EncryptableVolume, EncryptionMethod),
            QNL_WMI_PROP(Win32_EncryptableVolume, ConversionStatus),
            QNL_WMI_PROP(Win32_EncryptableVolume, ProtectionStatus));
QNL_WMI_ROW(Win32_DeviceGuard, "Win32_DeviceGuard", qnl_hostinfo::kDeviceGuardNamespace,
            QNL_WMI_PROP(Win32_DeviceGuard, VirtualizationBasedSecurityStatus),
            QNL_WMI_PROP(Win32_DeviceGuard, SecurityServicesRunning));
QNL_WMI_ROW(DeviceGuard, "DeviceGuard", qnl_hostinfo::kDeviceGuardNamespaceLower,
            QNL_WMI_PROP(DeviceGuard, UserModeCodeIntegrityPolicyEnforcementStatus))
    .reads("Win32_DeviceGuard", "SELECT UserModeCodeIntegrityPolicyEnforcementStatus FROM Win32_DeviceGuard");
QNL_WMI_ROW(DeviceGuardCiPolicy, "DeviceGuardCiPolicy", qnl_hostinfo::kDeviceGuardNamespaceLower,
            QNL_WMI_PROP(DeviceGuardCiPolicy, CodeIntegrityPolicyEnforcementStatus))
    .reads("Win32_DeviceGuard", "SELECT CodeIntegrityPolicyEnforcementStatus FROM Win32_DeviceGuard");
QNL_WMI_ROW(MSFT_NetFirewallProfile, "MSFT_NetFirewallProfile", qnl_hostinfo::kStandardCimv2,
            QNL_WMI_PROP(MSFT_NetFirewallProfile, Name), QNL_WMI_PROP(MSFT_NetFirewallProfile, Enabled),
            QNL_WMI_PROP(MSFT_NetFirewallProfile, DefaultInboundAction),
            QNL_WMI_PROP(MSFT_NetFirewallProfile, DefaultOutboundAction));
QNL_WMI_ROW(WmiFirewallRule, "WmiFirewallRule", qnl_hostinfo::kStandardCimv2, QNL_WMI_PROP(WmiFirewallRule, InstanceID),
            QNL_WMI_PROP(WmiFirewallRule, ElementName), QNL_WMI_PROP(WmiFirewallRule, DisplayName),
            QNL_WMI_PROP(WmiFirewallRule, Enabled), QNL_WMI_PROP(WmiFirewallRule, Direction),
            QNL_WMI_PROP(WmiFirewallRule, Action), QNL_WMI_PROP(WmiFirewallRule, Profiles))
    .reads("MSFT_NetFirewallRule",
           "SELECT InstanceID, ElementName, DisplayName, Enabled, Direction, Action, Profiles FROM MSFT_NetFirewallRule");
QNL_WMI_ROW(WmiPortFilter, "WmiPortFilter", qnl_hostinfo::kStandardCimv2, QNL_WMI_PROP(WmiPortFilter, InstanceID),
            QNL_WMI_PROP(WmiPortFilter, Protocol), QNL_WMI_PROP(WmiPortFilter, LocalPort),
            QNL_WMI_PROP(WmiPortFilter, RemotePort))
    .reads("MSFT_NetProtocolPortFilter",
           "SELECT InstanceID, Protocol, LocalPort, RemotePort FROM MSFT_NetProtocolPortFilter");
QNL_WMI_ROW(WmiAddressFilter, "WmiAddressFilter", qnl_hostinfo::kStandardCimv2,
            QNL_WMI_PROP(WmiAddressFilter, InstanceID), QNL_WMI_PROP(WmiAddressFilter, LocalAddress),
            QNL_WMI_PROP(WmiAddressFilter, RemoteAddress))
    .reads("MSFT_NetAddressFilter", "SELECT InstanceID, LocalAddress, RemoteAddress FROM MSFT_NetAddressFilter");
QNL_WMI_ROW(MSFT_MpPreference, "MSFT_MpPreference", qnl_hostinfo::kDefenderNamespace,
            QNL_WMI_PROP(MSFT_MpPreference, DisableTamperProtection));
QNL_WMI_ROW(MSFT_MpComputerStatus, "MSFT_MpComputerStatus", qnl_hostinfo::kDefenderNamespace,
            QNL_WMI_PROP(MSFT_MpComputerStatus, AntivirusEnabled),
            QNL_WMI_PROP(MSFT_MpComputerStatus, AntivirusSignatureVersion),
            QNL_WMI_PROP(MSFT_MpComputerStatus, AntivirusSignatureAge),
            QNL_WMI_PROP(MSFT_MpComputerStatus, AntivirusSignatureLastUpdated),
            QNL_WMI_PROP(MSFT_MpComputerStatus, RealtimeProtectionEnabled),
            QNL_WMI_PROP(MSFT_MpComputerStatus, BehaviorMonitorEnabled),
            QNL_WMI_PROP(MSFT_MpComputerStatus, IoavProtectionEnabled),
            QNL_WMI_PROP(MSFT_MpComputerStatus, OnAccessProtectionEnabled),
            QNL_WMI_PROP(MSFT_MpComputerStatus, AMServiceEnabled), QNL_WMI_PROP(MSFT_MpComputerStatus, NISEnabled),
            QNL_WMI_PROP(MSFT_MpComputerStatus, FullScanEndTime), QNL_WMI_PROP(MSFT_MpComputerStatus, QuickScanEndTime));
// The user collection supplies the texts of these three; they name their class for the record.
QNL_WMI_ROW(Win32UserAccountRow, "Win32UserAccountRow", qnl_hostinfo::kCimv2,
            QNL_WMI_PROP(Win32UserAccountRow, Name), QNL_WMI_PROP(Win32UserAccountRow, SID),
            QNL_WMI_PROP(Win32UserAccountRow, Domain), QNL_WMI_PROP(Win32UserAccountRow, LocalAccount),
            QNL_WMI_PROP(Win32UserAccountRow, Disabled), QNL_WMI_PROP(Win32UserAccountRow, Lockout),
            QNL_WMI_PROP(Win32UserAccountRow, PasswordChangeable), QNL_WMI_PROP(Win32UserAccountRow, PasswordExpires),
            QNL_WMI_PROP(Win32UserAccountRow, PasswordRequired), QNL_WMI_PROP(Win32UserAccountRow, AccountType),
            QNL_WMI_PROP(Win32UserAccountRow, Description))
    .reads("Win32_UserAccount", "");
QNL_WMI_ROW(Win32GroupUserRow, "Win32GroupUserRow", qnl_hostinfo::kCimv2,
            QNL_WMI_PROP(Win32GroupUserRow, GroupComponent))
    .reads("Win32_GroupUser", "");
QNL_WMI_ROW(Win32UserProfileRow, "Win32UserProfileRow", qnl_hostinfo::kCimv2, QNL_WMI_PROP(Win32UserProfileRow, SID))
    .reads("Win32_UserProfile", "");

#undef QNL_WMI_PROP
#undef QNL_WMI_ROW
