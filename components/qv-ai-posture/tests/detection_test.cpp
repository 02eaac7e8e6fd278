#include <gtest/gtest.h>

#include "qv_ai_posture/detection.hpp"

namespace {

using namespace qv_ai_posture;

TEST(AgentCategory, TextForms) {
  const std::pair<AgentCategory, const char*> rows[] = {
      {AgentCategory::DesktopApp, "desktop_app"}, {AgentCategory::CliTool, "cli_tool"},
      {AgentCategory::BrowserExtension, "browser_extension"}, {AgentCategory::IdePlugin, "ide_plugin"},
      {AgentCategory::Terminal, "terminal"}, {AgentCategory::LocalRuntime, "local_runtime"}};
  for (const auto& [c, t] : rows) EXPECT_EQ(to_string(c), t);
}

TEST(DetectionError, MessagesCodesAndSummaries) {
  struct Row {
    DetectionError e;
    const char* summary;
  };
  const Row rows[] = {
      {DetectionError::not_available("no wmi"), "[not_available] detection backend is not available: no wmi"},
      {DetectionError::detection_failed(""), "[detection_failed] detection failed: "},
      {DetectionError::parse_error("line 3"), "[parse_error] failed to parse detection output: line 3"},
      {DetectionError::io(std::make_error_code(std::errc::permission_denied)), "[io] I/O error: Permission denied"},
      {DetectionError::timeout("5s"), "[timeout] detection timed out after 5s"},
      {DetectionError::other("plain text"), "[other] plain text"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.e.summary(), r.summary);
  EXPECT_EQ(DetectionError::other("plain text").message(), "plain text");
  EXPECT_EQ(DetectionError::io(std::make_error_code(std::errc::permission_denied)).code(), "io");
}

}  // namespace
