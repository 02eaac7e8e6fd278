#include "qv_ai_posture/detection.hpp"

namespace qv_ai_posture {

std::string_view text(AgentCategory c) {
  switch (c) {
    case AgentCategory::DesktopApp: return "desktop_app";
    case AgentCategory::CliTool: return "cli_tool";
    case AgentCategory::BrowserExtension: return "browser_extension";
    case AgentCategory::IdePlugin: return "ide_plugin";
    case AgentCategory::Terminal: return "terminal";
    case AgentCategory::LocalRuntime: return "local_runtime";
  }
  return "";
}

std::string_view DetectionError::code() const {
  switch (kind_) {
    case Kind::NotAvailable: return "not_available";
    case Kind::DetectionFailed: return "detection_failed";
    case Kind::ParseError: return "parse_error";
    case Kind::Io: return "io";
    case Kind::Timeout: return "timeout";
    case Kind::Other: return "other";
  }
  return "";
}

std::string DetectionError::message() const {
  switch (kind_) {
    case Kind::NotAvailable: return "detection backend is not available: " + payload_;
    case Kind::DetectionFailed: return "detection failed: " + payload_;
    case Kind::ParseError: return "failed to parse detection output: " + payload_;
    case Kind::Io: return "I/O error: " + payload_;
    case Kind::Timeout: return "detection timed out after " + payload_;
    case Kind::Other: return payload_;
  }
  return payload_;
}

std::string DetectionError::summary() const { return "[" + std::string(code()) + "] " + message(); }

}  // namespace qv_ai_posture
