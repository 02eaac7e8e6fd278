#include "launcher/posture_view.hpp"

#include <cstdint>

#include "authenticator/posture/query.hpp"
#include "qnl_runtime/runtime.hpp"

namespace launcher {

namespace {

using qnl_wire::JsonValue;

const JsonValue* at(const JsonValue& v, std::initializer_list<std::string_view> path) {
  const JsonValue* cur = &v;
  for (auto key : path) {
    cur = cur->find(key);
    if (!cur) return nullptr;
  }
  return cur;
}

JsonValue copy_or(const JsonValue* v, JsonValue fallback) { return v ? *v : fallback; }

JsonValue optional_of(const JsonValue& posture, std::initializer_list<std::string_view> path) {
  const JsonValue* v = at(posture, path);
  return v ? *v : JsonValue(nullptr);
}

std::uint64_t count_of(const JsonValue* v) {
  return v && v->kind() == qnl_wire::ValueKind::U64 ? v->as_u64() : 0;
}

JsonValue firewall_state(const JsonValue& posture) {
  const JsonValue* status = at(posture, {"evidence", "submods", "firewall", "state", "status"});
  if (!status || !status->is_string()) return nullptr;
  const std::string& s = status->as_string();
  if (s == "verified-enabled" || s == "enabled-via-daemon") return true;
  if (s == "verified-disabled" || s == "not-detected") return false;
  return nullptr;
}

}  // namespace

JsonValue summarize_posture_result(const JsonValue& posture) {
  const JsonValue* path = at(posture, {"current_process", "executable_path"});
  const std::string executable = path && path->is_string() ? path->as_string() : std::string();
  const auto sep = executable.find_last_of("/\\");
  const std::string name = sep == std::string::npos ? executable : executable.substr(sep + 1);
  const JsonValue* ancestors = posture.find("ancestors");

  JsonValue s = JsonValue::object();
  s.insert("collected_at", optional_of(posture, {"collected_at"}));
  s.insert("os_family", optional_of(posture, {"os_info", "family"}));
  s.insert("os_version", copy_or(at(posture, {"os_info", "version"}), ""));
  s.insert("kernel_version", optional_of(posture, {"os_info", "kernel_version"}));
  s.insert("hostname", optional_of(posture, {"os_info", "hostname"}));
  s.insert("disk_encryption_enabled", optional_of(posture, {"security_info", "volume_encryption_enabled"}));
  s.insert("secure_boot_enabled", optional_of(posture, {"security_info", "secure_boot_enabled"}));
  s.insert("endpoint_protection_enabled", optional_of(posture, {"security_info", "endpoint_protection_enabled"}));
  s.insert("firewall_enabled", firewall_state(posture));
  s.insert("executable_path", executable);
  s.insert("executable_name", name);
  s.insert("ancestor_depth", static_cast<std::uint64_t>(ancestors && ancestors->is_array() ? ancestors->as_array().size() : 0));
  s.insert("evidence_success_count", count_of(at(posture, {"evidence_stats", "success_count"})));
  s.insert("evidence_failure_count", count_of(at(posture, {"evidence_stats", "failure_count"})));
  return s;
}

std::string posture_os_text(const JsonValue& posture) {
  const JsonValue* v = at(posture, {"os_info", "version_display"});
  return v && v->is_string() ? v->as_string() : std::string();
}

std::optional<bool> posture_security_flag(const JsonValue& posture, std::string_view name) {
  const JsonValue* v = at(posture, {"security_info", name});
  if (!v || v->kind() != qnl_wire::ValueKind::Bool) return std::nullopt;
  return v->as_bool();
}

std::string optional_bool_debug(std::optional<bool> v) {
  if (!v) return "None";
  return *v ? "Some(true)" : "Some(false)";
}

std::string posture_collected_line(const JsonValue& posture) {
  return "posture collected: os=" + posture_os_text(posture) +
         ", secure_boot=" + optional_bool_debug(posture_security_flag(posture, "secure_boot_enabled")) +
         ", encryption=" + optional_bool_debug(posture_security_flag(posture, "volume_encryption_enabled"));
}

qnl_error::Result<JsonValue> collect_posture_snapshot() {
  // Called from a thread of the blocking pool (or outside any runtime): the collection runs on a
  // runtime of its own, and the posture travels in the local service's JSON form.
  qnl_runtime::Runtime rt(1);
  auto posture = rt.block_on(authenticator::collect_posture_snapshot());
  if (!posture) return std::unexpected(std::move(posture.error()));
  auto json = qnl_wire::encode_json_value(*posture);
  if (!json) return std::unexpected(qnl_error::Error::from(std::move(json.error())).context("posture serialization failed"));
  return std::move(*json);
}

}  // namespace launcher
