#pragma once
// The out-parameters of the Win32_EncryptableVolume methods the BitLocker collector calls, each
// declared once as a WMI row (wmi_row.hpp): `ReturnValue` first (required), then the method's one
// result (absent when null or empty). A record is read only through `read_method_output`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qnl_hostinfo/wmi_row.hpp"
#include "qnl_hostinfo/wmi_row_records.hpp"

namespace qnl_hostinfo {

struct GetLockStatusOutput {
  std::uint32_t ReturnValue = 0;
  OptU32 LockStatus;
};
struct GetConversionStatusOutput {
  std::uint32_t ReturnValue = 0;
  OptU32 EncryptionPercentage;
};
struct GetKeyProtectorsOutput {
  std::uint32_t ReturnValue = 0;
  std::optional<std::vector<std::string>> VolumeKeyProtectorID;
};
struct GetKeyProtectorTypeOutput {
  std::uint32_t ReturnValue = 0;
  OptU32 KeyProtectorType;
};
struct GetAdBackupInfoOutput {
  std::uint32_t ReturnValue = 0;
};
struct GetHardwareEncryptionStatusOutput {
  std::uint32_t ReturnValue = 0;
  OptU32 HardwareEncryptionStatus;
};

// The out-parameters object of a method call (nothing when the call returned none) read into
// `T`: "invalid type: unit value, expected struct T" for none, else the row reading's first
// failure (a property the object lacks: "HRESULT Call failed with: 0x80041002").
template <class T>
std::expected<T, WmiQueryError> read_method_output(const std::optional<qnl_platform::WmiRow>& object);

}  // namespace qnl_hostinfo

#define QNL_BITLOCKER_OUT(T, ...)                                                                                      \
  template <>                                                                                                          \
  inline constexpr auto qnl_hostinfo::wmi_schema<qnl_hostinfo::T> =                                                    \
      qnl_hostinfo::wmi_row<qnl_hostinfo::T>(#T, qnl_hostinfo::kVolumeEncryptionNamespace,                             \
                                             qnl_hostinfo::wmi_prop<&qnl_hostinfo::T::ReturnValue>("ReturnValue")     \
                                                 __VA_OPT__(, ) __VA_ARGS__)
#define QNL_BITLOCKER_PROP(T, name) qnl_hostinfo::wmi_prop<&qnl_hostinfo::T::name>(#name)

QNL_BITLOCKER_OUT(GetLockStatusOutput, QNL_BITLOCKER_PROP(GetLockStatusOutput, LockStatus));
QNL_BITLOCKER_OUT(GetConversionStatusOutput, QNL_BITLOCKER_PROP(GetConversionStatusOutput, EncryptionPercentage));
QNL_BITLOCKER_OUT(GetKeyProtectorsOutput, QNL_BITLOCKER_PROP(GetKeyProtectorsOutput, VolumeKeyProtectorID));
QNL_BITLOCKER_OUT(GetKeyProtectorTypeOutput, QNL_BITLOCKER_PROP(GetKeyProtectorTypeOutput, KeyProtectorType));
QNL_BITLOCKER_OUT(GetAdBackupInfoOutput);
QNL_BITLOCKER_OUT(GetHardwareEncryptionStatusOutput,
                  QNL_BITLOCKER_PROP(GetHardwareEncryptionStatusOutput, HardwareEncryptionStatus));

#undef QNL_BITLOCKER_PROP
#undef QNL_BITLOCKER_OUT

namespace qnl_hostinfo {

template <class T>
std::expected<T, WmiQueryError> read_method_output(const std::optional<qnl_platform::WmiRow>& object) {
  if (!object)
    return std::unexpected(
        WmiQueryError::message("invalid type: unit value, expected struct " + std::string(wmi_schema<T>.record)));
  return read_wmi_row<T>(*object);
}

}  // namespace qnl_hostinfo
