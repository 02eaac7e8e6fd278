// The terminal renderings of a posture result and its summary: every line of both text forms
// without colour, the styles with colour, the conditional lines and their edges, the JSON forms.

#include <gtest/gtest.h>

#include "qnl_posture/posture_text.hpp"

using namespace qnl_posture;
namespace pe = qnl_posture_evidence;

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

pe::WireProcessInfo process(std::uint32_t pid, std::string path, std::optional<std::uint32_t> parent = std::nullopt) {
  pe::WireProcessInfo p;
  p.pid = pid;
  p.parent_pid = parent;
  p.executable_path = std::move(path);
  return p;
}

pe::WirePostureData sample() {
  pe::WirePostureData p;
  p.collected_at = qnl_wire::from_civil(2026, 3, 4, 5, 6, 7, 890'000'000);
  p.capabilities = {{"hostinfo", true, {"Self", "System"}}, {"other", false, {}}};
  p.current_process = process(4242, "C:\\Program Files\\tarnu\\tarnu.exe", 1200);
  p.ancestors = {process(1200, "C:\\Windows\\explorer.exe")};
  p.os_info.family = qv_ai_domain::OsFamily::Windows;
  p.os_info.version_display = "Windows windows11 Pro";
  p.os_info.kernel_version = "10.0.22631";
  p.os_info.hostname = "ALICE-PC";
  p.os_info.total_memory_bytes = 17179869183;  // just under 16 GiB
  p.security_info.family = qv_ai_domain::OsFamily::Windows;
  p.security_info.endpoint_protection_enabled = true;
  p.security_info.secure_boot_enabled = false;
  p.query_count = 10;
  p.query_duration_ms = 31;
  p.evidence_stats = {2, 2, 2, 1234};
  auto submods = qnl_wire::JsonValue::object();
  submods.as_object().emplace_back("boot-integrity", qnl_wire::JsonValue(qnl_wire::JsonValue::Array{}));
  submods.as_object().emplace_back("firewall", qnl_wire::JsonValue(qnl_wire::JsonValue::Array{}));
  p.evidence = qnl_wire::JsonValue::object();
  p.evidence.as_object().emplace_back("submods", std::move(submods));
  return p;
}

TEST(PostureText, FullFormWithoutColour) {
  EXPECT_EQ(joined(posture_text_lines(sample(), false)),
            "\u25CF Device Posture\n"
            "  collected: 2026-03-04 05:06:07 UTC\n"
            "  queries: 10 queries in 31ms\n"
            "  capabilities:\n"
            "    \u2713 hostinfo (Self, System)\n"
            "    \u25CB other ()\n"
            "  process:\n"
            "    pid: 4242\n"
            "    executable: C:\\Program Files\\tarnu\\tarnu.exe\n"
            "    parent: 1200\n"
            "  ancestry:\n"
            "    \u2192 1200 C:\\Windows\\explorer.exe\n"
            "  system:\n"
            "    os: Windows windows11 Pro\n"
            "    kernel: 10.0.22631\n"
            "    hostname: ALICE-PC\n"
            "    memory: 15 GB\n"
            "  security:\n"
            "    platform: Windows\n"
            "    secure boot: disabled\n"
            "    endpoint protection: enabled\n"
            "  evidence:\n"
            "    claims: 2 ok, 2 failed\n"
            "    size: 1234 bytes\n"
            "    \u2713 boot-integrity\n"
            "    \u2713 firewall\n");
}

TEST(PostureText, ColourStylesEachPiece) {
  auto lines = posture_text_lines(sample(), true);
  EXPECT_EQ(lines[0], "\x1b[32m\u25CF\x1b[0m Device Posture\n");
  EXPECT_EQ(lines[1], "  \x1b[2mcollected:\x1b[0m \x1b[36m2026-03-04 05:06:07 UTC\x1b[0m\n");
  EXPECT_EQ(lines[4], "    \x1b[32m\u2713\x1b[0m \x1b[1mhostinfo\x1b[0m \x1b[2m(Self, System)\x1b[0m\n");
  EXPECT_EQ(lines[5], "    \x1b[2m\u25CB\x1b[0m \x1b[1mother\x1b[0m \x1b[2m()\x1b[0m\n");
  EXPECT_EQ(lines[11], "    \x1b[2m\u2192\x1b[0m \x1b[36m1200\x1b[0m \x1b[2mC:\\Windows\\explorer.exe\x1b[0m\n");
  EXPECT_EQ(lines[19], "    \x1b[2msecure boot:\x1b[0m \x1b[33mdisabled\x1b[0m\n");
  EXPECT_EQ(lines[20], "    \x1b[2mendpoint protection:\x1b[0m \x1b[32menabled\x1b[0m\n");
  EXPECT_EQ(lines[22], "    \x1b[2mclaims:\x1b[0m \x1b[33m2 ok, 2 failed\x1b[0m\n");
  EXPECT_EQ(lines[24], "    \x1b[32m\u2713\x1b[0m \x1b[36mboot-integrity\x1b[0m\n");
}

