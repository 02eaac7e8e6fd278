#include "qnl_posture_evidence/windows_protection_records.hpp"

#include <utility>

namespace qnl_posture_evidence {

DriverSignatureInfo DriverSignatureInfo::from_entries(std::vector<DriverEntry> entries,
                                                      qnl_wire::UtcTimestamp collected_at) {
  DriverSignatureInfo info;
  info.total_count = entries.size();
  info.collected_at = collected_at;
  for (auto& e : entries) {
    auto status = e.signature ? e.signature->status : SignatureStatus::Unknown;
    switch (status) {
      case SignatureStatus::Valid:
        info.valid_drivers.push_back(std::move(e));
        break;
      case SignatureStatus::Invalid:
        info.invalid_drivers.push_back(std::move(e));
        break;
      case SignatureStatus::NotSigned:
        info.unsigned_drivers.push_back(std::move(e));
        break;
      case SignatureStatus::Unknown:
        info.unknown_drivers.push_back(std::move(e));
        break;
    }
  }
  return info;
}

}  // namespace qnl_posture_evidence

QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::KeyProtectorType);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::BitLockerEncryptionMethod);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ConversionStatus);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::HardwareEncryptionSupport);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ElevationType);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::KernelCiPolicyStatus);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::BitLockerKeyProtectorInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::BitLockerVolume);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::BitLockerSummary);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::DefenderValidation);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::DefenderDetails);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SecurityCenterProduct);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::WindowsAntivirus);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::DriverEntry);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::DriverSignatureInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::DriverSigningPolicy);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ElamDigest);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ElamDriver);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::ElamInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RegistryUnknownValue);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RegistryValue);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::RegistryQueryResult);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::WindowsProcessSecurity);

namespace qnl_posture_evidence {

QNL_WIRE_VARIANT_MEMBERS_DEFINE(KernelCiPolicyStatus)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(KernelCiPolicyStatus)
QNL_WIRE_VARIANT_MEMBERS_DEFINE(RegistryValue)
QNL_WIRE_VARIANT_EQUALITY_DEFINE(RegistryValue)

}  // namespace qnl_posture_evidence
