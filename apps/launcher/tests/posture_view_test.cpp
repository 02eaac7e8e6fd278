// The posture values the launcher reads: the flat summary and the interception's log line.
#include <gtest/gtest.h>

#include "launcher/posture_view.hpp"
#include "qnl_wire/json_reader.hpp"
#include "qnl_wire/json_writer.hpp"

namespace {

using qnl_wire::JsonValue;

JsonValue json(const std::string& text) { return *qnl_wire::parse_json(text); }

TEST(PostureView, SummaryOfAnEmptyPostureHasAllFourteenMembers) {
  EXPECT_EQ(qnl_wire::to_json_text(launcher::summarize_posture_result(JsonValue::object())),
            R"({"collected_at":null,"os_family":null,"os_version":"","kernel_version":null,"hostname":null,)"
            R"("disk_encryption_enabled":null,"secure_boot_enabled":null,"endpoint_protection_enabled":null,)"
            R"("firewall_enabled":null,"executable_path":"","executable_name":"","ancestor_depth":0,)"
            R"("evidence_success_count":0,"evidence_failure_count":0})");
}

TEST(PostureView, FirewallStateAndExecutableName) {
  struct Row {
    const char* status;  // JSON value at submods.firewall.state.status
    const char* firewall;
  } rows[] = {{R"("verified-enabled")", "true"},   {R"("enabled-via-daemon")", "true"},
              {R"("verified-disabled")", "false"}, {R"("not-detected")", "false"},
              {R"("Verified-Enabled")", "null"},   {"true", "null"}};
  for (const Row& r : rows) {
    auto s = launcher::summarize_posture_result(
        json(std::string(R"({"evidence":{"submods":{"firewall":{"state":{"status":)") + r.status + "}}}}}"));
    EXPECT_EQ(qnl_wire::to_json_text(*s.find("firewall_enabled")), r.firewall) << r.status;
  }
  struct Name {
    const char* path;
    const char* name;
  } names[] = {{"/usr/bin/claude", "claude"}, {R"(C:\\tools\\aider.exe)", "aider.exe"}, {"crush", "crush"},
               {"/usr/bin/", ""}, {"", ""}};
  for (const Name& n : names) {
    auto s = launcher::summarize_posture_result(
        json(std::string(R"({"current_process":{"executable_path":")") + n.path + "\"}}"));
    EXPECT_EQ(s.find("executable_name")->as_string(), n.name) << n.path;
  }
}

TEST(PostureView, CollectedLine) {
  EXPECT_EQ(launcher::posture_collected_line(json(
                R"({"os_info":{"version_display":"Ubuntu 24.04"},"security_info":{"secure_boot_enabled":true,)"
                R"("volume_encryption_enabled":false}})")),
            "posture collected: os=Ubuntu 24.04, secure_boot=Some(true), encryption=Some(false)");
  EXPECT_EQ(launcher::posture_collected_line(JsonValue::object()),
            "posture collected: os=, secure_boot=None, encryption=None");
}

}  // namespace
