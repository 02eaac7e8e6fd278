// `tarnu posture` run as a program: the summary and the whole posture, as text and as JSON,
// always on standard error, on a recorded Windows machine and on this Linux host, and a
// collection that fails.

#include <gtest/gtest.h>

#include "qnl_wire/json_reader.hpp"
#include "support.hpp"

namespace cli {
namespace {

using testing::run_tarnu;

testing::Env on_machine(const std::string& name, testing::Env env = {}) {
  env["TARNU_HOST_FIXTURE"] = TARNU_SOURCE_DIR + "/tests/fixtures/hosts/" + name;
  return env;
}

std::vector<std::string> keys_of(const qnl_wire::JsonValue& v) {
  std::vector<std::string> out;
  for (const auto& [k, _] : v.as_object()) out.push_back(k);
  return out;
}

TEST(TarnuPosture, SummaryAndWholePostureOnStandardError) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"summary",
       {"posture"},
       {"● Device Posture\n", "  system:\n", "    os family: Windows\n", "    hostname: WIN11-PRO\n",
        "    endpoint protection: enabled\n", "    executable: tool.exe\n", "    ancestor depth: 2\n",
        "    claims: 2 ok, 2 failed\n"}},
      {"whole posture",
       {"posture", "--verbose"},
       {"● Device Posture\n", "    ✓ hostinfo (Self, System, Processes, Security, Boot, Network, Hardware, Users)\n",
        "    os: Windows windows11 Pro\n", "    claims: 2 ok, 2 failed\n", "    ✓ boot-integrity\n",
        "    ✓ firewall\n"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto ran = run_tarnu(row.args, on_machine("win11-pro", {{"NO_COLOR", "1"}}));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(ran.err.starts_with("● Device Posture\n")) << ran.err;
    for (const auto& line : row.lines) EXPECT_NE(ran.err.find(line), std::string::npos) << line << ran.err;
    EXPECT_EQ(ran.err.find('\x1b'), std::string::npos);
  }
  auto coloured = run_tarnu({"posture"}, on_machine("win11-pro", {{"CLICOLOR_FORCE", "1"}}));
  EXPECT_EQ(coloured.status, 0);
  EXPECT_TRUE(coloured.err.starts_with("\x1b[32m●\x1b[0m")) << coloured.err;

  // JSON: the fourteen summary keys in order, or the whole record.
  auto summary = run_tarnu({"posture", "-f", "json"}, on_machine("win11-pro"));
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_EQ(summary.out, "");
  auto value = qnl_wire::parse_json(summary.err);
  ASSERT_TRUE(value && value->is_object()) << summary.err;
  EXPECT_EQ(keys_of(*value),
            (std::vector<std::string>{"collected_at", "os_family", "os_version", "kernel_version", "hostname",
                                      "disk_encryption_enabled", "secure_boot_enabled", "endpoint_protection_enabled",
                                      "firewall_enabled", "executable_path", "executable_name", "ancestor_depth",
                                      "evidence_success_count", "evidence_failure_count"}));
  EXPECT_TRUE(value->find("disk_encryption_enabled")->is_null());
  EXPECT_EQ(value->find("endpoint_protection_enabled")->as_bool(), true);
  EXPECT_NE(summary.err.find("\n  \"os_family\": \"windows\",\n"), std::string::npos) << summary.err;

  auto whole = run_tarnu({"posture", "--verbose", "--format", "json"}, on_machine("win11-pro"));
  EXPECT_EQ(whole.status, 0) << whole.err;
  auto record = qnl_wire::parse_json(whole.err);
  ASSERT_TRUE(record && record->is_object()) << whole.err;
  EXPECT_EQ(record->find("os_info")->find("version_display")->as_string(), "Windows windows11 Pro");
  EXPECT_NE(record->find("evidence"), nullptr);
}

TEST(TarnuPosture, ThisLinuxHostWithoutAMachineRecord) {
  auto ran = run_tarnu({"posture", "-f", "json"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ran.out, "");
  auto value = qnl_wire::parse_json(ran.err);
  ASSERT_TRUE(value && value->is_object()) << ran.err;
  EXPECT_EQ(value->find("os_family")->as_string(), "linux");
  EXPECT_EQ(value->find("executable_name")->as_string(), "tarnu");
  // The Windows-only claims fail; the snapshot does not.
  EXPECT_EQ(value->find("evidence_success_count")->as_u64(), 0u);
  EXPECT_EQ(value->find("evidence_failure_count")->as_u64(), 4u);
}

TEST(TarnuPosture, AFailedCollectionPrintsTwoLines) {
  auto ran = run_tarnu({"posture"}, on_machine("empty", {{"NO_COLOR", "1"}}));
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err,
            "✗ Failed to query device posture: Failed to query current process information\n"
            "error: Failed to query current process information\n");

  // An unknown format is the parser's: nothing is collected.
  auto bad = run_tarnu({"posture", "-f", "yaml"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("[possible values: text, json]"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace cli
