// The methods of Win32_EncryptableVolume asked of one volume, and the two steps that add what the
// boot log proves.

#include <algorithm>

#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_bitlocker.hpp"
#include "qnl_platform/cim.hpp"
#include "qnl_platform/utf16.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_bitlocker";

template <class T>
std::expected<T, WmiQueryError> call(qnl_platform::WmiConnection& connection, std::string_view path,
                                     std::u16string_view method, const qnl_platform::WmiRow& in = {}) {
  auto out = call_volume_method(connection, path, method, in);
  if (!out) return std::unexpected(std::move(out.error()));
  return read_method_output<T>(*out);
}

qnl_platform::WmiRow protector_id_input(const std::string& id) {
  return {{u"VolumeKeyProtectorID", qnl_platform::CimValue{qnl_platform::cim::kString, qnl_platform::utf8_to_utf16(id)}}};
}

bool is_tpm_bound(pe::KeyProtectorType k) {
  using K = pe::KeyProtectorType;
  return k == K::Tpm || k == K::TpmAndPin || k == K::TpmAndStartupKey || k == K::TpmAndPinAndStartupKey ||
         k == K::TpmCertificate;
}

}  // namespace

std::expected<WmiSession, HostCollectorError> connect_bitlocker_namespace(qnl_platform::Wmi& wmi) {
  // The packet-privacy proxy blanket has no counterpart on these machines: the connection is all.
  return wmi_connect_namespace_checked(wmi, kVolumeEncryptionNamespace);
}

