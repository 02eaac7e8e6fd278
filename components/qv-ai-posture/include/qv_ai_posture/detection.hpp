#pragma once
// What kind of AI agent tool a detected agent is, and the failure of the detection backend that
// answers the pack scanner's questions about the host. Plain values, only ever written.
//
//   text(AgentCategory::CliTool)                                   // "cli_tool"
//   DetectionError::detection_failed("no process table").summary() // "[detection_failed] detection failed: no process table"

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace qv_ai_posture {

enum class AgentCategory : std::uint8_t { DesktopApp, CliTool, BrowserExtension, IdePlugin, Terminal, LocalRuntime };

// "desktop_app", "cli_tool", "browser_extension", "ide_plugin", "terminal", "local_runtime".
std::string_view text(AgentCategory c);
inline std::string to_string(AgentCategory c) { return std::string(text(c)); }

class DetectionError {
 public:
  enum class Kind : std::uint8_t { NotAvailable, DetectionFailed, ParseError, Io, Timeout, Other };

  static DetectionError not_available(std::string t) { return {Kind::NotAvailable, std::move(t)}; }
  static DetectionError detection_failed(std::string t) { return {Kind::DetectionFailed, std::move(t)}; }
  static DetectionError parse_error(std::string t) { return {Kind::ParseError, std::move(t)}; }
  static DetectionError io(std::error_code e) { return {Kind::Io, e.message()}; }
  static DetectionError timeout(std::string t) { return {Kind::Timeout, std::move(t)}; }
  static DetectionError other(std::string t) { return {Kind::Other, std::move(t)}; }

  Kind kind() const { return kind_; }
  // "not_available", "detection_failed", "parse_error", "io", "timeout", "other".
  std::string_view code() const;
  // The fixed prefix and the payload's text ("detection failed: x"); Other: the payload alone.
  std::string message() const;
  // "[<code>] <message>".
  std::string summary() const;

 private:
  DetectionError(Kind k, std::string payload) : kind_(k), payload_(std::move(payload)) {}
  Kind kind_;
  std::string payload_;
};

inline std::string to_string(const DetectionError& e) { return e.message(); }

}  // namespace qv_ai_posture
