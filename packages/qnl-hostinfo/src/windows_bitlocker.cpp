// The BitLocker volumes of WMI, the Group Policy key, and the summary joining them with the boot
// log.

#include "qnl_hostinfo/windows_bitlocker.hpp"

#include <algorithm>


#include "proxy_utils/log.hpp"
#include "qnl_hostinfo/windows_registry.hpp"
#include "qnl_hostinfo/wmi_row.hpp"
#include "qnl_wire/codecs.hpp"
#include "started_blocking.hpp"

namespace qnl_hostinfo {

namespace {

namespace log = proxy_utils::log;
constexpr std::string_view kTarget = "qnl_hostinfo::provider::windows_bitlocker";
constexpr std::string_view kSystemTarget = "qnl_hostinfo::provider::system_impl";
constexpr std::string_view kPolicyKey = "SOFTWARE\\Policies\\Microsoft\\FVE";

HostCollectorError platform(std::string text) {
  return HostCollectorError::with_text(HostCollectorError::Kind::Platform, std::move(text));
}

std::optional<pe::VolumeType> volume_type(const OptU32& raw) {
  if (!raw) return std::nullopt;
  if (*raw == 0) return pe::VolumeType::System;
  if (*raw == 2) return pe::VolumeType::Removable;
  return pe::VolumeType::Fixed;
}

std::optional<pe::BitLockerEncryptionMethod> encryption_method(const OptU32& raw) {
  using M = pe::BitLockerEncryptionMethod;
  if (!raw) return std::nullopt;
  switch (*raw) {
    case 1: return M::Aes128WithDiffuser;
    case 2: return M::Aes256WithDiffuser;
    case 3: return M::Aes128;
    case 4: return M::Aes256;
    case 6: return M::XtsAes128;
    case 7: return M::XtsAes256;
    default: return M::Unknown;
  }
}

pe::ConversionStatus conversion_status(const OptU32& raw) {
  if (!raw || *raw > 5) return pe::ConversionStatus::FullyEncrypted;
  return static_cast<pe::ConversionStatus>(*raw);
}

std::string_view method_name(pe::BitLockerDetectionMethod m) {
  switch (m) {
    case pe::BitLockerDetectionMethod::Wmi: return "wmi";
    case pe::BitLockerDetectionMethod::WmiWithKeyProtectors: return "wmi_with_key_protectors";
    case pe::BitLockerDetectionMethod::WmiWithBootAttestation: return "wmi_with_boot_attestation";
    case pe::BitLockerDetectionMethod::ShellProperties: return "shell_properties";
  }
  return "wmi";
}

// A step of the join that was lost counts as its reader failing.
template <class T>
std::expected<T, HostCollectorError> joined(std::optional<std::expected<T, HostCollectorError>> r, const std::string& lost) {
  if (!r) return std::unexpected(platform("Task join error: " + lost));
  return std::move(*r);
}

}  // namespace

std::expected<BitLockerVolumes, HostCollectorError> query_bitlocker_volumes(qnl_platform::Wmi& wmi) {
  auto session = connect_bitlocker_namespace(wmi);
  if (!session) return std::unexpected(std::move(session.error()));
  auto rows = typed_query<Win32_EncryptableVolume>(*session);
  if (!rows) return std::unexpected(platform("BitLocker WMI query failed: " + rows.error().message()));

  BitLockerVolumes out;
  for (const auto& row : *rows) {
    const bool protected_volume = row.ProtectionStatus == 1u;
    const std::string drive = row.DriveLetter.value_or("Unknown");
    std::optional<std::string> path;
    if (row.DeviceID && !row.DeviceID->empty()) {
      path = encryptable_volume_path(*row.DeviceID);
    } else {
      TLOG_DEBUG(kTarget, "Volume has no DeviceID, including with query-only properties", log::field("drive", drive));
    }
    if (!protected_volume) continue;

    pe::BitLockerVolume v;
    if (path) {
      v.percentage_encrypted = query_encryption_percentage(*session->connection, *path, drive);
      v.lock_status = query_lock_status(*session->connection, *path, drive) ? pe::LockStatus::Locked
                                                                             : pe::LockStatus::Unlocked;
      v.hardware_encryption = query_hardware_encryption(*session->connection, *path, drive);
    }
    v.drive_letter = drive;
    v.volume_type = volume_type(row.VolumeType);
    v.encryption_method = encryption_method(row.EncryptionMethod);
    v.conversion_status = conversion_status(row.ConversionStatus);
    v.protection_status = pe::ProtectionStatus::On;
    out.volumes.push_back(std::move(v));

    if (path && row.DriveLetter && !row.DriveLetter->empty()) {
      if (auto info = query_key_protectors(*session->connection, *path, drive))
        out.key_protectors.insert_or_assign(*row.DriveLetter, std::move(*info));
    }
  }
  TLOG_INFO(kTarget, "BitLocker data queried successfully", log::field("encrypted_volume_count", out.volumes.size()),
            log::field("key_protector_count", out.key_protectors.size()), log::field("method", "WMI"));
  return out;
}

std::expected<bool, HostCollectorError> check_bitlocker_group_policy(qnl_platform::Registry& registry) {
  auto key = open_registry_key(registry, qnl_platform::win32::kHkeyLocalMachine, kPolicyKey);
  if (!key) return std::unexpected(platform("Failed to open BitLocker GP key: " + key.error().message()));
  if (!*key) {
    TLOG_DEBUG(kTarget, "BitLocker Group Policy key not found, system is not GP-managed");
    return false;
  }
  qnl_platform::RegKeyInfo info;
  auto rc = registry.query_info_key((*key)->get(), &info);
  if (rc != qnl_platform::win32::kSuccess || info.values == 0) {
    TLOG_DEBUG(kTarget, "BitLocker Group Policy key exists but has no values");
    return false;
  }
  TLOG_DEBUG(kTarget, "BitLocker is managed by Group Policy", log::field("values_count", info.values));
  return true;
}

qnl_runtime::Task<std::expected<pe::BitLockerSummary, HostCollectorError>> collect_bitlocker_summary(
    std::shared_ptr<qnl_platform::Machine> machine) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto volumes_task = detail::start_blocking(executor, [machine] { return query_bitlocker_volumes(machine->wmi()); });
  auto unlock_task = detail::start_blocking(executor, [machine] { return scan_bitlocker_unlock_event(*machine); });
  auto pcr_task = detail::start_blocking(executor, [machine] { return read_wbcl_pcr_entries(*machine); });
  std::string lost_volumes, lost_unlock, lost_pcrs;
  auto volumes_joined = co_await volumes_task.join(&lost_volumes);
  auto unlock_joined = co_await unlock_task.join(&lost_unlock);
  auto pcrs_joined = co_await pcr_task.join(&lost_pcrs);
  auto volumes = joined(std::move(volumes_joined), lost_volumes);
  if (!volumes) co_return std::unexpected(std::move(volumes.error()));
  auto unlock = joined(std::move(unlock_joined), lost_unlock);
  auto pcrs = joined(std::move(pcrs_joined), lost_pcrs);

