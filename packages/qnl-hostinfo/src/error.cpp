#include "qnl_hostinfo/error.hpp"

#include <array>

#include "qnl_error/diagnostic.hpp"

namespace qnl_hostinfo {

namespace {

struct KindInfo {
  std::string_view name;
  std::string_view prefix;
};
constexpr std::array<KindInfo, 11> kKinds{{
    {"ProcessNotFound", "Process not found: "},
    {"PermissionDenied", "Permission denied accessing process "},
    {"PermissionDeniedWithContext", "Permission denied: "},
    {"Io", "I/O error: "},
    {"BinaryParse", "Binary parse error: "},
    {"InvalidData", "Invalid data: "},
    {"Platform", "Platform error: "},
    {"FirewallQuery", "Firewall query error: "},
    {"SystemdQuery", "systemd query error: "},
    {"SystemdServiceNotFound", "systemd service not loaded: "},
    {"LaunchdQuery", "launchd query error: "},
}};

const KindInfo& info(HostCollectorError::Kind k) { return kKinds.at(static_cast<std::size_t>(k)); }

}  // namespace

HostCollectorError HostCollectorError::io(qnl_error::Error error) {
  HostCollectorError e(Kind::Io, 0, {});
  e.io_ = std::move(error);
  return e;
}

HostCollectorError HostCollectorError::with_text(Kind kind, std::string text) { return {kind, 0, std::move(text)}; }

std::string HostCollectorError::message() const {
  std::string out(info(kind_).prefix);
  switch (kind_) {
    case Kind::ProcessNotFound:
    case Kind::PermissionDenied: out += std::to_string(pid_); break;
    case Kind::Io: out += io_ ? io_->message() : std::string(); break;
    default: out += text_; break;
  }
  return out;
}

std::string HostCollectorError::debug_string(bool pretty) const {
  auto name = info(kind_).name;
  switch (kind_) {
    case Kind::ProcessNotFound:
    case Kind::PermissionDenied: return qnl_error::diag_tuple(pretty, name, {std::to_string(pid_)});
    case Kind::PermissionDeniedWithContext:
      return qnl_error::diag_record(pretty, name, {{"context", qnl_error::diag_quote(text_)}});
    case Kind::Io: return qnl_error::diag_tuple(pretty, name, {qnl_error::diag_quote(io_ ? io_->message() : "")});
    default: return qnl_error::diag_tuple(pretty, name, {qnl_error::diag_quote(text_)});
  }
}

}  // namespace qnl_hostinfo
