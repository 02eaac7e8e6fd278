#include "qnl_posture/posture_text.hpp"

#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#include "term_style/style.hpp"

namespace qnl_posture {

namespace pe = qnl_posture_evidence;
using term_style::Style;

namespace {

constexpr std::string_view kCheck = "\u2713";
constexpr std::string_view kWhiteCircle = "\u25CB";
constexpr std::string_view kArrow = "\u2192";

struct Painter {
  bool color;
  std::string dim(std::string_view t) const { return term_style::paint(t, {Style::Dim}, color); }
  std::string bold(std::string_view t) const { return term_style::paint(t, {Style::Bold}, color); }
  std::string green(std::string_view t) const { return term_style::paint(t, {Style::Green}, color); }
  std::string yellow(std::string_view t) const { return term_style::paint(t, {Style::Yellow}, color); }
  std::string cyan(std::string_view t) const { return term_style::paint(t, {Style::Cyan}, color); }

  std::string header() const { return term_style::dot_mark(color) + " Device Posture\n"; }
  std::string section(std::string_view label) const { return "  " + dim(label) + "\n"; }
  std::string item(std::string_view label, const std::string& value) const {
    return "    " + dim(label) + " " + value + "\n";
  }
  std::string top_item(std::string_view label, const std::string& value) const {
    return "  " + dim(label) + " " + value + "\n";
  }
  std::string flag(bool on) const { return on ? green("enabled") : yellow("disabled"); }
  // "{} ok, {} failed" in yellow when a claim failed, "{} claims" in green otherwise.
  std::string claims(std::uint64_t ok, std::uint64_t failed) const {
    if (failed != 0) return yellow(fmt::format("{} ok, {} failed", ok, failed));
    return green(fmt::format("{} claims", ok));
  }
};

// The shown name of an evidence key: the four keys of the posture's own claims, else "unknown".
std::string_view shown_key(std::string_view key) {
  for (std::string_view k : {"system-security", "volume-encryption", "boot-integrity", "firewall"}) {
    if (key == k) return k;
  }
  return "unknown";
}

void write_lines(const std::vector<std::string>& lines) {
  for (const auto& l : lines) std::fwrite(l.data(), 1, l.size(), stderr);
  std::fflush(stderr);
}

void write_text(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

template <class T>
std::string json_text(const T& record, bool color) {
  auto text = qnl_wire::encode_json(record, qnl_wire::JsonWriter::Style::Pretty);
  if (!text) return term_style::cross_mark(color) + " Failed to serialize posture data: " + text.error().text() + "\n";
  return *text + "\n";
}

}  // namespace

std::string posture_time_text(const qnl_wire::UtcTimestamp& t) {
  auto c = qnl_wire::to_civil(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

std::vector<std::string> posture_text_lines(const pe::WirePostureData& p, bool color) {
  const Painter s{color};
  std::vector<std::string> out;
  out.push_back(s.header());
  out.push_back(s.top_item("collected:", s.cyan(posture_time_text(p.collected_at))));
  out.push_back("  " + s.dim("queries:") + " " + s.cyan(std::to_string(p.query_count)) + " queries in " +
                s.cyan(std::to_string(p.query_duration_ms)) + "ms\n");

  out.push_back(s.section("capabilities:"));
  for (const auto& c : p.capabilities) {
    std::string categories;
    for (const auto& cat : c.supported_categories) categories += (categories.empty() ? "" : ", ") + cat;
    out.push_back("    " + (c.available ? s.green(kCheck) : s.dim(kWhiteCircle)) + " " + s.bold(c.name) + " " +
                  s.dim("(" + categories + ")") + "\n");
  }

  out.push_back(s.section("process:"));
  out.push_back(s.item("pid:", s.cyan(std::to_string(p.current_process.pid))));
  out.push_back(s.item("executable:", s.cyan(p.current_process.executable_path)));
  if (p.current_process.parent_pid) out.push_back(s.item("parent:", s.cyan(std::to_string(*p.current_process.parent_pid))));

  if (!p.ancestors.empty()) {
    out.push_back(s.section("ancestry:"));
    for (std::size_t i = 0; i < p.ancestors.size() && i < 5; ++i) {
      const auto& a = p.ancestors[i];
      out.push_back("    " + s.dim(kArrow) + " " + s.cyan(std::to_string(a.pid)) + " " + s.dim(a.executable_path) +
                    "\n");
    }
    if (p.ancestors.size() > 5)
      out.push_back("    " + s.dim("...") + " " + s.dim(fmt::format("and {} more", p.ancestors.size() - 5)) + "\n");
  }

  out.push_back(s.section("system:"));
  out.push_back(s.item("os:", s.cyan(p.os_info.version_display)));
  if (p.os_info.kernel_version) out.push_back(s.item("kernel:", s.cyan(*p.os_info.kernel_version)));
  if (p.os_info.hostname) out.push_back(s.item("hostname:", s.cyan(*p.os_info.hostname)));
  out.push_back("    " + s.dim("memory:") + " " + s.cyan(std::to_string(p.os_info.total_memory_bytes >> 30)) + " GB\n");

  out.push_back(s.section("security:"));
  out.push_back(s.item("platform:", s.cyan(pe::os_family_display(p.security_info.family))));
  const auto& sec = p.security_info;
  if (sec.volume_encryption_enabled) out.push_back(s.item("volume encryption:", s.flag(*sec.volume_encryption_enabled)));
  if (sec.secure_boot_enabled) out.push_back(s.item("secure boot:", s.flag(*sec.secure_boot_enabled)));
  if (sec.endpoint_protection_enabled)
    out.push_back(s.item("endpoint protection:", s.flag(*sec.endpoint_protection_enabled)));

  out.push_back(s.section("evidence:"));
  out.push_back(s.item("claims:", s.claims(p.evidence_stats.success_count, p.evidence_stats.failure_count)));
  out.push_back("    " + s.dim("size:") + " " + s.cyan(std::to_string(p.evidence_stats.json_size_bytes)) + " bytes\n");
  if (const auto* submods = p.evidence.find("submods"); submods && submods->is_object()) {
    for (const auto& [key, claims] : submods->as_object())
      out.push_back("    " + s.green(kCheck) + " " + s.cyan(shown_key(key)) + "\n");
  }
  return out;
}

std::vector<std::string> posture_summary_text_lines(const pe::PostureSummary& p, bool color) {
  const Painter s{color};
  auto flag = [&](std::string_view name, std::optional<bool> v) {
    return s.item(fmt::format("{}:", name), v ? s.flag(*v) : s.dim("unknown"));
  };
  std::vector<std::string> out;
  out.push_back(s.header());
  out.push_back(s.top_item("collected:", s.cyan(posture_time_text(p.collected_at))));
  out.push_back(s.section("system:"));
  out.push_back(s.item("os family:", s.cyan(pe::os_family_display(p.os_family))));
  out.push_back(s.item("os version:", s.cyan(p.os_version)));
  if (p.kernel_version) out.push_back(s.item("kernel:", s.cyan(*p.kernel_version)));
  if (p.hostname) out.push_back(s.item("hostname:", s.cyan(*p.hostname)));
  out.push_back(s.section("security:"));
  out.push_back(flag("disk encryption", p.disk_encryption_enabled));
  out.push_back(flag("secure boot", p.secure_boot_enabled));
  out.push_back(flag("endpoint protection", p.endpoint_protection_enabled));
  out.push_back(flag("firewall", p.firewall_enabled));
  out.push_back(s.section("process:"));
  out.push_back(s.item("executable:", s.cyan(p.executable_name)));
  out.push_back(s.item("path:", s.dim(p.executable_path)));
  out.push_back(s.item("ancestor depth:", s.cyan(std::to_string(p.ancestor_depth))));
  out.push_back(s.section("evidence quality:"));
  out.push_back(s.item("claims:", s.claims(p.evidence_success_count, p.evidence_failure_count)));
  return out;
}

std::string posture_json_text(const pe::WirePostureData& p, bool color) { return json_text(p, color); }
std::string posture_summary_json_text(const pe::PostureSummary& s, bool color) { return json_text(s, color); }

void render_posture_text(const pe::WirePostureData& p) { write_lines(posture_text_lines(p, term_style::color_enabled())); }
void render_posture_summary_text(const pe::PostureSummary& s) {
  write_lines(posture_summary_text_lines(s, term_style::color_enabled()));
}
void print_posture_json(const pe::WirePostureData& p) { write_text(posture_json_text(p, term_style::color_enabled())); }
void print_posture_summary_json(const pe::PostureSummary& s) {
  write_text(posture_summary_json_text(s, term_style::color_enabled()));
}

}  // namespace qnl_posture
