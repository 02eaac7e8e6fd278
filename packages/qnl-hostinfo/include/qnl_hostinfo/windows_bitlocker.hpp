#pragma once
// BitLocker of a Windows host: the protected volumes of Win32_EncryptableVolume with what its
// methods tell of each (encryption percentage, lock state, hardware encryption, key protectors
// and their AD backup), whether Group Policy configures BitLocker, and the summary that joins them
// with what the running boot's measured-boot log proves (bitlocker_boot_log.hpp). Events:
// "qnl_hostinfo::provider::windows_bitlocker".
//
//   auto summary = co_await collect_bitlocker_summary(machine);
//   // summary->encrypted_volumes[0].key_protector->pcr_bank == "sha256",
//   // summary->detection_method == wmi_with_boot_attestation when the log shows the TPM unlock
//
// The volume list is what the summary stands on; the two log readers and the Group Policy check
// only lower its strength (`detection_method`) or leave `is_managed` out when they fail.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "qnl_hostinfo/bitlocker_boot_log.hpp"
#include "qnl_hostinfo/bitlocker_method_records.hpp"
#include "qnl_hostinfo/error.hpp"
#include "qnl_hostinfo/windows_utils.hpp"
#include "qnl_platform/machine.hpp"
#include "qnl_posture_evidence/windows_protection_records.hpp"
#include "qnl_runtime/runtime.hpp"

namespace qnl_hostinfo {

namespace pe = qnl_posture_evidence;

// ---------------------------------------------------------------- the method layer
// The connection to ROOT\CIMV2\Security\MicrosoftVolumeEncryption: "Failed to connect to WMI
// namespace ...: ..." when it cannot be opened.
std::expected<WmiSession, HostCollectorError> connect_bitlocker_namespace(qnl_platform::Wmi& wmi);

// Win32_EncryptableVolume.DeviceID="<DeviceID with every backslash doubled>" (nothing else escaped).
std::string encryptable_volume_path(std::string_view device_id);

// One method of a volume: its out-parameters object, or nothing when the call returned none (an
// empty object stands for none), or the call's failure.
std::expected<std::optional<qnl_platform::WmiRow>, WmiQueryError> call_volume_method(
    qnl_platform::WmiConnection& connection, std::string_view object_path, std::u16string_view method,
    const qnl_platform::WmiRow& in = {});

// The four questions asked of one volume; `drive` only names it in the events. None fails: a
// failed call or a non-zero ReturnValue gives the default with its event.
std::optional<std::uint8_t> query_encryption_percentage(qnl_platform::WmiConnection& connection,
                                                        std::string_view object_path, std::string_view drive);
bool query_lock_status(qnl_platform::WmiConnection& connection, std::string_view object_path, std::string_view drive);
std::optional<pe::HardwareEncryptionSupport> query_hardware_encryption(qnl_platform::WmiConnection& connection,
                                                                       std::string_view object_path,
                                                                       std::string_view drive);
std::optional<pe::BitLockerKeyProtectorInfo> query_key_protectors(qnl_platform::WmiConnection& connection,
                                                                  std::string_view object_path, std::string_view drive);

// KeyProtectorType numbers 1-10 by their names; 0 and others unknown.
pe::KeyProtectorType map_key_protector_type(std::uint32_t raw);

// ---------------------------------------------------------------- volumes and Group Policy
// Key-protector summaries by drive letter (as WMI gives it, "C:").
using KeyProtectorMap = std::unordered_map<std::string, pe::BitLockerKeyProtectorInfo>;

struct BitLockerVolumes {
  std::vector<pe::BitLockerVolume> volumes;  // the protected ones, in WMI order
  KeyProtectorMap key_protectors;
};

// Blocking. The protected volumes and their key protectors: "BitLocker WMI query failed: ..." when
// the rows cannot be read; the connection's failure unchanged.
std::expected<BitLockerVolumes, HostCollectorError> query_bitlocker_volumes(qnl_platform::Wmi& wmi);

// Blocking. True when HKLM\SOFTWARE\Policies\Microsoft\FVE holds at least one value; false when it
// is missing or empty; "Failed to open BitLocker GP key: ..." when it cannot be opened.
std::expected<bool, HostCollectorError> check_bitlocker_group_policy(qnl_platform::Registry& registry);

// ---------------------------------------------------------------- what the boot log adds
// Each volume found in `map` gets a copy of its summary; a TPM-bound one gets the PCR bank of the
// log's PCR 11 (else its first entry, else "sha256" when there are no entries).
void apply_key_protectors(std::vector<pe::BitLockerVolume>& volumes, const KeyProtectorMap& map,
                          const std::optional<std::vector<PcrBankEntry>>& pcrs);
// A TPM-bound volume is validated when the log holds the unlock event and a PCR 11 value (false
// without PCR 11; absent without the unlock event); any other volume has no validation.
void apply_tpm_validation(std::vector<pe::BitLockerVolume>& volumes, bool has_unlock_event,
                          const std::vector<PcrBankEntry>& pcrs);

// ---------------------------------------------------------------- the collection
// The volumes, the unlock-event scan and the PCR replay side by side, then the Group Policy check.
// Fails only with the volume reader's failure.
qnl_runtime::Task<std::expected<pe::BitLockerSummary, HostCollectorError>> collect_bitlocker_summary(
    std::shared_ptr<qnl_platform::Machine> machine);
// The summary, or nothing (with a warning) when the volumes cannot be read; never an error.
qnl_runtime::Task<std::optional<pe::BitLockerSummary>> collect_volume_encryption(
    std::shared_ptr<qnl_platform::Machine> machine);

}  // namespace qnl_hostinfo
