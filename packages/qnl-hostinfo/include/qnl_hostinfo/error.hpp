#pragma once
// The failure of a host collector (the code that reads one fact of the host: a process, the OS,
// a file, a registry value, ...). The posture source hands it on inside a query's error.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "qnl_error/error.hpp"

namespace qnl_hostinfo {

class HostCollectorError {
 public:
  enum class Kind : std::uint8_t {
    ProcessNotFound,              // pid
    PermissionDenied,             // pid
    PermissionDeniedWithContext,  // text (the context)
    Io,                           // an I/O error (the cause)
    BinaryParse,                  // text
    InvalidData,                  // text
    Platform,                     // text: the failing call and its code
    FirewallQuery,                // text
    SystemdQuery,                 // text
    SystemdServiceNotFound,       // text
    LaunchdQuery,                 // text
  };

  static HostCollectorError process_not_found(std::uint32_t pid) { return {Kind::ProcessNotFound, pid, {}}; }
  static HostCollectorError permission_denied(std::uint32_t pid) { return {Kind::PermissionDenied, pid, {}}; }
  // An I/O error as the system shows it ("Permission denied (os error 13)").
  static HostCollectorError io(qnl_error::Error error);
  // Any of the variants that carry a text.
  static HostCollectorError with_text(Kind kind, std::string text);

  Kind kind() const { return kind_; }
  std::uint32_t pid() const { return pid_; }
  const std::string& text() const { return text_; }
  // The I/O error of Io; null for every other variant.
  const qnl_error::Error* cause() const { return io_ ? &*io_ : nullptr; }

  // "Process not found: 42", "Permission denied: ...", "I/O error: ...", "systemd query error: ...".
  std::string message() const;
  // ProcessNotFound(42), PermissionDeniedWithContext { context: "..." }, Platform("...").
  std::string debug_string(bool pretty = false) const;

 private:
  HostCollectorError(Kind kind, std::uint32_t pid, std::string text) : kind_(kind), pid_(pid), text_(std::move(text)) {}

  Kind kind_;
  std::uint32_t pid_ = 0;
  std::string text_;
  std::optional<qnl_error::Error> io_;
};

inline std::string to_string(const HostCollectorError& e) { return e.message(); }
inline std::ostream& operator<<(std::ostream& os, const HostCollectorError& e) { return os << e.message(); }

}  // namespace qnl_hostinfo
