#include "launcher/credentials/enrollment.hpp"

#include "launcher/posture_view.hpp"
#include "qnl_posture_evidence/posture_records.hpp"

namespace launcher::credentials {

qnl_error::Result<qv_ai_domain::DeviceInfo> enrollment_device_info(const qnl_wire::JsonValue& posture) {
  auto record = qnl_wire::from_json_value<qnl_posture_evidence::WirePostureData>(posture);
  if (!record) return std::unexpected(qnl_error::Error::from(std::move(record.error())).context("read posture record"));
  return qnl_posture_evidence::device_info_from_posture(record->os_info);
}

qnl_error::Result<qv_ai_domain::DeviceInfo> host_device_info() {
  auto posture = collect_posture_snapshot();
  if (!posture) return std::unexpected(std::move(posture.error()));
  return enrollment_device_info(*posture);
}

}  // namespace launcher::credentials
