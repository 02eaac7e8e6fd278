#include "qnl_posture_evidence/posture_records.hpp"

QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::OsInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::SecurityInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::EvidenceStats);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::CapabilityInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::PostureData);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::WireProcessInfo);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::WirePostureData);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::PostureSummary);
QNL_WIRE_CODEC_DEFINE(qnl_posture_evidence::PostureQueryResult);

namespace qnl_posture_evidence {

std::string_view os_family_display(OsFamily f) {
  switch (f) {
    case OsFamily::Linux:
      return "Linux";
    case OsFamily::Windows:
      return "Windows";
    case OsFamily::MacOs:
      return "macOS";
  }
  return "";
}

qnl_error::Result<WirePostureData> to_wire(const PostureData& posture) {
  auto value = qnl_wire::encode_json_value(posture);
  if (!value) {
    return std::unexpected(qnl_error::Error::from(std::move(value.error())).context("posture serialization should not fail"));
  }
  auto wire = qnl_wire::from_json_value<WirePostureData>(*value);
  if (!wire) {
    return std::unexpected(
        qnl_error::Error::from(std::move(wire.error())).context("posture deserialization should not fail"));
  }
  return std::move(*wire);
}

namespace {

// The member `key` of `v` when `v` is an object holding it.
const qnl_wire::JsonValue* member(const qnl_wire::JsonValue* v, std::string_view key) {
  return v && v->is_object() ? v->find(key) : nullptr;
}

std::optional<bool> firewall_enabled(const qnl_wire::JsonValue& evidence) {
  const auto* status = member(member(member(member(&evidence, "submods"), "firewall"), "state"), "status");
  if (!status || !status->is_string()) return std::nullopt;
  const auto& s = status->as_string();
  if (s == "verified-enabled" || s == "enabled-via-daemon") return true;
  if (s == "verified-disabled" || s == "not-detected") return false;
  return std::nullopt;
}

// The first of `keys` in `hardware` whose value is a non-empty text.
std::optional<std::string> first_text(const qnl_wire::JsonValue* hardware, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    const auto* v = member(hardware, key);
    if (v && v->is_string() && !v->as_string().empty()) return v->as_string();
  }
  return std::nullopt;
}

}  // namespace

std::string executable_name_of(std::string_view path) {
  // Drop trailing separators and "." components; the last component is the name.
  while (!path.empty()) {
    auto end = path.size();
    while (end > 0 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
    path = path.substr(0, end);
    auto cut = path.find_last_of("/\\");
    auto last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    if (last == ".") {
      path = cut == std::string_view::npos ? std::string_view() : path.substr(0, cut);
      continue;
    }
    // No name: a parent reference, or a drive ("C:") that stands first.
    if (last == ".." || (cut == std::string_view::npos && last.size() == 2 && last[1] == ':')) return {};
    return std::string(last);
  }
  return {};
}

PostureSummary summarize_posture_result(const WirePostureData& p) {
  PostureSummary s;
  s.collected_at = p.collected_at;
  s.os_family = p.os_info.family;
  s.os_version = p.os_info.version;
  s.kernel_version = p.os_info.kernel_version;
  s.hostname = p.os_info.hostname;
  s.disk_encryption_enabled = p.security_info.volume_encryption_enabled;
  s.secure_boot_enabled = p.security_info.secure_boot_enabled;
  s.endpoint_protection_enabled = p.security_info.endpoint_protection_enabled;
  s.firewall_enabled = firewall_enabled(p.evidence);
  s.executable_path = p.current_process.executable_path;
  s.executable_name = executable_name_of(s.executable_path);
  s.ancestor_depth = p.ancestors.size();
  s.evidence_success_count = p.evidence_stats.success_count;
  s.evidence_failure_count = p.evidence_stats.failure_count;
  return s;
}

qv_ai_domain::DeviceInfo device_info_from_posture(const OsInfo& os) {
  qv_ai_domain::DeviceInfo d;
  d.hostname = os.hostname;
  d.os_family = os.family;
  d.os_version = os.version;
  d.os_display = os.version_display;
  d.kernel_version = os.kernel_version;
  const auto* hardware = member(&os.platform_details, "hardware_info");
  d.hardware_model = first_text(hardware, {"product_name", "system_model", "model_name", "board_name", "model_identifier"});
  d.hardware_vendor = first_text(hardware, {"board_vendor", "system_manufacturer"});
  d.device_serial = first_text(hardware, {"system_serial", "serial_number", "board_serial", "bios_serial"});
  d.total_memory_bytes = os.total_memory_bytes;
  d.platform_details = os.platform_details;
  return d;
}

}  // namespace qnl_posture_evidence