  std::optional<std::vector<PcrBankEntry>> pcr_values;
  if (pcrs) {
    pcr_values = std::move(*pcrs);
  } else {
    TLOG_WARN(kTarget, "TPM PCR snapshot failed, attestation will be limited",
              log::field("error", log::DebugText{pcrs.error().debug_string()}));
  }
  pe::BitLockerSummary summary;
  summary.encrypted_volumes = std::move(volumes->volumes);
  if (!volumes->key_protectors.empty()) apply_key_protectors(summary.encrypted_volumes, volumes->key_protectors, pcr_values);
  bool has_unlock_event = false;
  if (unlock) {
    has_unlock_event = *unlock;
  } else {
    TLOG_WARN(kTarget, "WBCL check failed, attestation unavailable",
              log::field("error", log::DebugText{unlock.error().debug_string()}));
  }
  if (pcr_values) apply_tpm_validation(summary.encrypted_volumes, has_unlock_event, *pcr_values);

  const auto& vs = summary.encrypted_volumes;
  if (std::any_of(vs.begin(), vs.end(), [](const auto& v) { return v.tpm_validated.has_value(); })) {
    summary.detection_method = pe::BitLockerDetectionMethod::WmiWithBootAttestation;
  } else if (std::any_of(vs.begin(), vs.end(), [](const auto& v) { return v.key_protector.has_value(); })) {
    summary.detection_method = pe::BitLockerDetectionMethod::WmiWithKeyProtectors;
  } else {
    summary.detection_method = pe::BitLockerDetectionMethod::Wmi;
  }

  auto policy_task = detail::start_blocking(executor, [machine] { return check_bitlocker_group_policy(machine->registry()); });
  std::string lost_policy;
  auto policy_joined = co_await policy_task.join(&lost_policy);
  auto policy = joined(std::move(policy_joined), lost_policy);
  if (policy) {
    summary.is_managed = *policy;
  } else {
    TLOG_DEBUG(kTarget, "Group Policy management check unavailable", log::error(policy.error().message()));
  }
  summary.collected_at = qnl_wire::utc_now();
  co_return summary;
}

qnl_runtime::Task<std::optional<pe::BitLockerSummary>> collect_volume_encryption(
    std::shared_ptr<qnl_platform::Machine> machine) {
  auto task = collect_bitlocker_summary(std::move(machine));
  auto summary = co_await std::move(task);
  if (!summary) {
    TLOG_WARN(kSystemTarget, "BitLocker volume encryption query failed", log::error(summary.error().message()));
    co_return std::nullopt;
  }
  TLOG_INFO(kSystemTarget, "BitLocker volume encryption collected",
            log::field("encrypted_volumes", summary->encrypted_volumes.size()),
            log::field("detection_method", method_name(summary->detection_method)));
  co_return std::move(*summary);
}

}  // namespace qnl_hostinfo