TEST(PostureText, ConditionalLinesAndEdges) {
  auto p = sample();
  p.capabilities.clear();
  p.current_process.parent_pid.reset();
  p.os_info.kernel_version.reset();
  p.os_info.hostname.reset();
  p.os_info.total_memory_bytes = 1073741823;
  p.security_info = {};
  p.evidence_stats = {0, 0, 0, 0};
  p.evidence = qnl_wire::JsonValue::object();
  auto submods = qnl_wire::JsonValue::object();
  submods.as_object().emplace_back("tpm", qnl_wire::JsonValue(qnl_wire::JsonValue::Array{}));
  submods.as_object().emplace_back("network", qnl_wire::JsonValue(qnl_wire::JsonValue::Array{}));
  p.evidence.as_object().emplace_back("submods", std::move(submods));
  p.ancestors.clear();
  for (std::uint32_t i = 1; i <= 6; ++i) p.ancestors.push_back(process(i, "/a" + std::to_string(i)));
  const std::string text = joined(posture_text_lines(p, false));
  EXPECT_NE(text.find("  capabilities:\n  process:\n"), std::string::npos);
  EXPECT_EQ(text.find("parent:"), std::string::npos);
  EXPECT_NE(text.find("    \u2192 5 /a5\n    ... and 1 more\n  system:\n"), std::string::npos);
  EXPECT_EQ(text.find("\u2192 6"), std::string::npos);
  EXPECT_NE(text.find("    os: Windows windows11 Pro\n    memory: 0 GB\n"), std::string::npos);
  EXPECT_NE(text.find("    platform: Linux\n  evidence:\n    claims: 0 claims\n"), std::string::npos);
  EXPECT_NE(text.find("\u2713 unknown\n    \u2713 unknown\n"), std::string::npos);

  p.ancestors.pop_back();  // exactly five: no "..." line
  EXPECT_EQ(joined(posture_text_lines(p, false)).find("..."), std::string::npos);
  p.ancestors.clear();
  EXPECT_EQ(joined(posture_text_lines(p, false)).find("ancestry:"), std::string::npos);
  EXPECT_NE(joined(posture_text_lines(p, true)).find("\x1b[32m0 claims\x1b[0m"), std::string::npos);
}

pe::PostureSummary summary() {
  pe::PostureSummary s;
  s.collected_at = qnl_wire::from_civil(2026, 3, 4, 5, 6, 7, 0);
  s.os_family = qv_ai_domain::OsFamily::Linux;
  s.os_version = "12.0.0";
  s.executable_path = "/usr/bin/tarnu";
  s.executable_name = "tarnu";
  s.ancestor_depth = 3;
  s.evidence_success_count = 3;
  s.evidence_failure_count = 1;
  return s;
}

TEST(PostureText, SummaryWithEveryOptionalAbsent) {
  EXPECT_EQ(joined(posture_summary_text_lines(summary(), false)),
            "\u25CF Device Posture\n"
            "  collected: 2026-03-04 05:06:07 UTC\n"
            "  system:\n"
            "    os family: Linux\n"
            "    os version: 12.0.0\n"
            "  security:\n"
            "    disk encryption: unknown\n"
            "    secure boot: unknown\n"
            "    endpoint protection: unknown\n"
            "    firewall: unknown\n"
            "  process:\n"
            "    executable: tarnu\n"
            "    path: /usr/bin/tarnu\n"
            "    ancestor depth: 3\n"
            "  evidence quality:\n"
            "    claims: 3 ok, 1 failed\n");
  auto s = summary();
  s.kernel_version = "6.1.0";
  s.hostname = "box";
  s.firewall_enabled = true;
  s.disk_encryption_enabled = false;
  auto lines = posture_summary_text_lines(s, true);
  EXPECT_EQ(lines[5], "    \x1b[2mkernel:\x1b[0m \x1b[36m6.1.0\x1b[0m\n");
  EXPECT_EQ(lines[6], "    \x1b[2mhostname:\x1b[0m \x1b[36mbox\x1b[0m\n");
  EXPECT_EQ(lines[8], "    \x1b[2mdisk encryption:\x1b[0m \x1b[33mdisabled\x1b[0m\n");
  EXPECT_EQ(lines[9], "    \x1b[2msecure boot:\x1b[0m \x1b[2munknown\x1b[0m\n");
  EXPECT_EQ(lines[11], "    \x1b[2mfirewall:\x1b[0m \x1b[32menabled\x1b[0m\n");
  EXPECT_EQ(lines[14], "    \x1b[2mpath:\x1b[0m \x1b[2m/usr/bin/tarnu\x1b[0m\n");
}

TEST(PostureText, JsonForms) {
  EXPECT_EQ(posture_summary_json_text(summary(), true),
            "{\n"
            "  \"collected_at\": \"2026-03-04T05:06:07Z\",\n"
            "  \"os_family\": \"linux\",\n"
            "  \"os_version\": \"12.0.0\",\n"
            "  \"kernel_version\": null,\n"
            "  \"hostname\": null,\n"
            "  \"disk_encryption_enabled\": null,\n"
            "  \"secure_boot_enabled\": null,\n"
            "  \"endpoint_protection_enabled\": null,\n"
            "  \"firewall_enabled\": null,\n"
            "  \"executable_path\": \"/usr/bin/tarnu\",\n"
            "  \"executable_name\": \"tarnu\",\n"
            "  \"ancestor_depth\": 3,\n"
            "  \"evidence_success_count\": 3,\n"
            "  \"evidence_failure_count\": 1\n"
            "}\n");
  auto p = sample();
  const std::string full = posture_json_text(p, true);
  EXPECT_EQ(full.rfind("{\n  \"collected_at\": \"2026-03-04T05:06:07.890Z\",\n  \"capabilities\": [\n", 0), 0u);
  EXPECT_EQ(full.find('\x1b'), std::string::npos);
  // A process member that cannot be written (a text) fails with the red cross.
  p.current_process.extra = qnl_wire::JsonValue("text");
  const std::string failed = posture_json_text(p, false);
  EXPECT_EQ(failed.rfind("\u2717 Failed to serialize posture data: ", 0), 0u) << failed;
}

}  // namespace
