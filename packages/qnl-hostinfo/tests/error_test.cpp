#include <gtest/gtest.h>

#include "qnl_hostinfo/error.hpp"

using qnl_hostinfo::HostCollectorError;
using K = HostCollectorError::Kind;

namespace {

TEST(HostCollectorError, Texts) {
  struct Row {
    HostCollectorError error;
    const char* message;
    const char* debug;
  };
  const Row rows[] = {
      {HostCollectorError::process_not_found(0), "Process not found: 0", "ProcessNotFound(0)"},
      {HostCollectorError::process_not_found(4294967295u), "Process not found: 4294967295",
       "ProcessNotFound(4294967295)"},
      {HostCollectorError::permission_denied(4), "Permission denied accessing process 4", "PermissionDenied(4)"},
      {HostCollectorError::with_text(K::PermissionDeniedWithContext, ""), "Permission denied: ",
       R"(PermissionDeniedWithContext { context: "" })"},
      {HostCollectorError::io(qnl_error::Error("Permission denied (os error 13)")),
       "I/O error: Permission denied (os error 13)", R"x(Io("Permission denied (os error 13)"))x"},
      {HostCollectorError::with_text(K::BinaryParse, "short"), "Binary parse error: short", R"(BinaryParse("short"))"},
      {HostCollectorError::with_text(K::InvalidData, "x"), "Invalid data: x", R"(InvalidData("x"))"},
      // No prefix is stripped or merged.
      {HostCollectorError::with_text(K::Platform, "Platform error: RegOpenKeyExW failed (2)"),
       "Platform error: Platform error: RegOpenKeyExW failed (2)",
       R"x(Platform("Platform error: RegOpenKeyExW failed (2)"))x"},
      {HostCollectorError::with_text(K::FirewallQuery, "x"), "Firewall query error: x", R"(FirewallQuery("x"))"},
      {HostCollectorError::with_text(K::SystemdQuery, "x"), "systemd query error: x", R"(SystemdQuery("x"))"},
      {HostCollectorError::with_text(K::SystemdServiceNotFound, "sshd"), "systemd service not loaded: sshd",
       R"(SystemdServiceNotFound("sshd"))"},
      {HostCollectorError::with_text(K::LaunchdQuery, "x"), "launchd query error: x", R"(LaunchdQuery("x"))"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.error.message(), r.message);
    EXPECT_EQ(to_string(r.error), r.message);
    EXPECT_EQ(r.error.debug_string(), r.debug);
  }
}

TEST(HostCollectorError, OnlyIoHasACause) {
  auto io = HostCollectorError::io(qnl_error::Error("No such file or directory (os error 2)"));
  ASSERT_NE(io.cause(), nullptr);
  EXPECT_EQ(io.cause()->message(), "No such file or directory (os error 2)");
  EXPECT_EQ(HostCollectorError::with_text(K::Platform, "x").cause(), nullptr);
  EXPECT_EQ(HostCollectorError::with_text(K::InvalidData, "x").cause(), nullptr);
}

}  // namespace