std::string encryptable_volume_path(std::string_view device_id) {
  std::string out = "Win32_EncryptableVolume.DeviceID=\"";
  for (char c : device_id) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::expected<std::optional<qnl_platform::WmiRow>, WmiQueryError> call_volume_method(
    qnl_platform::WmiConnection& connection, std::string_view object_path, std::u16string_view method,
    const qnl_platform::WmiRow& in) {
  qnl_platform::WmiRow out;
  std::u16string path = qnl_platform::utf8_to_utf16(object_path);
  qnl_platform::win32::HResult hr = connection.exec_method(path, method, in, &out);
  if (hr < 0) return std::unexpected(WmiQueryError::hresult(hr));
  if (out.empty()) return std::optional<qnl_platform::WmiRow>{};
  return std::optional<qnl_platform::WmiRow>(std::move(out));
}

pe::KeyProtectorType map_key_protector_type(std::uint32_t raw) {
  using K = pe::KeyProtectorType;
  switch (raw) {
    case 1: return K::Tpm;
    case 2: return K::ExternalKey;
    case 3: return K::NumericalPassword;
    case 4: return K::TpmAndPin;
    case 5: return K::TpmAndStartupKey;
    case 6: return K::TpmAndPinAndStartupKey;
    case 7: return K::PublicKey;
    case 8: return K::Passphrase;
    case 9: return K::TpmCertificate;
    case 10: return K::CryptoApiNextGen;
    default: return K::Unknown;
  }
}

std::optional<std::uint8_t> query_encryption_percentage(qnl_platform::WmiConnection& connection,
                                                        std::string_view object_path, std::string_view drive) {
  auto out = call<GetConversionStatusOutput>(connection, object_path, u"GetConversionStatus");
  if (!out) {
    TLOG_WARN(kTarget, "GetConversionStatus failed", log::error(out.error().message()), log::field("drive", drive));
    return std::nullopt;
  }
  if (out->ReturnValue != 0) {
    TLOG_WARN(kTarget, "GetConversionStatus returned non-zero", log::field("return_value", out->ReturnValue),
              log::field("drive", drive));
    return std::nullopt;
  }
  if (!out->EncryptionPercentage) return std::nullopt;
  return static_cast<std::uint8_t>(std::min<std::uint32_t>(*out->EncryptionPercentage, 100));
}

bool query_lock_status(qnl_platform::WmiConnection& connection, std::string_view object_path, std::string_view drive) {
  auto out = call<GetLockStatusOutput>(connection, object_path, u"GetLockStatus");
  if (!out) {
    TLOG_DEBUG(kTarget, "GetLockStatus failed, defaulting to Unlocked", log::field("drive", drive),
               log::error(out.error().message()));
    return false;
  }
  if (out->ReturnValue != 0) {
    TLOG_DEBUG(kTarget, "GetLockStatus returned non-zero, defaulting to Unlocked", log::field("drive", drive),
               log::field("return_value", out->ReturnValue));
    return false;
  }
  return out->LockStatus == 1u;
}

std::optional<pe::HardwareEncryptionSupport> query_hardware_encryption(qnl_platform::WmiConnection& connection,
                                                                       std::string_view object_path,
                                                                       std::string_view drive) {
  using H = pe::HardwareEncryptionSupport;
  auto out = call<GetHardwareEncryptionStatusOutput>(connection, object_path, u"GetHardwareEncryptionStatus");
  if (!out) {
    TLOG_DEBUG(kTarget, "GetHardwareEncryptionStatus failed", log::field("drive", drive), log::error(out.error().message()));
    return std::nullopt;
  }
  if (out->ReturnValue != 0) {
    TLOG_DEBUG(kTarget, "GetHardwareEncryptionStatus returned non-zero", log::field("drive", drive),
               log::field("return_value", out->ReturnValue));
    return std::nullopt;
  }
  if (!out->HardwareEncryptionStatus) return std::nullopt;
  switch (*out->HardwareEncryptionStatus) {
    case 0: return H::NotSupported;
    case 1: return H::DriveEncryptionNotSupported;
    case 2: return H::Software;
    case 3: return H::Hardware;
    default:
      TLOG_WARN(kTarget, "Unknown HardwareEncryptionStatus value", log::field("drive", drive),
                log::field("value", *out->HardwareEncryptionStatus));
      return H::NotSupported;
  }
}

std::optional<pe::BitLockerKeyProtectorInfo> query_key_protectors(qnl_platform::WmiConnection& connection,
                                                                  std::string_view object_path, std::string_view drive) {
  qnl_platform::WmiRow all_kinds{{u"KeyProtectorType", qnl_platform::CimValue{qnl_platform::cim::kUint32, std::uint64_t{0}}}};
  auto out = call<GetKeyProtectorsOutput>(connection, object_path, u"GetKeyProtectors", all_kinds);
  if (!out) {
    TLOG_WARN(kTarget, "GetKeyProtectors failed", log::field("drive", drive), log::error(out.error().message()));
    return std::nullopt;
  }
  if (out->ReturnValue != 0) {
    TLOG_WARN(kTarget, "GetKeyProtectors returned non-zero", log::field("drive", drive),
              log::field("return_value", out->ReturnValue));
    return std::nullopt;
  }
  pe::BitLockerKeyProtectorInfo info;
  bool backed_up = false;
  for (const auto& id : out->VolumeKeyProtectorID.value_or(std::vector<std::string>{})) {
    auto type = call<GetKeyProtectorTypeOutput>(connection, object_path, u"GetKeyProtectorType", protector_id_input(id));
    if (!type) {
      TLOG_DEBUG(kTarget, "GetKeyProtectorType failed", log::field("drive", drive), log::field("protector_id", id),
                 log::error(type.error().message()));
      continue;
    }
    if (type->ReturnValue != 0) {
      TLOG_DEBUG(kTarget, "GetKeyProtectorType returned non-zero", log::field("drive", drive),
                 log::field("protector_id", id), log::field("return_value", type->ReturnValue));
      continue;
    }
    if (!type->KeyProtectorType) continue;
    auto kind = map_key_protector_type(*type->KeyProtectorType);
    info.protector_types.push_back(kind);
    if (kind != pe::KeyProtectorType::NumericalPassword) continue;
    auto backup = call<GetAdBackupInfoOutput>(connection, object_path, u"GetKeyProtectorAdBackupInformation",
                                              protector_id_input(id));
    if (!backup) {
      TLOG_DEBUG(kTarget, "AD backup info query failed", log::field("drive", drive), log::error(backup.error().message()));
    } else if (backup->ReturnValue != 0) {
      TLOG_DEBUG(kTarget, "AD backup info query returned non-zero", log::field("drive", drive),
                 log::field("return_value", backup->ReturnValue));
    } else {
      backed_up = true;
    }
  }
  if (info.protector_types.empty()) return std::nullopt;
  const auto& kinds = info.protector_types;
  info.tpm_bound = std::any_of(kinds.begin(), kinds.end(), is_tpm_bound);
  info.has_recovery = std::find(kinds.begin(), kinds.end(), pe::KeyProtectorType::NumericalPassword) != kinds.end();
  info.recovery_backed_up = backed_up;
  if (info.tpm_bound) info.pcr_policy = std::vector<std::uint32_t>{7, 11};
  return info;
}

void apply_key_protectors(std::vector<pe::BitLockerVolume>& volumes, const KeyProtectorMap& map,
                          const std::optional<std::vector<PcrBankEntry>>& pcrs) {
  if (map.empty()) return;
  for (auto& volume : volumes) {
    auto it = map.find(volume.drive_letter);
    if (it == map.end()) continue;
    pe::BitLockerKeyProtectorInfo info = it->second;
    if (info.tpm_bound) {
      if (pcrs && !pcrs->empty()) {
        auto pcr11 = std::find_if(pcrs->begin(), pcrs->end(), [](const PcrBankEntry& e) { return e.pcr_index == 11; });
        if (pcr11 != pcrs->end()) {
          info.pcr_bank = pcr11->algorithm;
          TLOG_DEBUG(kTarget, "Using PCR bank from TPM PCR 11", log::field("algorithm", pcr11->algorithm));
        } else {
          const auto& first = pcrs->front();
          info.pcr_bank = first.algorithm;
          TLOG_DEBUG(kTarget, "Using PCR bank from TPM PCR " + std::to_string(first.pcr_index) + ", PCR 11 not available",
                     log::field("algorithm", first.algorithm), log::field("pcr_index", first.pcr_index));
        }
      } else {
        info.pcr_bank = "sha256";
        TLOG_DEBUG(kTarget, "No TPM data available, defaulting to sha256");
      }
    }
    volume.key_protector = std::move(info);
  }
}

void apply_tpm_validation(std::vector<pe::BitLockerVolume>& volumes, bool has_unlock_event,
                          const std::vector<PcrBankEntry>& pcrs) {
  bool has_pcr11 = std::any_of(pcrs.begin(), pcrs.end(), [](const PcrBankEntry& e) { return e.pcr_index == 11; });
  for (auto& volume : volumes) {
    if (!volume.key_protector || !volume.key_protector->tpm_bound) {
      volume.tpm_validated.reset();
      continue;
    }
    volume.tpm_validated = has_unlock_event ? std::optional<bool>(has_pcr11) : std::nullopt;
    TLOG_DEBUG(kTarget, "TPM validation result", log::field("drive", volume.drive_letter),
               log::field("tpm_validated", volume.tpm_validated ? (*volume.tpm_validated ? "Some(true)" : "Some(false)") : "None"),
               log::field("has_unlock_event", has_unlock_event), log::field("has_pcr11", has_pcr11));
  }
}

}  // namespace qnl_hostinfo
