#include "authenticator/posture/platform.hpp"

#include "qnl_posture_evidence/os_hardware_records.hpp"
#include "qnl_posture_evidence/windows_config_records.hpp"

namespace authenticator {

namespace pe = qnl_posture_evidence;
using qv_ai_domain::OsFamily;

namespace {

// The JSON form of a record, or `fallback` when it cannot be written.
template <class T>
qnl_wire::JsonValue json_or(const T& record, qnl_wire::JsonValue fallback) {
  auto v = qnl_wire::encode_json_value(record);
  return v ? std::move(*v) : std::move(fallback);
}

}  // namespace

template <class T>
std::string vocabulary_debug_name(const T& value) {
  auto v = qnl_wire::encode_json_value(value);
  if (!v) return {};
  if (v->is_string()) return v->as_string();
  if (v->is_object() && v->as_object().size() == 1) {
    const auto& [name, text] = v->as_object().front();
    if (text.is_string()) return name + "(" + qnl_error::debug_quoted(text.as_string()) + ")";
  }
  return {};
}
template std::string vocabulary_debug_name(const pe::WindowsEdition&);
template std::string vocabulary_debug_name(const pe::MacOsVersion&);

qnl_error::Result<pe::OsInfo> os_info_from_host(const pe::host::OsInfo& host) {
  pe::OsInfo out;
  out.hostname = host.hostname;
  out.total_memory_bytes = host.total_memory.value_or(0);
  const auto& id = host.identity;
  if (const auto* w = std::get_if<pe::WindowsInfo>(&id)) {
    out.family = OsFamily::Windows;
    out.version = w->build_number ? *w->build_number : w->kernel_version.value_or("");
    out.version_display = "Windows " + w->version.fmt() + " " + vocabulary_debug_name(w->edition);
    out.kernel_version = w->kernel_version;
    out.platform_details = json_or(*w, qnl_wire::JsonValue::object());
    return out;
  }
  if (const auto* l = std::get_if<pe::LinuxInfo>(&id)) {
    out.family = OsFamily::Linux;
    out.version = qnl_wire::format_semver(l->version);
    out.version_display = "Linux (" + pe::fmt(l->distro) + " " + out.version + ")";
    out.kernel_version = l->kernel_version;
    out.platform_details = json_or(*l, qnl_wire::JsonValue::object());
    return out;
  }
  if (const auto* m = std::get_if<pe::MacOsInfo>(&id)) {
    out.family = OsFamily::MacOs;
    out.version = qnl_wire::format_semver(m->semantic_version);
    out.version_display = "macOS " + vocabulary_debug_name(m->version) + " (" + out.version + ")";
    out.kernel_version = m->darwin_version;
    out.platform_details = json_or(*m, qnl_wire::JsonValue::object());
    return out;
  }
  if (const auto* g = std::get_if<pe::UnknownOsIdentity>(&id); g && g->name == "Darwin") {
    out.family = OsFamily::MacOs;
    out.version = g->version;
    out.version_display = "macOS (Darwin " + g->version + ")";
    out.kernel_version = g->kernel;
    qnl_wire::JsonValue::Object details;
    details.emplace_back("name", "Darwin");
    details.emplace_back("version", g->version);
    details.emplace_back("kernel", g->kernel ? qnl_wire::JsonValue(*g->kernel) : qnl_wire::JsonValue(nullptr));
    out.platform_details = qnl_wire::JsonValue(std::move(details));
    return out;
  }
  if (std::holds_alternative<pe::AndroidInfo>(id)) return qnl_error::fail("unsupported OS identity: Android");
  if (std::holds_alternative<pe::IosInfo>(id)) return qnl_error::fail("unsupported OS identity: iOS");
  const auto& g = std::get<pe::UnknownOsIdentity>(id);
  return qnl_error::fail("unsupported OS identity: " + qnl_error::debug_quoted(g.name));
}

qnl_error::Result<pe::SecurityInfo> security_info_from_host(const qnl_posture::HostData& data) {
  const auto* s = std::get_if<qnl_posture::HostData::SystemSecurity>(&data);
  if (!s) return qnl_error::fail("unsupported security answer");
  pe::SecurityInfo out;
  out.family = OsFamily::Windows;
  out.platform_details = json_or(s->security, qnl_wire::JsonValue(nullptr));
  return out;
}

}  // namespace authenticator
